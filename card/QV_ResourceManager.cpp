#include "QV_ResourceManager.h"

#include <cstdlib>
#include <cstring>

QV_ResourceManager::~QV_ResourceManager() { clear(); }

void QV_ResourceManager::clear() noexcept {
    readerCount = 0;
    std::free(readerStates);
    readerStates = nullptr;
    std::free(readerNames);
    readerNames = nullptr;
}

ResultCode QV_ResourceManager::listReaders() noexcept {
    clear();
    SCARDCONTEXT context = 0;
    ResultCode code = toResultCode(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context));
    if (code != scard::S_SUCCESS) return code;

    DWORD length = 0;
    code = toResultCode(SCardListReadersA(context, nullptr, nullptr, &length));
    if (code == scard::S_SUCCESS) {
        // Two spare NULs after the service's list: the walk below always finds its end.
        readerNames = static_cast<char*>(std::calloc(static_cast<std::size_t>(length) + 2, 1));
        if (readerNames == nullptr) {
            code = scard::E_NO_MEMORY;
        } else {
            code = toResultCode(SCardListReadersA(context, nullptr, readerNames, &length));
        }
    }
    (void)SCardReleaseContext(context);

    if (code == scard::S_SUCCESS) {
        for (const char* name = readerNames; *name != '\0'; name += std::strlen(name) + 1) {
            ++readerCount;
        }
        code = allocReaderStates();
    }
    if (code != scard::S_SUCCESS) {
        clear();
        return code;
    }
    const char* name = readerNames;
    for (std::uint32_t i = 0; i < readerCount; ++i) {
        readerStates[i].szReader = name;
        name += std::strlen(name) + 1;
    }
    return scard::S_SUCCESS;
}

ResultCode QV_ResourceManager::allocReaderStates() noexcept {
    std::free(readerStates);
    readerStates = nullptr;
    if (readerCount == 0) return scard::S_SUCCESS;
    // calloc refuses a count whose size overflows.
    readerStates = static_cast<SCARD_READERSTATEA*>(std::calloc(readerCount, sizeof(SCARD_READERSTATEA)));
    return readerStates != nullptr ? scard::S_SUCCESS : scard::E_NO_MEMORY;
}

ResultCode checkCardInReader(const char* reader) noexcept {
    if (reader == nullptr) return scard::E_INVALID_PARAMETER;
    SCARDCONTEXT context = 0;
    const ResultCode established =
        toResultCode(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context));
    if (established != scard::S_SUCCESS) return established;

    SCARD_READERSTATEA state{};
    state.szReader = reader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const ResultCode result = toResultCode(SCardGetStatusChangeA(context, 0, &state, 1));
    (void)SCardReleaseContext(context);
    if (result != scard::S_SUCCESS) return result;

    if ((state.dwEventState & SCARD_STATE_PRESENT) == 0 || (state.dwEventState & SCARD_STATE_MUTE) != 0) {
        return scard::E_NO_SMARTCARD;
    }
    return scard::S_SUCCESS;
}
