// The fault card module: a card module that does what its record's ATR bytes tell it
// (FaultModuleScript.h) and reports every call, for the unit tests of the card-module
// context. Built as several variants; FAULT_MODULE_NO_ENTRY leaves CardAcquireContext out of
// the exports.

#include <cstdio>
#include <cstring>
#include <string>

#include "CardModuleInterface.h"
#include "FaultModuleScript.h"
#include "ModuleExport.h"

#if defined(_WIN32)
#include <windows.h>

namespace {
// Exported by the test program that loads the module, if it wants the reports.
void report(const std::string& event) {
    using Sink = void (*)(const char*);
    void* sink = reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA(nullptr), "testCardModuleEvent"));
    if (sink != nullptr) reinterpret_cast<Sink>(sink)(event.c_str());
}
}  // namespace
#else
// Defined by the test program that loads the module, if it wants the reports.
extern "C" void testCardModuleEvent(const char* event) __attribute__((weak));

namespace {
void report(const std::string& event) {
    if (testCardModuleEvent != nullptr) testCardModuleEvent(event.c_str());
}
}  // namespace
#endif

namespace {

std::string hex(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr) return "null";
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Decimal text, without std::to_string: its digit table is a unique symbol, which would keep
// the module from ever being unloaded.
std::string decimal(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llu", value);
    return text;
}

std::string narrow(const CM_WCHAR* text) {
    if (text == nullptr) return "null";
    std::string out;
    for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

faultmodule::Script scriptOf(const CARD_DATA* cardData) {
    faultmodule::Script script;
    if (!faultmodule::decode(cardData->pbAtr, cardData->cbAtr, script)) {
        script.acquireResult = scard::E_UNKNOWN_CARD;
    }
    return script;
}

// True when every field the tool does not set is zero.
bool onlyToolFieldsSet(const CARD_DATA* cardData) {
    CARD_DATA copy;
    std::memcpy(&copy, cardData, sizeof copy);
    copy.dwVersion = 0;
    copy.pbAtr = nullptr;
    copy.cbAtr = 0;
    copy.pwszCardName = nullptr;
    copy.pfnCspAlloc = nullptr;
    copy.pfnCspReAlloc = nullptr;
    copy.pfnCspFree = nullptr;
    copy.pfnCspPadData = nullptr;
    copy.hSCardCtx = 0;
    copy.hScard = 0;
    copy.pfnCspGetDHAgreement = nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&copy);
    for (std::size_t i = 0; i < sizeof copy; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Uses every callback once the way a module would, and says whether each behaved.
bool callbacksBehave(CARD_DATA* cardData) {
    if (cardData->pfnCspAlloc == nullptr || cardData->pfnCspReAlloc == nullptr ||
        cardData->pfnCspFree == nullptr || cardData->pfnCspPadData == nullptr ||
        cardData->pfnCspGetDHAgreement == nullptr) {
        return false;
    }
    if (cardData->pfnCspAlloc(0) != nullptr) return false;
    auto* block = static_cast<std::uint8_t*>(cardData->pfnCspAlloc(4));
    if (block == nullptr) return false;
    std::memcpy(block, "ZRX", 4);
    auto* grown = static_cast<std::uint8_t*>(cardData->pfnCspReAlloc(block, 64));
    if (grown == nullptr) {
        cardData->pfnCspFree(block);
        return false;
    }
    const bool kept = std::memcmp(grown, "ZRX", 4) == 0;
    cardData->pfnCspFree(grown);
    cardData->pfnCspFree(nullptr);
    CM_DWORD padded = 0;
    std::uint8_t* paddedData = nullptr;
    const bool refused =
        cardData->pfnCspPadData(nullptr, 0, &padded, &paddedData) == 0xFFFFFFFF &&
        cardData->pfnCspGetDHAgreement(cardData, nullptr, nullptr, 0) == 0xFFFFFFFF &&
        padded == 0 && paddedData == nullptr;
    return kept && refused;
}

extern "C" {

CM_DWORD CM_API deleteContext(CARD_DATA* cardData) {
    report("CardDeleteContext");
    return scriptOf(cardData).deleteResult;
}

CM_DWORD CM_API getChallenge(CARD_DATA* cardData, std::uint8_t** challenge,
                             CM_DWORD* challengeLength) {
    report("CardGetChallenge data=" + std::string(*challenge == nullptr ? "null" : "set") +
           " length=" + decimal(*challengeLength));
    const faultmodule::Script script = scriptOf(cardData);
    if (script.challengeResult != 0) return script.challengeResult;
    if ((script.omit & faultmodule::kOmitChallengeBlock) != 0) return scard::S_SUCCESS;
    const bool empty = (script.omit & faultmodule::kEmptyChallengeBlock) != 0;
    const CM_DWORD length = empty ? 0 : script.challengeLength == 0 ? 8 : script.challengeLength;
    // The allocation callback gives nothing for 0 bytes: an empty block is one byte long.
    auto* block = static_cast<std::uint8_t*>(cardData->pfnCspAlloc(empty ? 1 : length));
    if (block == nullptr) return scard::E_NO_MEMORY;
    for (CM_DWORD i = 0; i < length; ++i) block[i] = static_cast<std::uint8_t>(i + 1);
    *challenge = block;
    *challengeLength = length;
    return scard::S_SUCCESS;
}

CM_DWORD CM_API unblockPin(CARD_DATA* cardData, const CM_WCHAR* userId,
                           const std::uint8_t* authData, CM_DWORD authDataLength,
                           const std::uint8_t* newPin, CM_DWORD newPinLength, CM_DWORD retryCount,
                           CM_DWORD flags) {
    // The card's name and ATR are read again here, as a module that checks its card would.
    report("CardUnblockPin card=" + narrow(cardData->pwszCardName) + " user=" + narrow(userId) +
           " auth=" + hex(authData, authDataLength) +
           " pin=" + hex(newPin, newPinLength) + " retry=" + decimal(retryCount) +
           " flags=" + decimal(flags));
    return scriptOf(cardData).unblockResult;
}

void __attribute__((destructor)) unloaded() { report("unloaded"); }

}  // extern "C"
}  // namespace

extern "C"
#if !defined(FAULT_MODULE_NO_ENTRY)
    TEST_MODULE_EXPORT
#endif
    CM_DWORD CM_API CardAcquireContext(CARD_DATA* cardData, CM_DWORD flags) {
    report("CardAcquireContext version=" + decimal(cardData->dwVersion) +
           " flags=" + decimal(flags) + " name=" + narrow(cardData->pwszCardName) +
           " atrLen=" + decimal(cardData->cbAtr) +
           " hSCardCtx=" + decimal(cardData->hSCardCtx) +
           " hScard=" + decimal(cardData->hScard) +
           " others=" + (onlyToolFieldsSet(cardData) ? "zero" : "set") +
           " callbacks=" + (callbacksBehave(cardData) ? "ok" : "bad"));
    const faultmodule::Script script = scriptOf(cardData);
    if (script.acquireResult != 0) return script.acquireResult;
    if ((script.omit & faultmodule::kOmitDelete) == 0) cardData->pfnCardDeleteContext = deleteContext;
    if ((script.omit & faultmodule::kOmitChallenge) == 0) cardData->pfnCardGetChallenge = getChallenge;
    if ((script.omit & faultmodule::kOmitUnblock) == 0) cardData->pfnCardUnblockPin = unblockPin;
    return scard::S_SUCCESS;
}

#if defined(FAULT_MODULE_NO_ENTRY)
// Something else to export, so the library is an ordinary one without the entry.
extern "C" TEST_MODULE_EXPORT int faultModuleWithoutEntry() { return 1; }
#endif
