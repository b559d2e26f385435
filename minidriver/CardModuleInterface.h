#pragma once
// The card-module interface as the tool and a card module meet over it: the exported entry
// CardAcquireContext and the version 7 context record, into which the entry writes the
// module's function table. Only the calls the tool makes have full signatures; every other
// table slot is an opaque pointer that keeps the layout.
//
// The layout is the published one and is pinned below: a module built by anyone from the
// published interface must find every field where this record has it.

#include <cstddef>
#include <cstdint>

#include "Pcsc.h"

#if defined(_WIN32)
#define CM_API WINAPI
#else
#define CM_API
#endif

// The interface's DWORD is 32 bits on every platform. pcsc-lite's own DWORD is unsigned long
// (64 bits on 64-bit Linux), so the record uses a type of its own.
using CM_DWORD = std::uint32_t;

// The interface's wide character: UTF-16 in both cases.
#if defined(_WIN32)
using CM_WCHAR = wchar_t;
#else
using CM_WCHAR = char16_t;
#endif

// Name of the module's only export that the tool looks up.
inline constexpr char kCardAcquireContextExport[] = "CardAcquireContext";
// The record version the tool fills in.
inline constexpr CM_DWORD kCardDataVersion = 7;
// pfnCardUnblockPin flag: the authentication data is the response to the card's challenge.
inline constexpr CM_DWORD CARD_AUTHENTICATE_PIN_CHALLENGE_RESPONSE = 1;
// The user whose PIN is unblocked.
#if defined(_WIN32)
inline constexpr CM_WCHAR kCardUserUser[] = L"user";
#else
inline constexpr CM_WCHAR kCardUserUser[] = u"user";
#endif

struct CARD_DATA;

extern "C" {
// Callbacks the tool offers to the module.
typedef void*(CM_API* PFN_CSP_ALLOC)(std::size_t size);
typedef void*(CM_API* PFN_CSP_REALLOC)(void* block, std::size_t size);
typedef void(CM_API* PFN_CSP_FREE)(void* block);
// The tool offers no padding and no key agreement: both slots hold a refusal.
typedef CM_DWORD(CM_API* PFN_CSP_PAD_DATA)(void* signingInfo, CM_DWORD maxWidth,
                                           CM_DWORD* paddedLength, std::uint8_t** padded);
typedef CM_DWORD(CM_API* PFN_CSP_GET_DH_AGREEMENT)(CARD_DATA* cardData, void* agreement,
                                                   std::uint8_t* agreementIndex, CM_DWORD flags);

// Module entry points the tool calls. Each returns 0 or a PC/SC result code.
typedef CM_DWORD(CM_API* PFN_CARD_ACQUIRE_CONTEXT)(CARD_DATA* cardData, CM_DWORD flags);
typedef CM_DWORD(CM_API* PFN_CARD_DELETE_CONTEXT)(CARD_DATA* cardData);
// On entry *challenge is null and *challengeLength 8; on success *challenge is a block from
// pfnCspAlloc that the caller frees with pfnCspFree.
typedef CM_DWORD(CM_API* PFN_CARD_GET_CHALLENGE)(CARD_DATA* cardData, std::uint8_t** challenge,
                                                 CM_DWORD* challengeLength);
typedef CM_DWORD(CM_API* PFN_CARD_UNBLOCK_PIN)(CARD_DATA* cardData, const CM_WCHAR* userId,
                                               const std::uint8_t* authData,
                                               CM_DWORD authDataLength,
                                               const std::uint8_t* newPin, CM_DWORD newPinLength,
                                               CM_DWORD retryCount, CM_DWORD flags);
}

// The version 7 context record. All 63 fields in the published order.
struct CARD_DATA {
    CM_DWORD dwVersion;                      // 1
    std::uint8_t* pbAtr;                     // 2
    CM_DWORD cbAtr;                          // 3
    CM_WCHAR* pwszCardName;                  // 4
    PFN_CSP_ALLOC pfnCspAlloc;               // 5
    PFN_CSP_REALLOC pfnCspReAlloc;           // 6
    PFN_CSP_FREE pfnCspFree;                 // 7
    void* pfnCspCacheAddFile;                // 8
    void* pfnCspCacheLookupFile;             // 9
    void* pfnCspCacheDeleteFile;             // 10
    void* pvCacheContext;                    // 11
    PFN_CSP_PAD_DATA pfnCspPadData;          // 12
    SCARDCONTEXT hSCardCtx;                  // 13
    SCARDHANDLE hScard;                      // 14
    void* pvVendorSpecific;                  // 15
    PFN_CARD_DELETE_CONTEXT pfnCardDeleteContext;  // 16
    void* pfnCardQueryCapabilities;          // 17
    void* pfnCardDeleteContainer;            // 18
    void* pfnCardCreateContainer;            // 19
    void* pfnCardGetContainerInfo;           // 20
    void* pfnCardAuthenticatePin;            // 21
    PFN_CARD_GET_CHALLENGE pfnCardGetChallenge;  // 22
    void* pfnCardAuthenticateChallenge;      // 23
    PFN_CARD_UNBLOCK_PIN pfnCardUnblockPin;  // 24
    void* pfnCardChangeAuthenticator;        // 25
    void* pfnCardDeauthenticate;             // 26
    void* pfnCardCreateDirectory;            // 27
    void* pfnCardDeleteDirectory;            // 28
    void* pvUnused3;                         // 29
    void* pvUnused4;                         // 30
    void* pfnCardCreateFile;                 // 31
    void* pfnCardReadFile;                   // 32
    void* pfnCardWriteFile;                  // 33
    void* pfnCardDeleteFile;                 // 34
    void* pfnCardEnumFiles;                  // 35
    void* pfnCardGetFileInfo;                // 36
    void* pfnCardQueryFreeSpace;             // 37
    void* pfnCardQueryKeySizes;              // 38
    void* pfnCardSignData;                   // 39
    void* pfnCardRSADecrypt;                 // 40
    void* pfnCardConstructDHAgreement;       // 41
    void* pfnCardDeriveKey;                  // 42
    void* pfnCardDestroyDHAgreement;         // 43
    PFN_CSP_GET_DH_AGREEMENT pfnCspGetDHAgreement;  // 44
    void* pfnCardGetChallengeEx;             // 45
    void* pfnCardAuthenticateEx;             // 46
    void* pfnCardChangeAuthenticatorEx;      // 47
    void* pfnCardDeauthenticateEx;           // 48
    void* pfnCardGetContainerProperty;       // 49
    void* pfnCardSetContainerProperty;       // 50
    void* pfnCardGetProperty;                // 51
    void* pfnCardSetProperty;                // 52
    void* pfnCspUnpadData;                   // 53
    void* pfnMDImportSessionKey;             // 54
    void* pfnMDEncryptData;                  // 55
    void* pfnCardImportSessionKey;           // 56
    void* pfnCardGetSharedKeyHandle;         // 57
    void* pfnCardGetAlgorithmProperty;       // 58
    void* pfnCardGetKeyProperty;             // 59
    void* pfnCardSetKeyProperty;             // 60
    void* pfnCardDestroyKey;                 // 61
    void* pfnCardProcessEncryptedData;       // 62
    void* pfnCardCreateContainerEx;          // 63
};

// Layout. Every field but the two DWORDs is pointer-sized (the PC/SC handles are too: 64 bits
// on 64-bit Linux and Windows), and each DWORD is padded to the next pointer, so field n
// (counted from 1) starts at (n - 1) pointer widths and the record is 63 pointers long.
namespace card_data_layout {
inline constexpr std::size_t kSlot = sizeof(void*);
constexpr std::size_t fieldOffset(std::size_t field) { return (field - 1) * kSlot; }
}  // namespace card_data_layout

static_assert(sizeof(CM_DWORD) == 4, "DWORD is 32 bits");
static_assert(sizeof(SCARDCONTEXT) == sizeof(void*) && sizeof(SCARDHANDLE) == sizeof(void*),
              "PC/SC handles are pointer-sized");
static_assert(offsetof(CARD_DATA, dwVersion) == card_data_layout::fieldOffset(1));
static_assert(offsetof(CARD_DATA, pbAtr) == card_data_layout::fieldOffset(2));
static_assert(offsetof(CARD_DATA, cbAtr) == card_data_layout::fieldOffset(3));
static_assert(offsetof(CARD_DATA, pwszCardName) == card_data_layout::fieldOffset(4));
static_assert(offsetof(CARD_DATA, pfnCspAlloc) == card_data_layout::fieldOffset(5));
static_assert(offsetof(CARD_DATA, pfnCspPadData) == card_data_layout::fieldOffset(12));
static_assert(offsetof(CARD_DATA, hSCardCtx) == card_data_layout::fieldOffset(13));
static_assert(offsetof(CARD_DATA, hScard) == card_data_layout::fieldOffset(14));
static_assert(offsetof(CARD_DATA, pfnCardDeleteContext) == card_data_layout::fieldOffset(16));
static_assert(offsetof(CARD_DATA, pfnCardGetChallenge) == card_data_layout::fieldOffset(22));
static_assert(offsetof(CARD_DATA, pfnCardUnblockPin) == card_data_layout::fieldOffset(24));
static_assert(offsetof(CARD_DATA, pfnCspGetDHAgreement) == card_data_layout::fieldOffset(44));
static_assert(offsetof(CARD_DATA, pfnCardCreateContainerEx) == card_data_layout::fieldOffset(63));
static_assert(sizeof(CARD_DATA) == 63 * card_data_layout::kSlot);
#if defined(__x86_64__) || defined(__aarch64__) || defined(_WIN64)
// The 64-bit figures written out, as a module author would check them.
static_assert(offsetof(CARD_DATA, pbAtr) == 8 && offsetof(CARD_DATA, cbAtr) == 16);
static_assert(offsetof(CARD_DATA, hSCardCtx) == 96 && offsetof(CARD_DATA, hScard) == 104);
static_assert(offsetof(CARD_DATA, pfnCardCreateContainerEx) == 496);
static_assert(sizeof(CARD_DATA) == 504);
#endif
