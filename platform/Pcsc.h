#pragma once
// The PC/SC API as the card layer uses it, the same on both platforms: pcsc-lite has no
// A-suffixed names (its strings are 8-bit already) and no SCardListCards, whose Linux
// stand-in reads the smart card database (CardListing.h).

#if defined(_WIN32)
#include <windows.h>
#include <winscard.h>
#else
#include <winscard.h>
#include <wintypes.h>

#define SCardConnectA SCardConnect
#define SCardStatusA SCardStatus
#define SCardListReadersA SCardListReaders
#define SCardGetStatusChangeA SCardGetStatusChange
using SCARD_READERSTATEA = SCARD_READERSTATE;
#endif

#include "ResultCodes.h"

// A PC/SC result as the tool's 32-bit result code. pcsc-lite's LONG is 64 bits wide on
// 64-bit Linux, but every value it returns lies in the 32-bit result space.
inline ResultCode toResultCode(LONG result) { return static_cast<ResultCode>(result); }
