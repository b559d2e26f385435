// rig-pcsc: a plain PC/SC client for the rig and its tests. It waits for the private pcscd,
// lists readers, watches a reader's card, sends raw APDUs (no GET RESPONSE or Le handling:
// what the card answers is printed as it came) and resets a card from a second connection.
//
//   rig-pcsc readers
//   rig-pcsc wait-service MS
//   rig-pcsc wait-readers COUNT MS
//   rig-pcsc wait-card READER present|absent MS
//   rig-pcsc status READER
//   rig-pcsc transmit READER APDU...
//   rig-pcsc reset READER
//   rig-pcsc hold READER      (a shared connection in a transaction: "held" once it has it,
//                             until its standard input ends)
//
// Exit status: 0 done, 1 PC/SC failure or timeout, 2 usage, 3 no reader.

#include <winscard.h>

#include "HexText.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoReader = 3;

int usage() {
    std::cerr << "usage: rig-pcsc readers | wait-service MS | wait-readers COUNT MS |\n"
                 "       wait-card READER present|absent MS | status READER |\n"
                 "       transmit READER APDU... | reset READER | hold READER\n";
    return kUsage;
}

// An APDU in hex; spaces and colons may separate the bytes.
bool fromHex(const std::string& text, std::vector<unsigned char>& out) {
    try {
        out = testsupport::hex(text);
    } catch (const std::invalid_argument&) {
        return false;
    }
    return !out.empty();
}

int fail(const char* what, LONG result) {
    std::cerr << "rig-pcsc: " << what << ": " << pcsc_stringify_error(result) << " (0x" << std::hex
              << static_cast<unsigned long>(result) << std::dec << ")\n";
    return kFailed;
}

class Context {
public:
    LONG establish() { return SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle_); }
    ~Context() {
        if (handle_ != 0) SCardReleaseContext(handle_);
    }
    void release() {
        if (handle_ != 0) SCardReleaseContext(handle_);
        handle_ = 0;
    }
    SCARDCONTEXT get() const { return handle_; }

private:
    SCARDCONTEXT handle_ = 0;
};

// The reader names, or the PC/SC result (SCARD_E_NO_READERS_AVAILABLE for none).
LONG listReaders(SCARDCONTEXT context, std::vector<std::string>& names) {
    names.clear();
    DWORD length = 0;
    LONG rv = SCardListReaders(context, nullptr, nullptr, &length);
    if (rv != SCARD_S_SUCCESS) return rv;
    std::vector<char> buffer(length);
    rv = SCardListReaders(context, nullptr, buffer.data(), &length);
    if (rv != SCARD_S_SUCCESS) return rv;
    for (const char* p = buffer.data(); *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
    return SCARD_S_SUCCESS;
}

// Polls `check` until it gives true or the time is up; a fresh context each time, so a
// service that is not up yet is waited for too.
template <typename Check>
int waitFor(long ms, const char* what, Check check) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        Context context;
        if (context.establish() == SCARD_S_SUCCESS && check(context.get())) return 0;
        context.release();
        if (Clock::now() >= deadline) {
            std::cerr << "rig-pcsc: timed out waiting for " << what << "\n";
            return kFailed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// present: 1, absent: 0, failure: -1
int cardPresent(SCARDCONTEXT context, const std::string& reader, std::string* atr = nullptr) {
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    if (SCardGetStatusChange(context, 0, &state, 1) != SCARD_S_SUCCESS) return -1;
    if (atr != nullptr) *atr = testsupport::hexText(state.rgbAtr, state.cbAtr, "");
    if ((state.dwEventState & SCARD_STATE_PRESENT) == 0) return 0;
    // A card that is still being powered up has no ATR yet.
    return state.cbAtr > 0 ? 1 : 0;
}

bool parseMs(const char* text, long& ms) {
    char* end = nullptr;
    ms = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && ms >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string verb = argv[1];
    long ms = 0;

    if (verb == "wait-service" && argc == 3 && parseMs(argv[2], ms)) {
        return waitFor(ms, "the PC/SC service", [](SCARDCONTEXT context) {
            std::vector<std::string> names;
            const LONG rv = listReaders(context, names);
            return rv == SCARD_S_SUCCESS || rv == SCARD_E_NO_READERS_AVAILABLE;
        });
    }
    if (verb == "wait-readers" && argc == 4 && parseMs(argv[3], ms)) {
        const std::size_t count = std::strtoul(argv[2], nullptr, 10);
        return waitFor(ms, "the readers", [count](SCARDCONTEXT context) {
            std::vector<std::string> names;
            return listReaders(context, names) == SCARD_S_SUCCESS && names.size() == count;
        });
    }
    if (verb == "wait-card" && argc == 5 && parseMs(argv[4], ms)) {
        const std::string reader = argv[2], wanted = argv[3];
        if (wanted != "present" && wanted != "absent") return usage();
        const int want = wanted == "present" ? 1 : 0;
        return waitFor(ms, ("a card " + wanted + " in " + reader).c_str(),
                       [&](SCARDCONTEXT context) { return cardPresent(context, reader) == want; });
    }

    Context context;
    if (const LONG rv = context.establish(); rv != SCARD_S_SUCCESS) return fail("SCardEstablishContext", rv);

    if (verb == "readers" && argc == 2) {
        std::vector<std::string> names;
        const LONG rv = listReaders(context.get(), names);
        if (rv == SCARD_E_NO_READERS_AVAILABLE) {
            std::cerr << "rig-pcsc: no reader\n";
            return kNoReader;
        }
        if (rv != SCARD_S_SUCCESS) return fail("SCardListReaders", rv);
        for (const auto& name : names) std::cout << name << "\n";
        return 0;
    }
    if (verb == "status" && argc == 3) {
        std::string atr;
        const int present = cardPresent(context.get(), argv[2], &atr);
        if (present < 0) return fail("SCardGetStatusChange", SCARD_E_UNKNOWN_READER);
        std::cout << (present ? "present " + atr : std::string("absent")) << "\n";
        return 0;
    }
    if (verb == "hold" && argc == 3) {
        // Another program on the card, as the card holder's tool is while its dialog waits.
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        LONG rv = SCardConnect(context.get(), argv[2], SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
        if (rv != SCARD_S_SUCCESS) return fail("SCardConnect", rv);
        rv = SCardBeginTransaction(card);
        if (rv != SCARD_S_SUCCESS) {
            SCardDisconnect(card, SCARD_LEAVE_CARD);
            return fail("SCardBeginTransaction", rv);
        }
        std::cout << "held" << std::endl;
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        SCardEndTransaction(card, SCARD_LEAVE_CARD);
        SCardDisconnect(card, SCARD_LEAVE_CARD);
        return 0;
    }
    if ((verb == "transmit" && argc >= 4) || (verb == "reset" && argc == 3)) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        LONG rv = SCardConnect(context.get(), argv[2], SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
        if (rv != SCARD_S_SUCCESS) return fail("SCardConnect", rv);
        if (verb == "reset") {
            rv = SCardDisconnect(card, SCARD_RESET_CARD);
            return rv == SCARD_S_SUCCESS ? 0 : fail("SCardDisconnect", rv);
        }
        std::cout << "protocol T=" << (protocol == SCARD_PROTOCOL_T1 ? 1 : 0) << "\n";
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
        int status = 0;
        for (int i = 3; i < argc && status == 0; ++i) {
            std::vector<unsigned char> command;
            if (!fromHex(argv[i], command)) {
                std::cerr << "rig-pcsc: not an APDU in hex: " << argv[i] << "\n";
                status = kUsage;
                break;
            }
            unsigned char answer[1024];
            DWORD length = sizeof answer;
            rv = SCardTransmit(card, pci, command.data(), static_cast<DWORD>(command.size()),
                               nullptr, answer, &length);
            if (rv != SCARD_S_SUCCESS) {
                status = fail("SCardTransmit", rv);
                break;
            }
            std::cout << testsupport::hexText(answer, length, "") << std::endl;
        }
        SCardDisconnect(card, SCARD_LEAVE_CARD);
        return status;
    }
    return usage();
}
