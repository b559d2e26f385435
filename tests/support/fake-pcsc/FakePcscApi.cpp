// The pcsc-lite functions (and SCardListCardsA) answered by the current FakePcsc. On
// Windows the same definitions are winscard's A-functions (its headers map SCardConnect to
// SCardConnectA and so on).
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FakePcsc.h"

using fakepcsc::FakePcsc;
using fakepcsc::hexText;
using fakepcsc::Step;

#if defined(_WIN32)
// winscard's send headers are data imported from the DLL: code reaches them through the
// import pointers __imp_g_rgSCard*Pci, which the fake provides in place of the DLL's.
namespace {
// Each send header holds its protocol and the header's own size; these file-local objects are what
// the import pointers below lead to.
const SCARD_IO_REQUEST kT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST kT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST kRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}  // namespace
extern "C" {
// Code built against winscard reads a send header through these pointers, so they must point at
// the headers above for SCardTransmit to see a dwProtocol matching one of the three protocols.
const SCARD_IO_REQUEST* __imp_g_rgSCardT0Pci = &kT0Pci;
const SCARD_IO_REQUEST* __imp_g_rgSCardT1Pci = &kT1Pci;
const SCARD_IO_REQUEST* __imp_g_rgSCardRawPci = &kRawPci;
}
#else
extern "C" {
// Here the headers are the exported objects themselves; SCardTransmit reads dwProtocol from the
// one the caller passes and compares it with the card's protocol.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}
#endif

namespace {
// Formats a value as "0x" plus upper-case hex digits, e.g. 255 gives "0xFF"; the 24 bytes hold
// "0x", sixteen digits and the NUL.
std::string number(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", value);
    return text;
}

// A list of names, each NUL-terminated, ended by an empty one (two NULs when empty).
std::string multiString(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list.push_back('\0');
    }
    // Without this an empty list would be a single NUL; the extra one makes the empty list two
    // NULs.
    if (list.empty()) list.push_back('\0');
    list.push_back('\0');
    return list;
}

// The size query and buffer rules of SCardListReaders / SCardListCards.
LONG answerList(const std::string& list, LPSTR buffer, LPDWORD length) {
    const DWORD needed = static_cast<DWORD>(list.size());
    // Example: a list of 5 bytes and a capacity of 4 gives *length = 5 and
    // SCARD_E_INSUFFICIENT_BUFFER.
    if (buffer != nullptr && *length < needed) {
        *length = needed;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    if (buffer != nullptr) std::memcpy(buffer, list.data(), needed);
    *length = needed;
    return SCARD_S_SUCCESS;
}

// The handle a call works on, checked once its step is taken: it must be open.
struct Target {
    // kNone skips the open-handle check; the release and disconnect calls use it and check the
    // handle themselves when they close it.
    enum Kind { kNone, kContext, kCard } kind = kNone;
    unsigned long long handle = 0;
};
// Both handle types are widened into the one handle field, so a single Target can carry either
// kind.
Target onContext(SCARDCONTEXT context) { return {Target::kContext, static_cast<unsigned long long>(context)}; }
Target onCard(SCARDHANDLE card) { return {Target::kCard, static_cast<unsigned long long>(card)}; }

// What every call does first. It counts as in progress on the current fake for its
// lifetime (the fake's destructor waits for it), logs `entry`, takes the next step if that
// step is `name`, and checks its target. When it does not proceed, the function answers
// refusal() at once and the test has already failed:
//   SCARD_E_NO_SERVICE       no fake lives
//   SCARD_F_INTERNAL_ERROR   the call is not the next step
//   SCARD_E_INVALID_HANDLE   the target is not open
class Call {
public:
    // The constructor enters the fake before anything else, and the destructor leaves it, so the
    // call counts as in progress even when it is refused. The step is taken before the target is
    // checked, so a call on a handle that is not open still uses up its step.
    Call(const char* name, const std::string& entry, Target target = {})
        : fake_(fakepcsc::enterCurrent()) {
        if (fake_ == nullptr) {
            ADD_FAILURE() << "PC/SC call while no FakePcsc lives: " << entry;
            refusal_ = SCARD_E_NO_SERVICE;
            return;
        }
        step_ = fake_->take(name, entry);
        // No failure is added here when take finds no step; the class comment above holds that the
        // test has already failed by then.
        if (!step_) {
            refusal_ = SCARD_F_INTERNAL_ERROR;
        } else if (target.kind == Target::kContext &&
                   !fake_->isContext(static_cast<SCARDCONTEXT>(target.handle))) {
            ADD_FAILURE() << "call on context " << number(target.handle) << " that is not open";
            refusal_ = SCARD_E_INVALID_HANDLE;
        } else if (target.kind == Target::kCard &&
                   !fake_->isCard(static_cast<SCARDHANDLE>(target.handle))) {
            ADD_FAILURE() << "call on card handle " << number(target.handle) << " that is not open";
            refusal_ = SCARD_E_INVALID_HANDLE;
        }
    }
    // A null fake means nothing was entered, so there is nothing to leave.
    ~Call() {
        if (fake_ != nullptr) fake_->leave();
    }
    // Copying is deleted so that each enterCurrent is matched by exactly one leave.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // refusal_ keeps SCARD_S_SUCCESS unless one of the constructor's checks failed.
    bool proceeds() const { return refusal_ == SCARD_S_SUCCESS; }
    LONG refusal() const { return refusal_; }
    // Only when the call proceeds:
    FakePcsc& fake() const { return *fake_; }
    const Step& step() const { return *step_; }

private:
    FakePcsc* fake_;
    // Holds its own copy of the taken step; it is empty when the call was not the next step, so
    // step() may only be used once proceeds() is true.
    std::optional<Step> step_;
    LONG refusal_ = SCARD_S_SUCCESS;
};
}  // namespace

// A wrong scope only records a failure and the call goes on. A null output pointer is answered
// before the scripted result is looked at, and a scripted failure opens no context.
extern "C" LONG SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
    Call call("SCardEstablishContext", "SCardEstablishContext(scope=" + number(dwScope) + ")");
    if (!call.proceeds()) return call.refusal();
    EXPECT_EQ(dwScope, static_cast<DWORD>(SCARD_SCOPE_USER));
    if (phContext == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (call.step().result != SCARD_S_SUCCESS) return call.step().result;
    *phContext = call.fake().openContext();
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardReleaseContext(SCARDCONTEXT hContext) {
    Call call("SCardReleaseContext", "SCardReleaseContext()");
    if (!call.proceeds()) return call.refusal();
    // closeContext both checks and closes the handle, so the context is closed even when the step
    // scripts an error result.
    if (!call.fake().closeContext(hContext)) {
        ADD_FAILURE() << "SCardReleaseContext on a context that is not open";
        return SCARD_E_INVALID_HANDLE;
    }
    return call.step().result;
}

extern "C" LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR mszGroups, LPSTR mszReaders,
                                 LPDWORD pcchReaders) {
    // The entry tells a size query from a buffer call, so a script can expect the two calls
    // separately.
    Call call("SCardListReaders",
              std::string("SCardListReaders(") + (mszReaders == nullptr ? "size query" : "buffer") + ")",
              onContext(hContext));
    if (!call.proceeds()) return call.refusal();
    EXPECT_EQ(mszGroups, nullptr) << "no group filter";
    if (pcchReaders == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (call.step().result != SCARD_S_SUCCESS) return call.step().result;
    return answerList(multiString(call.step().names), mszReaders, pcchReaders);
}

extern "C" LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout,
                                     SCARD_READERSTATE* rgReaderStates, DWORD cReaders) {
    // The reader name is read before the Call so that it can appear in the entry; it is empty when
    // no state is given.
    const std::string reader =
        cReaders > 0 && rgReaderStates != nullptr && rgReaderStates[0].szReader != nullptr
            ? rgReaderStates[0].szReader
            : "";
    Call call("SCardGetStatusChange",
              "SCardGetStatusChange(" + reader + ", timeout=" + number(dwTimeout) + ")",
              onContext(hContext));
    if (!call.proceeds()) return call.refusal();
    const Step& s = call.step();
    EXPECT_EQ(dwTimeout, 0u) << "the presence test never waits";
    EXPECT_EQ(cReaders, 1u);
    // EXPECT_EQ only records a failure, so this guard is what stops the code from indexing an
    // absent array.
    if (cReaders < 1 || rgReaderStates == nullptr) return SCARD_E_INVALID_PARAMETER;
    EXPECT_EQ(rgReaderStates[0].dwCurrentState, static_cast<DWORD>(SCARD_STATE_UNAWARE));
    if (s.reader) {
        EXPECT_EQ(reader, *s.reader);
    }
    if (s.result != SCARD_S_SUCCESS) return s.result;
    // SCARD_STATE_CHANGED is added to the scripted state, so the caller always sees a change.
    rgReaderStates[0].dwEventState = s.eventState | SCARD_STATE_CHANGED;
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                             DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                             LPDWORD pdwActiveProtocol) {
    // "(null)" is used only for the entry and for the comparison with the scripted reader.
    const std::string reader = szReader != nullptr ? szReader : "(null)";
    Call call("SCardConnect", "SCardConnect(" + reader + ")", onContext(hContext));
    if (!call.proceeds()) return call.refusal();
    const Step& s = call.step();
    EXPECT_EQ(dwShareMode, static_cast<DWORD>(SCARD_SHARE_SHARED));
    EXPECT_EQ(dwPreferredProtocols, static_cast<DWORD>(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1));
    if (s.reader) {
        EXPECT_EQ(reader, *s.reader);
    }
    if (phCard == nullptr || pdwActiveProtocol == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (s.result != SCARD_S_SUCCESS) return s.result;
    *phCard = call.fake().openCard(hContext, s.protocol);
    *pdwActiveProtocol = s.protocol;
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols,
                               DWORD dwInitialization, LPDWORD pdwActiveProtocol) {
    Call call("SCardReconnect", "SCardReconnect()", onCard(hCard));
    if (!call.proceeds()) return call.refusal();
    EXPECT_EQ(dwShareMode, static_cast<DWORD>(SCARD_SHARE_SHARED));
    EXPECT_EQ(dwPreferredProtocols, static_cast<DWORD>(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1));
    EXPECT_EQ(dwInitialization, static_cast<DWORD>(SCARD_LEAVE_CARD));
    if (call.step().result != SCARD_S_SUCCESS) return call.step().result;
    // The active protocol is the one the fake already holds for the handle, not a new value from
    // the step; the output pointer may be null.
    if (pdwActiveProtocol != nullptr) *pdwActiveProtocol = call.fake().protocolOf(hCard);
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
    // No target is passed, so Call does not check the handle; closeCard does the check and the
    // close together, before the scripted result is returned.
    Call call("SCardDisconnect", "SCardDisconnect()");
    if (!call.proceeds()) return call.refusal();
    EXPECT_EQ(dwDisposition, static_cast<DWORD>(SCARD_LEAVE_CARD));
    if (!call.fake().closeCard(hCard)) {
        ADD_FAILURE() << "SCardDisconnect on a card handle that is not open";
        return SCARD_E_INVALID_HANDLE;
    }
    return call.step().result;
}

extern "C" LONG SCardStatus(SCARDHANDLE hCard, LPSTR mszReaderName, LPDWORD pcchReaderLen,
                            LPDWORD pdwState, LPDWORD pdwProtocol, LPBYTE pbAtr,
                            LPDWORD pcbAtrLen) {
    Call call("SCardStatus", "SCardStatus()", onCard(hCard));
    if (!call.proceeds()) return call.refusal();
    const Step& s = call.step();
    if (s.result != SCARD_S_SUCCESS) return s.result;
    // sizeof includes the NUL, so it is 12. The name is copied only when the buffer holds all 12
    // bytes; otherwise *pcchReaderLen is left as it was and no error results.
    static const char kName[] = "Fake Reader";
    if (mszReaderName != nullptr && pcchReaderLen != nullptr && *pcchReaderLen >= sizeof kName) {
        std::memcpy(mszReaderName, kName, sizeof kName);
        *pcchReaderLen = sizeof kName;
    }
    if (pdwState != nullptr) *pdwState = SCARD_SPECIFIC;
    if (pcbAtrLen != nullptr) {
        // A null pbAtr is a size query. A buffer that is too small gets the needed size and an
        // error, and this early return also skips the setProtocol call below.
        if (pbAtr != nullptr && *pcbAtrLen < s.atr.size()) {
            *pcbAtrLen = s.atr.size();
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        if (pbAtr != nullptr && !s.atr.empty()) std::memcpy(pbAtr, s.atr.data(), s.atr.size());
        *pcbAtrLen = s.atr.size();
    }
    if (pdwProtocol != nullptr) *pdwProtocol = s.protocol;
    // Only a successful status call stores the step's protocol on the handle; later SCardTransmit
    // and SCardReconnect calls read it back through protocolOf.
    call.fake().setProtocol(hCard, s.protocol);
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardBeginTransaction(SCARDHANDLE hCard) {
    Call call("SCardBeginTransaction", "SCardBeginTransaction()", onCard(hCard));
    if (!call.proceeds()) return call.refusal();
    // The step goes to holdIfHanging before its scripted result is returned.
    call.fake().holdIfHanging(call.step());
    return call.step().result;
}

extern "C" LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
    Call call("SCardEndTransaction", "SCardEndTransaction()", onCard(hCard));
    if (!call.proceeds()) return call.refusal();
    EXPECT_EQ(dwDisposition, static_cast<DWORD>(SCARD_LEAVE_CARD));
    call.fake().holdIfHanging(call.step());
    return call.step().result;
}

extern "C" LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci,
                              LPCBYTE pbSendBuffer, DWORD cbSendLength,
                              SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
                              LPDWORD pcbRecvLength) {
    // The command and the header's protocol are read before the Call so they appear in the entry.
    // A missing header gives protocol 0, and any protocol other than T0 is logged as "T=1".
    const std::string command = pbSendBuffer != nullptr ? hexText(pbSendBuffer, cbSendLength) : "";
    const DWORD pciProtocol = pioSendPci != nullptr ? pioSendPci->dwProtocol : 0;
    Call call("SCardTransmit",
              "SCardTransmit(T=" + std::string(pciProtocol == SCARD_PROTOCOL_T0 ? "0" : "1") + ", " +
                  command + ")",
              onCard(hCard));
    if (!call.proceeds()) return call.refusal();
    const Step& s = call.step();
    // The header's protocol must match the one stored for the handle by SCardConnect or
    // SCardStatus.
    EXPECT_EQ(pciProtocol, call.fake().protocolOf(hCard)) << "send header of the card's protocol";
    EXPECT_EQ(pioRecvPci, nullptr) << "no receive header";
    if (s.command) {
        EXPECT_EQ(command, hexText(s.command->data(), s.command->size()));
    }
    // Missing output buffers are answered before holdIfHanging and the scripted result are
    // reached.
    if (pbRecvBuffer == nullptr || pcbRecvLength == nullptr) return SCARD_E_INVALID_PARAMETER;
    call.fake().holdIfHanging(s);
    if (s.result != SCARD_S_SUCCESS) return s.result;
    // An output buffer that is too small returns an error and leaves *pcbRecvLength as the
    // caller's capacity.
    if (*pcbRecvLength < s.response.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    if (!s.response.empty()) std::memcpy(pbRecvBuffer, s.response.data(), s.response.size());
    *pcbRecvLength = s.response.size();
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardListCardsA(SCARDCONTEXT hContext, LPCBYTE pbAtr, LPCGUID rgguidInterfaces,
                                DWORD cguidInterfaceCount, LPSTR mszCards, LPDWORD pcchCards) {
    // Example: 3B 85 01 followed by thirty zero bytes is logged as "3B 85 01".
    std::string atr;
    if (pbAtr != nullptr) {
        // The caller guarantees 33 readable bytes; the log shows them without trailing zeros.
        std::size_t length = 33;
        while (length > 0 && pbAtr[length - 1] == 0) --length;
        atr = hexText(pbAtr, length);
    }
    Call call("SCardListCardsA",
              "SCardListCardsA(" + atr + ", " + (mszCards == nullptr ? "size query" : "buffer") + ")",
              onContext(hContext));
    if (!call.proceeds()) return call.refusal();
    // Only an unfiltered query is expected: no interface GUIDs and a count of zero.
    EXPECT_EQ(rgguidInterfaces, nullptr);
    EXPECT_EQ(cguidInterfaceCount, 0u);
    if (pcchCards == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (call.step().result != SCARD_S_SUCCESS) return call.step().result;
    // The card names come back under the same size-query and buffer rules as the reader list.
    return answerList(multiString(call.step().names), mszCards, pcchCards);
}
