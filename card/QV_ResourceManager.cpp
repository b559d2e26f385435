/*
 * Builds the PC/SC reader list and tests one reader for a card. listReaders clears the object,
 * asks the service twice (first for the list's size, then for the list itself), counts the names,
 * then allocates one state record per name. It points each record's szReader into readerNames, so
 * the records borrow that block, and clear frees both together. checkCardInReader stands apart and
 * keeps no state.
 */
#include "QV_ResourceManager.h"

#include <cstdlib>
#include <cstring>

#include "PcscCall.h"

using pcsccall::pcscCall;

QV_ResourceManager::~QV_ResourceManager() { clear(); }

void QV_ResourceManager::clear() noexcept {
    readerCount = 0;
    std::free(readerStates);
    readerStates = nullptr;
    std::free(readerNames);
    readerNames = nullptr;
}

// Clearing first means a failure at any later step leaves the object empty rather than holding a
// previous list.
ResultCode QV_ResourceManager::listReaders() noexcept {
    clear();
    ResultCode code = scard::S_SUCCESS;
    {
        // Released as soon as the names are in: counting them needs no service.
        pcsccall::ScopedContext context;
        code = context.establish();
        if (code != scard::S_SUCCESS) return code;

        DWORD length = 0;
        // With a null buffer the service only reports, in length, how many bytes the list needs.
        code = pcscCall(SCardListReadersA, context.get(), nullptr, nullptr, &length);
        if (code == scard::S_SUCCESS) {
            // Two spare NULs after the service's list: the walk below always finds its end.
            readerNames = static_cast<char*>(std::calloc(static_cast<std::size_t>(length) + 2, 1));
            if (readerNames == nullptr) {
                code = scard::E_NO_MEMORY;
            } else {
                code = pcscCall(SCardListReadersA, context.get(), nullptr, readerNames, &length);
            }
        }
    }

    if (code == scard::S_SUCCESS) {
        // Each step skips one name and its NUL, so "A\0BC\0\0" gives a readerCount of 2.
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
    // Runs zero times when readerCount is 0, in which case readerStates stays null.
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
    SCARD_READERSTATEA state{};
    state.szReader = reader;
    // SCARD_STATE_UNAWARE makes the service report the reader's current state in dwEventState
    // instead of waiting for a change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    {
        pcsccall::ScopedContext context;
        const ResultCode established = context.establish();
        if (established != scard::S_SUCCESS) return established;
        // A timeout of 0: the service answers with the state it knows, without waiting.
        const ResultCode result =
            pcscCall(SCardGetStatusChangeA, context.get(), DWORD{0}, &state, DWORD{1});
        if (result != scard::S_SUCCESS) return result;
    }
    // A card that is present but mute counts as no card.
    if ((state.dwEventState & SCARD_STATE_PRESENT) == 0 || (state.dwEventState & SCARD_STATE_MUTE) != 0) {
        return scard::E_NO_SMARTCARD;
    }
    return scard::S_SUCCESS;
}
