#pragma once
// The PC/SC API as the card layer uses it, the same on both platforms: pcsc-lite has no
// A-suffixed names (its strings are 8-bit already) and no SCardListCards, whose Linux
// stand-in reads the smart card database (CardListing.h).
//
// Widths: on 64-bit Linux pcsc-lite's LONG, DWORD, SCARDCONTEXT and SCARDHANDLE are 64 bits
// wide. Handles are kept in the service's own types; every result is turned into the tool's
// 32-bit ResultCode with toResultCode where the call returns, and DWORD in/out values go
// through DWORD locals, never through pointers to 32-bit fields.

#include "AtrSize.h"

#if defined(_WIN32)
#include <windows.h>
#include <winscard.h>
// pcsc-lite's name for the largest ATR (SCARD_ATR_LENGTH on Windows).
#define MAX_ATR_SIZE platform::kMaxAtrBytes
#else
#include <winscard.h>
#include <wintypes.h>

#define SCardConnectA SCardConnect
#define SCardStatusA SCardStatus
#define SCardListReadersA SCardListReaders
#define SCardGetStatusChangeA SCardGetStatusChange
using SCARD_READERSTATEA = SCARD_READERSTATE;

// Windows' interface filter of SCardListCardsA, never used here.
typedef const void* LPCGUID;

extern "C" {
// Windows' SCardListCardsA over the smart card database at the configured root
// (platform::listCardsByAtr, CardListing.h): the names of the card types registered for the
// ATR at `pbAtr` (which must be readable for MAX_ATR_SIZE bytes; its length is taken from
// its own structure), as NUL-terminated strings ended by an empty one. `mszCards` null: only
// the length in characters is stored in `*pcchCards`. Interface filters are not supported
// (`rgguidInterfaces` must be null). Results: 0; SCARD_E_INVALID_PARAMETER;
// SCARD_E_INSUFFICIENT_BUFFER (`*pcchCards` then holds the length needed);
// SCARD_E_INVALID_ATR when the ATR's structure runs past MAX_ATR_SIZE bytes.
LONG SCardListCardsA(SCARDCONTEXT hContext, LPCBYTE pbAtr, LPCGUID rgguidInterfaces,
                     DWORD cguidInterfaceCount, LPSTR mszCards, LPDWORD pcchCards);
}
#endif

#include "ResultCodes.h"

static_assert(MAX_ATR_SIZE == platform::kMaxAtrBytes, "the service's largest ATR is ours");

// A PC/SC result as the tool's 32-bit result code. pcsc-lite's LONG is 64 bits wide on
// 64-bit Linux, but every value it returns lies in the 32-bit result space.
inline ResultCode toResultCode(LONG result) { return static_cast<ResultCode>(result); }
