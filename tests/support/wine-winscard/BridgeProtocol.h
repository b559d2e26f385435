#pragma once
// The records the test winscard.dll (under Wine) and the bridge (on Linux, over pcsc-lite)
// exchange on a local TCP connection: one fixed-size request, one fixed-size response, in
// the byte order of the machine both run on. Every handle crossing the connection is a
// 32-bit id the bridge hands out; every result is the 32-bit PC/SC result.

#include <cstdint>

namespace winscard_bridge {

// Port on 127.0.0.1; the environment variable overrides it on both sides.
inline constexpr std::uint16_t kDefaultPort = 47113;
inline constexpr const char* kPortVariable = "OSKERIN_WINSCARD_BRIDGE_PORT";

inline constexpr std::uint32_t kDataCapacity = 4096;

enum class Op : std::uint32_t {
    EstablishContext = 1,  // arg0 scope                      -> value0 context id
    ReleaseContext,        // handle context
    ListReaders,           // handle context                  -> data: the multi-string
    GetStatusChange,       // handle context, arg0 timeout, arg1 count, data: ReaderState[count]
                           //                                 -> data: ReaderState[count]
    Connect,               // handle context, arg0 share, arg1 protocols, data: reader name
                           //                                 -> value0 card id, value1 protocol
    Reconnect,             // handle card, arg0 share, arg1 protocols, arg2 initialization
                           //                                 -> value0 protocol
    Disconnect,            // handle card, arg0 disposition
    Status,                // handle card -> value0 state (Windows' numbering), value1 protocol,
                           //   value2 names length, value3 ATR length; data: names, then ATR
    BeginTransaction,      // handle card
    EndTransaction,        // handle card, arg0 disposition
    Transmit,              // handle card, arg0 protocol, arg1 receive capacity, data: command
                           //                                 -> data: response
};

struct Request {
    std::uint32_t op;
    std::uint32_t handle;
    std::uint32_t arg[3];
    std::uint32_t length;  // bytes of data used
    std::uint8_t data[kDataCapacity];
};

struct Response {
    std::uint32_t result;
    std::uint32_t value[4];
    std::uint32_t length;  // bytes of data used
    std::uint8_t data[kDataCapacity];
};

// One reader of GetStatusChange.
inline constexpr std::uint32_t kReaderNameCapacity = 128;
inline constexpr std::uint32_t kAtrCapacity = 36;
struct ReaderState {
    std::uint32_t currentState;
    std::uint32_t eventState;
    std::uint32_t atrLength;
    std::uint8_t atr[kAtrCapacity];
    char reader[kReaderNameCapacity];  // NUL-terminated
};
inline constexpr std::uint32_t kMaxReaderStates = kDataCapacity / sizeof(ReaderState);

}  // namespace winscard_bridge
