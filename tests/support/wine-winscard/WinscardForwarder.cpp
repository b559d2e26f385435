// winscard.dll for tests under Wine: the PC/SC calls of Oskerin.exe and the test card module,
// each forwarded as one request record to the bridge on 127.0.0.1 (BridgeProtocol.h), which
// makes the call with the host's pcsc-lite. Card types are listed from this prefix's
// registry, as Windows does. One connection per process, opened on the first call; calls
// from several threads take turns on it.

// This DLL defines the protocol records the header declares as imports.
#define WINSCARDDATA __declspec(dllexport)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winscard.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "BridgeProtocol.h"
#include "CardListing.h"

using namespace winscard_bridge;

extern "C" {
// Protocol control records exported by this DLL. Each holds its protocol and the structure size,
// as callers pass them to SCardTransmit.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

namespace {

// Owns the process's single socket to the bridge. The socket is opened lazily and reopened after a
// failure.
class Bridge {
public:
    // Sends the request, waits for the response; false when the bridge cannot be reached.
    bool call(const Request& request, Response& response) {
        // Serializes whole request/response exchanges, so threads never interleave records on the
        // shared socket.
        std::lock_guard<std::mutex> lock(mutex_);
        // A socket left from an earlier exchange may have gone stale, for example after the bridge
        // restarted. The first failed exchange closes it, and the second pass reconnects once
        // before giving up.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (socket_ == INVALID_SOCKET && !connect_()) return false;
            if (sendAll(&request, sizeof request) && receiveAll(&response, sizeof response)) return true;
            ::closesocket(socket_);  // a broken connection: one fresh attempt
            socket_ = INVALID_SOCKET;
        }
        return false;
    }

private:
    // WSAStartup runs only on the first successful start. Later reconnects reuse it.
    bool connect_() {
        if (!started_) {
            WSADATA data;
            if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
            started_ = true;
        }
        unsigned long port = kDefaultPort;
        // A non-numeric value parses as 0. Values above 65535 are truncated by the u_short cast
        // below.
        if (const char* text = std::getenv(kPortVariable)) port = std::strtoul(text, nullptr, 10);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (socket_ == INVALID_SOCKET) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = ::htons(static_cast<u_short>(port));
        // Always the loopback address. The bridge listens only there.
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::closesocket(socket_);
            socket_ = INVALID_SOCKET;
            return false;
        }
        return true;
    }
    // Loops because send may accept only part of the buffer. Zero or an error counts as a broken
    // connection.
    bool sendAll(const void* buffer, int size) {
        const char* at = static_cast<const char*>(buffer);
        while (size > 0) {
            const int sent = ::send(socket_, at, size, 0);
            if (sent <= 0) return false;
            at += sent;
            size -= sent;
        }
        return true;
    }
    // Loops until the fixed-size response has fully arrived. End of stream (0) or an error fails
    // the exchange.
    bool receiveAll(void* buffer, int size) {
        char* at = static_cast<char*>(buffer);
        while (size > 0) {
            const int got = ::recv(socket_, at, size, 0);
            if (got <= 0) return false;
            at += got;
            size -= got;
        }
        return true;
    }

    std::mutex mutex_;
    // Tracks whether WSAStartup has succeeded, so it runs once per process.
    bool started_ = false;
    // INVALID_SOCKET means not connected. The next call connects.
    SOCKET socket_ = INVALID_SOCKET;
};

Bridge& bridge() {
    // A function-local static is built on first use, and that construction is thread-safe.
    static Bridge instance;
    return instance;
}

// One call: the request, with its response when the result is wanted beyond the status.
struct Call {
    // Each record is over 4 KiB, so both live on the heap rather than on the caller's stack.
    std::unique_ptr<Request> in = std::make_unique<Request>();
    std::unique_ptr<Response> out = std::make_unique<Response>();

    Call(Op op, std::uint32_t handle, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0) {
        // Zeroing first sends unused args and unused data bytes as zeros.
        std::memset(in.get(), 0, sizeof(Request));
        in->op = static_cast<std::uint32_t>(op);
        in->handle = handle;
        in->arg[0] = a0;
        in->arg[1] = a1;
        in->arg[2] = a2;
    }
    bool data(const void* bytes, std::size_t length) {
        // Input larger than the request's data field is refused before anything is copied.
        if (length > kDataCapacity) return false;
        if (length > 0) std::memcpy(in->data, bytes, length);
        in->length = static_cast<std::uint32_t>(length);
        return true;
    }
    LONG run() {
        // An unreachable bridge is reported as the PC/SC "no service" result.
        if (!bridge().call(*in, *out)) return static_cast<LONG>(SCARD_E_NO_SERVICE);
        // A length beyond the data field would let later copies read past out->data, so the reply
        // is rejected as an internal error.
        if (out->length > kDataCapacity) return static_cast<LONG>(SCARD_F_INTERNAL_ERROR);
        return static_cast<LONG>(out->result);
    }
};

// Handles given out here are 32-bit bridge ids widened into ULONG_PTR. Narrowing back recovers the
// id.
std::uint32_t id(ULONG_PTR handle) { return static_cast<std::uint32_t>(handle); }

// Copies a multi-string or byte result by the PC/SC length rules: no buffer, only the length;
// too small a buffer, SCARD_E_INSUFFICIENT_BUFFER with the length needed.
LONG giveOut(const void* bytes, std::uint32_t length, void* buffer, LPDWORD capacity) {
    if (capacity == nullptr) return static_cast<LONG>(SCARD_E_INVALID_PARAMETER);
    if (*capacity == SCARD_AUTOALLOCATE) return static_cast<LONG>(SCARD_E_INVALID_PARAMETER);  // not offered
    const DWORD room = *capacity;
    *capacity = length;
    if (buffer == nullptr) return SCARD_S_SUCCESS;
    if (room < length) return static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, bytes, length);
    return SCARD_S_SUCCESS;
}

}  // namespace

extern "C" {

LONG WINAPI SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
    if (phContext == nullptr) return static_cast<LONG>(SCARD_E_INVALID_PARAMETER);
    Call call(Op::EstablishContext, 0, dwScope);
    const LONG rv = call.run();
    *phContext = rv == SCARD_S_SUCCESS ? call.out->value[0] : 0;
    return rv;
}

LONG WINAPI SCardReleaseContext(SCARDCONTEXT hContext) {
    return Call(Op::ReleaseContext, id(hContext)).run();
}

// Reader groups are ignored. The bridge always lists every reader.
LONG WINAPI SCardListReadersA(SCARDCONTEXT hContext, LPCSTR /*mszGroups*/, LPSTR mszReaders,
                              LPDWORD pcchReaders) {
    Call call(Op::ListReaders, id(hContext));
    const LONG rv = call.run();
    if (rv != SCARD_S_SUCCESS) return rv;
    return giveOut(call.out->data, call.out->length, mszReaders, pcchReaders);
}

LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT hContext, DWORD dwTimeout,
                                  LPSCARD_READERSTATEA rgReaderStates, DWORD cReaders) {
    // Each ReaderState is 176 bytes (12 + 36 + 128), so at most 23 fit in 4096 data bytes.
    if (cReaders > kMaxReaderStates || (cReaders > 0 && rgReaderStates == nullptr)) {
        return static_cast<LONG>(SCARD_E_INVALID_PARAMETER);
    }
    Call call(Op::GetStatusChange, id(hContext), dwTimeout, cReaders);
    // The reader states are packed straight into the request's data field as an array.
    auto* wire = reinterpret_cast<ReaderState*>(call.in->data);
    for (DWORD i = 0; i < cReaders; ++i) {
        const char* name = rgReaderStates[i].szReader;
        // A name must leave room for its NUL in the 128-byte field, so 127 characters is the
        // limit.
        if (name == nullptr || std::strlen(name) >= kReaderNameCapacity) {
            return static_cast<LONG>(SCARD_E_INVALID_PARAMETER);
        }
        std::strcpy(wire[i].reader, name);
        wire[i].currentState = rgReaderStates[i].dwCurrentState;
    }
    call.in->length = static_cast<std::uint32_t>(cReaders * sizeof(ReaderState));
    const LONG rv = call.run();
    // When the bridge was unreachable or replied short, out->length is 0 (the response starts
    // value-initialized). The callers' states are then left untouched and only the result is
    // returned.
    if (call.out->length < cReaders * sizeof(ReaderState)) return rv;
    const auto* back = reinterpret_cast<const ReaderState*>(call.out->data);
    for (DWORD i = 0; i < cReaders; ++i) {
        rgReaderStates[i].dwEventState = back[i].eventState;
        // Clamps the ATR length to the Windows structure's rgbAtr size, so the copy cannot overrun
        // it.
        const std::uint32_t atrLength = back[i].atrLength < sizeof rgReaderStates[i].rgbAtr
                                            ? back[i].atrLength
                                            : sizeof rgReaderStates[i].rgbAtr;
        rgReaderStates[i].cbAtr = atrLength;
        std::memcpy(rgReaderStates[i].rgbAtr, back[i].atr, atrLength);
    }
    return rv;
}

LONG WINAPI SCardConnectA(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                          DWORD dwPreferredProtocols, LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
    if (szReader == nullptr || phCard == nullptr || pdwActiveProtocol == nullptr) {
        return static_cast<LONG>(SCARD_E_INVALID_PARAMETER);
    }
    Call call(Op::Connect, id(hContext), dwShareMode, dwPreferredProtocols);
    // The name travels without its NUL; the bridge terminates it. A name too long for the data
    // field is reported as an unavailable reader.
    if (!call.data(szReader, std::strlen(szReader))) return static_cast<LONG>(SCARD_E_READER_UNAVAILABLE);
    const LONG rv = call.run();
    *phCard = rv == SCARD_S_SUCCESS ? call.out->value[0] : 0;
    if (rv == SCARD_S_SUCCESS) *pdwActiveProtocol = call.out->value[1];
    return rv;
}

LONG WINAPI SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols,
                           DWORD dwInitialization, LPDWORD pdwActiveProtocol) {
    Call call(Op::Reconnect, id(hCard), dwShareMode, dwPreferredProtocols, dwInitialization);
    const LONG rv = call.run();
    // A null protocol pointer is accepted here; the result is then simply not reported.
    if (rv == SCARD_S_SUCCESS && pdwActiveProtocol != nullptr) *pdwActiveProtocol = call.out->value[0];
    return rv;
}

LONG WINAPI SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
    return Call(Op::Disconnect, id(hCard), dwDisposition).run();
}

LONG WINAPI SCardStatusA(SCARDHANDLE hCard, LPSTR mszReaderNames, LPDWORD pcchReaderLen,
                         LPDWORD pdwState, LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
    Call call(Op::Status, id(hCard));
    const LONG rv = call.run();
    if (rv != SCARD_S_SUCCESS) return rv;
    const std::uint32_t namesLength = call.out->value[2];
    const std::uint32_t atrLength = call.out->value[3];
    // The data holds the names and then the ATR. The sum is taken in 64 bits so two large lengths
    // cannot wrap past the check.
    if (std::uint64_t{namesLength} + atrLength > call.out->length) return static_cast<LONG>(SCARD_F_INTERNAL_ERROR);
    if (pdwState != nullptr) *pdwState = call.out->value[0];
    if (pdwProtocol != nullptr) *pdwProtocol = call.out->value[1];
    LONG result = SCARD_S_SUCCESS;
    // A null length pointer skips the names entirely, as it does for the ATR.
    if (pcchReaderLen != nullptr) result = giveOut(call.out->data, namesLength, mszReaderNames, pcchReaderLen);
    if (pcbAtrLen != nullptr) {
        const LONG atrResult = giveOut(call.out->data + namesLength, atrLength, pbAtr, pcbAtrLen);
        // When both copies fail, the names' error is the one returned.
        if (result == SCARD_S_SUCCESS) result = atrResult;
    }
    return result;
}

LONG WINAPI SCardBeginTransaction(SCARDHANDLE hCard) {
    return Call(Op::BeginTransaction, id(hCard)).run();
}

LONG WINAPI SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
    return Call(Op::EndTransaction, id(hCard), dwDisposition).run();
}

LONG WINAPI SCardTransmit(SCARDHANDLE hCard, LPCSCARD_IO_REQUEST pioSendPci, LPCBYTE pbSendBuffer,
                          DWORD cbSendLength, LPSCARD_IO_REQUEST /*pioRecvPci*/, LPBYTE pbRecvBuffer,
                          LPDWORD pcbRecvLength) {
    if (pioSendPci == nullptr || pbRecvBuffer == nullptr || pcbRecvLength == nullptr ||
        (pbSendBuffer == nullptr && cbSendLength > 0)) {
        return static_cast<LONG>(SCARD_E_INVALID_PARAMETER);
    }
    // The caller's receive capacity goes to the bridge so it can bound the response.
    Call call(Op::Transmit, id(hCard), pioSendPci->dwProtocol, *pcbRecvLength);
    if (!call.data(pbSendBuffer, cbSendLength)) return static_cast<LONG>(SCARD_E_INVALID_PARAMETER);
    const LONG rv = call.run();
    if (rv != SCARD_S_SUCCESS) return rv;
    // A response bigger than the caller's buffer copies nothing and leaves *pcbRecvLength
    // unchanged.
    if (call.out->length > *pcbRecvLength) return static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER);
    std::memcpy(pbRecvBuffer, call.out->data, call.out->length);
    *pcbRecvLength = call.out->length;
    return rv;
}

// The card types of this prefix's registry (HKLM\...\Calais\SmartCards) whose ATR matches,
// as UTF-16 names. The listing gives them in UTF-8.
LONG WINAPI SCardListCardsW(SCARDCONTEXT /*hContext*/, LPCBYTE pbAtr, LPCGUID rgquidInterfaces,
                            DWORD cguidInterfaceCount, LPWSTR mszCards, LPDWORD pcchCards) {
    // Interface filters and auto-allocated buffers are refused.
    if (pcchCards == nullptr || rgquidInterfaces != nullptr || cguidInterfaceCount != 0 ||
        *pcchCards == SCARD_AUTOALLOCATE) {
        return static_cast<LONG>(SCARD_E_INVALID_PARAMETER);
    }
    std::uint32_t length = 0;
    // The first call has no buffer and only yields the length, which sizes the UTF-8 string filled
    // by the second call.
    ResultCode result = platform::listCardsByAtr(nullptr, pbAtr, nullptr, &length);
    if (result != scard::S_SUCCESS) return static_cast<LONG>(result);
    std::string utf8(length, '\0');
    result = platform::listCardsByAtr(nullptr, pbAtr, utf8.data(), &length);
    if (result != scard::S_SUCCESS) return static_cast<LONG>(result);
    // With no output buffer, this call only counts the UTF-16 units. A multi-string's NULs are
    // counted because length covers them.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(length),
                                            nullptr, 0);
    if (units <= 0) return static_cast<LONG>(SCARD_F_INTERNAL_ERROR);
    const DWORD needed = static_cast<DWORD>(units);
    // Too small a buffer reports the needed count and copies nothing. A null buffer falls through
    // to a pure size query.
    if (mszCards != nullptr && *pcchCards < needed) {
        *pcchCards = needed;
        return static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER);
    }
    if (mszCards != nullptr) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(length), mszCards, units);
    }
    *pcchCards = needed;
    return SCARD_S_SUCCESS;
}

// The same in the ANSI code page, as Windows gives it: a character the code page lacks
// becomes its default character.
LONG WINAPI SCardListCardsA(SCARDCONTEXT hContext, LPCBYTE pbAtr, LPCGUID rgquidInterfaces,
                            DWORD cguidInterfaceCount, LPSTR mszCards, LPDWORD pcchCards) {
    if (pcchCards == nullptr) return static_cast<LONG>(SCARD_E_INVALID_PARAMETER);
    DWORD units = 0;
    // Sizes the wide string by a query with no buffer, then fetches the names into it.
    LONG rv = SCardListCardsW(hContext, pbAtr, rgquidInterfaces, cguidInterfaceCount, nullptr,
                              &units);
    if (rv != SCARD_S_SUCCESS) return rv;
    std::wstring wide(units, L'\0');
    rv = SCardListCardsW(hContext, pbAtr, rgquidInterfaces, cguidInterfaceCount, wide.data(),
                         &units);
    if (rv != SCARD_S_SUCCESS) return rv;
    // A character the ANSI code page lacks becomes the code page's default character, so the byte
    // count can differ from units.
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(units),
                                            nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return static_cast<LONG>(SCARD_F_INTERNAL_ERROR);
    const DWORD needed = static_cast<DWORD>(bytes);
    // Follows the same length rules as the wide version: report the size when the buffer is too
    // small, copy only when a buffer is given.
    if (mszCards != nullptr && *pcchCards < needed) {
        *pcchCards = needed;
        return static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER);
    }
    if (mszCards != nullptr) {
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(units), mszCards, bytes,
                              nullptr, nullptr);
    }
    *pcchCards = needed;
    return SCARD_S_SUCCESS;
}

}  // extern "C"
