// The pcsc-lite functions (and SCardListCardsA) answered by the current FakePcsc.
#include <cstring>
#include <string>

#include "FakePcsc.h"

using fakepcsc::FakePcsc;
using fakepcsc::hexText;
using fakepcsc::Step;

extern "C" {
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

namespace {
// One call in progress on the current fake.
struct Call {
    FakePcsc* fake = fakepcsc::enterCurrent();
    Call() {
        if (fake == nullptr) ADD_FAILURE() << "PC/SC call while no FakePcsc lives";
    }
    ~Call() {
        if (fake != nullptr) fake->leave();
    }
};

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
    if (list.empty()) list.push_back('\0');
    list.push_back('\0');
    return list;
}

// The size query and buffer rules of SCardListReaders / SCardListCards.
LONG answerList(const std::string& list, LPSTR buffer, LPDWORD length) {
    const DWORD needed = static_cast<DWORD>(list.size());
    if (buffer != nullptr && *length < needed) {
        *length = needed;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    if (buffer != nullptr) std::memcpy(buffer, list.data(), needed);
    *length = needed;
    return SCARD_S_SUCCESS;
}

bool knownCard(FakePcsc& fake, SCARDHANDLE card) {
    if (fake.isCard(card)) return true;
    ADD_FAILURE() << "call on card handle " << number(static_cast<unsigned long long>(card))
                  << " that is not open";
    return false;
}

bool knownContext(FakePcsc& fake, SCARDCONTEXT context) {
    if (fake.isContext(context)) return true;
    ADD_FAILURE() << "call on context " << number(static_cast<unsigned long long>(context))
                  << " that is not open";
    return false;
}
}  // namespace

extern "C" LONG SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const auto s = call.fake->take("SCardEstablishContext",
                                   "SCardEstablishContext(scope=" + number(dwScope) + ")");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    EXPECT_EQ(dwScope, static_cast<DWORD>(SCARD_SCOPE_USER));
    if (phContext == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (s->result != SCARD_S_SUCCESS) return s->result;
    *phContext = call.fake->openContext();
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardReleaseContext(SCARDCONTEXT hContext) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const auto s = call.fake->take("SCardReleaseContext", "SCardReleaseContext()");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    if (!call.fake->closeContext(hContext)) {
        ADD_FAILURE() << "SCardReleaseContext on a context that is not open";
        return SCARD_E_INVALID_HANDLE;
    }
    return s->result;
}

extern "C" LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR mszGroups, LPSTR mszReaders,
                                 LPDWORD pcchReaders) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const auto s = call.fake->take(
        "SCardListReaders",
        std::string("SCardListReaders(") + (mszReaders == nullptr ? "size query" : "buffer") + ")");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    if (!knownContext(*call.fake, hContext)) return SCARD_E_INVALID_HANDLE;
    EXPECT_EQ(mszGroups, nullptr) << "no group filter";
    if (pcchReaders == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (s->result != SCARD_S_SUCCESS) return s->result;
    return answerList(multiString(s->names), mszReaders, pcchReaders);
}

extern "C" LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout,
                                     SCARD_READERSTATE* rgReaderStates, DWORD cReaders) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const std::string reader =
        cReaders > 0 && rgReaderStates != nullptr && rgReaderStates[0].szReader != nullptr
            ? rgReaderStates[0].szReader
            : "";
    const auto s = call.fake->take("SCardGetStatusChange", "SCardGetStatusChange(" + reader +
                                                               ", timeout=" + number(dwTimeout) + ")");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    if (!knownContext(*call.fake, hContext)) return SCARD_E_INVALID_HANDLE;
    EXPECT_EQ(dwTimeout, 0u) << "the presence test never waits";
    EXPECT_EQ(cReaders, 1u);
    if (cReaders < 1 || rgReaderStates == nullptr) return SCARD_E_INVALID_PARAMETER;
    EXPECT_EQ(rgReaderStates[0].dwCurrentState, static_cast<DWORD>(SCARD_STATE_UNAWARE));
    if (s->reader) {
        EXPECT_EQ(reader, *s->reader);
    }
    if (s->result != SCARD_S_SUCCESS) return s->result;
    rgReaderStates[0].dwEventState = s->eventState | SCARD_STATE_CHANGED;
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                             DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                             LPDWORD pdwActiveProtocol) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const std::string reader = szReader != nullptr ? szReader : "(null)";
    const auto s = call.fake->take("SCardConnect", "SCardConnect(" + reader + ")");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    if (!knownContext(*call.fake, hContext)) return SCARD_E_INVALID_HANDLE;
    EXPECT_EQ(dwShareMode, static_cast<DWORD>(SCARD_SHARE_SHARED));
    EXPECT_EQ(dwPreferredProtocols, static_cast<DWORD>(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1));
    if (s->reader) {
        EXPECT_EQ(reader, *s->reader);
    }
    if (phCard == nullptr || pdwActiveProtocol == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (s->result != SCARD_S_SUCCESS) return s->result;
    *phCard = call.fake->openCard(hContext, s->protocol);
    *pdwActiveProtocol = s->protocol;
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols,
                               DWORD dwInitialization, LPDWORD pdwActiveProtocol) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const auto s = call.fake->take("SCardReconnect", "SCardReconnect()");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    if (!knownCard(*call.fake, hCard)) return SCARD_E_INVALID_HANDLE;
    EXPECT_EQ(dwShareMode, static_cast<DWORD>(SCARD_SHARE_SHARED));
    EXPECT_EQ(dwPreferredProtocols, static_cast<DWORD>(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1));
    EXPECT_EQ(dwInitialization, static_cast<DWORD>(SCARD_LEAVE_CARD));
    if (s->result != SCARD_S_SUCCESS) return s->result;
    if (pdwActiveProtocol != nullptr) *pdwActiveProtocol = call.fake->protocolOf(hCard);
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const auto s = call.fake->take("SCardDisconnect", "SCardDisconnect()");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    EXPECT_EQ(dwDisposition, static_cast<DWORD>(SCARD_LEAVE_CARD));
    if (!call.fake->closeCard(hCard)) {
        ADD_FAILURE() << "SCardDisconnect on a card handle that is not open";
        return SCARD_E_INVALID_HANDLE;
    }
    return s->result;
}

extern "C" LONG SCardStatus(SCARDHANDLE hCard, LPSTR mszReaderName, LPDWORD pcchReaderLen,
                            LPDWORD pdwState, LPDWORD pdwProtocol, LPBYTE pbAtr,
                            LPDWORD pcbAtrLen) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const auto s = call.fake->take("SCardStatus", "SCardStatus()");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    if (!knownCard(*call.fake, hCard)) return SCARD_E_INVALID_HANDLE;
    if (s->result != SCARD_S_SUCCESS) return s->result;
    static const char kName[] = "Fake Reader";
    if (mszReaderName != nullptr && pcchReaderLen != nullptr && *pcchReaderLen >= sizeof kName) {
        std::memcpy(mszReaderName, kName, sizeof kName);
        *pcchReaderLen = sizeof kName;
    }
    if (pdwState != nullptr) *pdwState = SCARD_SPECIFIC;
    if (pcbAtrLen != nullptr) {
        if (pbAtr != nullptr && *pcbAtrLen < s->atr.size()) {
            *pcbAtrLen = s->atr.size();
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        if (pbAtr != nullptr && !s->atr.empty()) std::memcpy(pbAtr, s->atr.data(), s->atr.size());
        *pcbAtrLen = s->atr.size();
    }
    if (pdwProtocol != nullptr) *pdwProtocol = s->protocol;
    call.fake->setProtocol(hCard, s->protocol);
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardBeginTransaction(SCARDHANDLE hCard) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const auto s = call.fake->take("SCardBeginTransaction", "SCardBeginTransaction()");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    if (!knownCard(*call.fake, hCard)) return SCARD_E_INVALID_HANDLE;
    call.fake->holdIfHanging(*s);
    return s->result;
}

extern "C" LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const auto s = call.fake->take("SCardEndTransaction", "SCardEndTransaction()");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    if (!knownCard(*call.fake, hCard)) return SCARD_E_INVALID_HANDLE;
    EXPECT_EQ(dwDisposition, static_cast<DWORD>(SCARD_LEAVE_CARD));
    call.fake->holdIfHanging(*s);
    return s->result;
}

extern "C" LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci,
                              LPCBYTE pbSendBuffer, DWORD cbSendLength,
                              SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
                              LPDWORD pcbRecvLength) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    const std::string command = pbSendBuffer != nullptr ? hexText(pbSendBuffer, cbSendLength) : "";
    const DWORD pciProtocol = pioSendPci != nullptr ? pioSendPci->dwProtocol : 0;
    const auto s = call.fake->take(
        "SCardTransmit", "SCardTransmit(T=" + std::string(pciProtocol == SCARD_PROTOCOL_T0 ? "0" : "1") +
                             ", " + command + ")");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    if (!knownCard(*call.fake, hCard)) return SCARD_E_INVALID_HANDLE;
    EXPECT_EQ(pciProtocol, call.fake->protocolOf(hCard)) << "send header of the card's protocol";
    EXPECT_EQ(pioRecvPci, nullptr) << "no receive header";
    if (s->command) {
        EXPECT_EQ(command, hexText(s->command->data(), s->command->size()));
    }
    if (pbRecvBuffer == nullptr || pcbRecvLength == nullptr) return SCARD_E_INVALID_PARAMETER;
    call.fake->holdIfHanging(*s);
    if (s->result != SCARD_S_SUCCESS) return s->result;
    if (*pcbRecvLength < s->response.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    if (!s->response.empty()) std::memcpy(pbRecvBuffer, s->response.data(), s->response.size());
    *pcbRecvLength = s->response.size();
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardListCardsA(SCARDCONTEXT hContext, LPCBYTE pbAtr, const void* rgguidInterfaces,
                                DWORD cguidInterfaceCount, LPSTR mszCards, LPDWORD pcchCards) {
    Call call;
    if (call.fake == nullptr) return SCARD_E_NO_SERVICE;
    std::string atr;
    if (pbAtr != nullptr) {
        // The caller guarantees 33 readable bytes; the log shows them without trailing zeros.
        std::size_t length = 33;
        while (length > 0 && pbAtr[length - 1] == 0) --length;
        atr = hexText(pbAtr, length);
    }
    const auto s = call.fake->take(
        "SCardListCardsA",
        "SCardListCardsA(" + atr + ", " + (mszCards == nullptr ? "size query" : "buffer") + ")");
    if (!s) return SCARD_F_INTERNAL_ERROR;
    if (!knownContext(*call.fake, hContext)) return SCARD_E_INVALID_HANDLE;
    EXPECT_EQ(rgguidInterfaces, nullptr);
    EXPECT_EQ(cguidInterfaceCount, 0u);
    if (pcchCards == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (s->result != SCARD_S_SUCCESS) return s->result;
    return answerList(multiString(s->names), mszCards, pcchCards);
}
