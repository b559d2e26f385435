#pragma once
// Result codes of the PC/SC result space, as every layer of the tool uses them.
// They are plain 32-bit values on every platform: pcsc-lite's LONG is 64 bits wide on 64-bit
// Linux, and its macros are converted to these values where a PC/SC call returns.

#include <cstdint>

#if defined(_WIN32)
// winerror.h has an HRESULT macro named E_UNEXPECTED, which would replace the constant below.
// Included here first, its include guard keeps the macro from coming back.
#include <winerror.h>
#undef E_UNEXPECTED
#endif

using ResultCode = std::uint32_t;

namespace scard {
inline constexpr ResultCode S_SUCCESS = 0x00000000;
inline constexpr ResultCode F_INTERNAL_ERROR = 0x80100001;
inline constexpr ResultCode E_INVALID_HANDLE = 0x80100003;
inline constexpr ResultCode E_INVALID_PARAMETER = 0x80100004;
inline constexpr ResultCode E_NO_MEMORY = 0x80100006;
inline constexpr ResultCode E_INSUFFICIENT_BUFFER = 0x80100008;
inline constexpr ResultCode E_UNKNOWN_READER = 0x80100009;
inline constexpr ResultCode E_NO_SMARTCARD = 0x8010000C;
inline constexpr ResultCode E_UNKNOWN_CARD = 0x8010000D;
inline constexpr ResultCode E_PROTO_MISMATCH = 0x8010000F;
inline constexpr ResultCode E_INVALID_VALUE = 0x80100011;
inline constexpr ResultCode E_INVALID_ATR = 0x80100015;
inline constexpr ResultCode E_NOT_TRANSACTED = 0x80100016;
inline constexpr ResultCode E_NO_SERVICE = 0x8010001D;
inline constexpr ResultCode E_UNEXPECTED = 0x8010001F;
inline constexpr ResultCode E_NO_READERS_AVAILABLE = 0x8010002E;
inline constexpr ResultCode W_RESET_CARD = 0x80100068;
inline constexpr ResultCode W_REMOVED_CARD = 0x80100069;
inline constexpr ResultCode W_WRONG_CHV = 0x8010006B;
inline constexpr ResultCode W_CHV_BLOCKED = 0x8010006C;
}  // namespace scard
