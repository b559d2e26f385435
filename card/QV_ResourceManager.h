#pragma once
// The PC/SC service's reader list, and the test whether a reader holds a card that answers.
// Neither throws: both return PC/SC result codes. Each call opens a PC/SC context of its own
// and releases it before returning.

#include <cstdint>

#include "Pcsc.h"

class QV_ResourceManager {
public:
    QV_ResourceManager() = default;
    QV_ResourceManager(const QV_ResourceManager&) = delete;
    QV_ResourceManager& operator=(const QV_ResourceManager&) = delete;
    virtual ~QV_ResourceManager();

    // Lists the readers, in the service's order, into readerNames, readerCount and
    // readerStates (one zeroed record per reader naming it). Returns 0;
    // E_NO_READERS_AVAILABLE (pcsc-lite's answer when there is none); E_NO_MEMORY; or the
    // service's result. After a failure the object is empty.
    ResultCode listReaders() noexcept;
    // Replaces readerStates with readerCount zeroed records. 0 or E_NO_MEMORY.
    ResultCode allocReaderStates() noexcept;

    // Read directly by the workflow (readerCount and readerStates[i].szReader).
    SCARD_READERSTATEA* readerStates = nullptr;
    char* readerNames = nullptr;  // NUL-terminated names, the list ended by an empty name
    std::uint32_t readerCount = 0;

private:
    void clear() noexcept;
};

// Whether `reader` holds a card that answers: 0; E_NO_SMARTCARD when it holds none or a mute
// one; E_INVALID_PARAMETER without a reader; otherwise the service's result (an unknown
// reader, for one). Never waits: the status query has a timeout of 0 ms.
ResultCode checkCardInReader(const char* reader) noexcept;
