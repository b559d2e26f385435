// The challenge a card module hands back: any result, no block or a block of any length
// and content. The tool must take the first 8 bytes of a block that holds them, refuse a
// shorter one and keep the caller's bytes then, free every block through the callback, and
// never take a failure for a challenge; the shown text is always four groups of four
// upper-case hexadecimal digits.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ChallengeText.h"
#include "FuzzInput.h"
#include "QV_CardModule.h"
#include "QV_ICCardTestAccess.h"
#include "QV_RVException.h"

namespace {
FuzzInput* g_input = nullptr;
std::vector<std::uint8_t> g_block;  // what the module gave, if it gave a block
bool g_gaveBlock = false;
CM_DWORD g_result = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) CM_DWORD fuzzChallengeAnswer(
    CARD_DATA* cardData, std::uint8_t** challenge, CM_DWORD* challengeLength) {
    FuzzInput& in = *g_input;
    const std::uint8_t how = in.byte();
    g_result = (how & 0x80) != 0 ? in.u32() : 0;
    g_gaveBlock = (how & 0x40) == 0;
    g_block = in.bytes(in.byte());
    if (g_gaveBlock) {
        // A block of 0 bytes is null from the allocation callback: no block after all.
        auto* block = static_cast<std::uint8_t*>(cardData->pfnCspAlloc(g_block.size()));
        g_gaveBlock = block != nullptr;
        if (block != nullptr) std::copy(g_block.begin(), g_block.end(), block);
        *challenge = block;
        *challengeLength = static_cast<CM_DWORD>(g_block.size());
        // A module that fails after allocating frees its block itself.
        if (g_result != 0 && block != nullptr) cardData->pfnCspFree(block);
    } else if ((how & 0x20) != 0) {
        *challengeLength = static_cast<CM_DWORD>(g_block.size());  // a length, but no block
    }
    return g_result;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QV_CardModule* module = [] {
        auto* loaded = new QV_CardModule(std::string(OSKERIN_FUZZ_MODULE_DIR));
        loaded->library().openLibrary();
        return loaded;
    }();
    static char16_t name[] = u"Fuzz Card";

    FuzzInput in(data, size);
    g_input = &in;
    QV_ICCard card;
    static constexpr std::uint8_t kAtr[2] = {0x3B, 0x00};
    QV_ICCardTestAccess::setAtr(card, kAtr, sizeof kAtr);
    QV_ICCardTestAccess::setContext(card, 1);
    QV_ICCardTestAccess::setHandle(card, 2);
    QV_ICCardTestAccess::setCardNameW(card, name);
    module->CardAcquireContext(card);

    std::uint8_t challenge[QV_CardModule::kChallengeLength] = {};
    bool thrown = false;
    try {
        module->CardGetChallenge(challenge);
    } catch (const QV_RVException& e) {
        thrown = true;
        if (std::strcmp(e.what(), "QV_CardModule::CardGetChallenge") != 0) std::abort();
        const ResultCode expected = g_result != 0 ? g_result : scard::F_INTERNAL_ERROR;
        if (e.getReturnValue() != expected) std::abort();
    }
    if (thrown != (g_result != 0 || !g_gaveBlock || g_block.size() < 8)) std::abort();
    std::uint8_t expected[QV_CardModule::kChallengeLength] = {};
    if (!thrown) std::copy(g_block.begin(), g_block.begin() + 8, expected);
    if (std::memcmp(challenge, expected, sizeof challenge) != 0) std::abort();

    if (!thrown) {
        // The shown form, as the start-up makes it.
        char text[kChallengeTextArea] = {};
        if (!bytesToHex(challenge, text) || !groupByFour(text)) std::abort();
        if (std::strlen(text) != 19) std::abort();
        for (int i = 0; i < 19; ++i) {
            const char c = text[i];
            const bool ok = i % 5 == 4 ? c == ' ' : (std::isdigit(c) || (c >= 'A' && c <= 'F'));
            if (!ok) std::abort();
        }
    }

    module->CardDeleteContext();
    QV_ICCardTestAccess::setContext(card, 0);
    QV_ICCardTestAccess::setHandle(card, 0);
    QV_ICCardTestAccess::setCardNameW(card, nullptr);
    g_input = nullptr;
    return 0;
}
