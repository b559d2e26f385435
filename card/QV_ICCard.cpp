#include "QV_ICCard.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "PcscCall.h"
#include "TextConversion.h"

using pcsccall::checkedCall;
using pcsccall::pcscCall;

namespace {
// The card listing reads the ATR by its own structure, up to the largest ATR; it is handed
// a copy in a block larger than that, so an ATR whose bytes announce more than the 33 kept
// can never make it read past the object.
constexpr std::size_t kListingAtrBlock = 36;
static_assert(kListingAtrBlock > platform::kMaxAtrBytes);
constexpr std::uint32_t kReaderNameCapacity = 256;
}  // namespace

QV_ICCard::QV_ICCard(QV_ICCard&& other) noexcept { *this = std::move(other); }

QV_ICCard& QV_ICCard::operator=(QV_ICCard&& other) noexcept {
    if (this == &other) return *this;
    release();
    hContext_ = std::exchange(other.hContext_, 0);
    hCard_ = std::exchange(other.hCard_, 0);
    readerName_.swap(other.readerName_);
    other.readerName_.clear();
    std::memcpy(atr_, other.atr_, sizeof atr_);
    std::memset(other.atr_, 0, sizeof other.atr_);
    atrLen_ = std::exchange(other.atrLen_, 0);
    cardName_ = std::exchange(other.cardName_, nullptr);
    cardNameW_ = std::exchange(other.cardNameW_, nullptr);
    protocol_ = std::exchange(other.protocol_, 0);
    inTransaction_ = std::exchange(other.inTransaction_, false);
    return *this;
}

QV_ICCard::~QV_ICCard() { release(); }

void QV_ICCard::connect(const char* reader) {
    static constexpr char kOperation[] = "QV_ICCard::connect";
    if (hCard_ != 0) release();
    try {
        if (reader == nullptr) throw QV_RVException(kOperation, scard::E_INVALID_PARAMETER);
        // Handles are kept only once the service has given them: a failed call may leave
        // anything in its out-parameter.
        SCARDCONTEXT context = 0;
        checkedCall(kOperation, SCardEstablishContext, DWORD{SCARD_SCOPE_USER}, nullptr, nullptr,
                    &context);
        hContext_ = context;
        SCARDHANDLE card = 0;
        DWORD activeProtocol = 0;  // not kept: protocol comes from the status query
        checkedCall(kOperation, SCardConnectA, hContext_, reader, DWORD{SCARD_SHARE_SHARED},
                    DWORD{SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1}, &card, &activeProtocol);
        hCard_ = card;
        readerName_ = reader;
        getStatus();
        getCardName();
    } catch (...) {
        release();
        throw;
    }
}

void QV_ICCard::getStatus() {
    scBeginTransaction();

    atrLen_ = platform::kMaxAtrBytes;
    char names[kReaderNameCapacity] = {};
    DWORD namesLength = kReaderNameCapacity;
    DWORD state = 0;
    DWORD activeProtocol = 0;
    DWORD length = platform::kMaxAtrBytes;
    try {
        checkedCall("QV_ICCard::getStatus", SCardStatusA, hCard_, names, &namesLength, &state,
                    &activeProtocol, atr_, &length);
    } catch (...) {
        // pcsc-lite reports the length it needed when the ATR does not fit; keep nothing of
        // a failed query so that atrLen never exceeds the bytes held.
        std::memset(atr_, 0, sizeof atr_);
        atrLen_ = 0;
        endTransaction(false);
        throw;
    }
    atrLen_ = static_cast<std::uint32_t>(length < platform::kMaxAtrBytes ? length
                                                                          : platform::kMaxAtrBytes);
    protocol_ = static_cast<std::uint32_t>(activeProtocol);
    scEndTransaction(true);
}

void QV_ICCard::getCardName() {
    static constexpr char kOperation[] = "QV_ICCard::getCardName";
    freeNames();
    std::uint8_t listingAtr[kListingAtrBlock] = {};
    std::memcpy(listingAtr, atr_,
                atrLen_ <= platform::kMaxAtrBytes ? atrLen_ : platform::kMaxAtrBytes);

    try {
        DWORD length = 0;
        checkedCall(kOperation, SCardListCardsA, hContext_, listingAtr, nullptr, DWORD{0}, nullptr,
                    &length);
        // Two spare NULs after the service's list: whatever it wrote, the first name ends
        // inside the block.
        cardName_ = static_cast<char*>(std::calloc(static_cast<std::size_t>(length) + 2, 1));
        if (cardName_ == nullptr) throw QV_RVException(kOperation, scard::E_NO_MEMORY);
        checkedCall(kOperation, SCardListCardsA, hContext_, listingAtr, nullptr, DWORD{0},
                    cardName_, &length);
        if (length <= 2) throw QV_RVException(kOperation, scard::E_UNKNOWN_CARD);
        pcsccall::throwOnFailure(kOperation, toWide(cardName_, &cardNameW_));
    } catch (...) {
        freeNames();
        throw;
    }
}

void QV_ICCard::setCardName(const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    // The copy is made before the old names go, so a name taken from cardName itself works.
    const std::size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::calloc(length + 1, 1));
    ResultCode code = scard::E_NO_MEMORY;
    char16_t* wide = nullptr;
    if (copy != nullptr) {
        std::memcpy(copy, name, length);
        code = toWide(copy, &wide);
    }
    freeNames();
    if (code != scard::S_SUCCESS) {
        std::free(copy);
        throw QV_RVException("QV_ICCard::setCardName", code);
    }
    cardName_ = copy;
    cardNameW_ = wide;
}

void QV_ICCard::setCardNameW(const char16_t* name) {
    if (name == nullptr || name[0] == u'\0') return;
    static constexpr char kOperation[] = "QV_ICCard::setCardName";
    std::size_t units = 0;
    while (name[units] != u'\0') ++units;
    char* narrow = nullptr;
    char16_t* wide = static_cast<char16_t*>(std::calloc(units + 1, sizeof(char16_t)));
    ResultCode code = scard::E_NO_MEMORY;
    if (wide != nullptr) {
        std::memcpy(wide, name, units * sizeof(char16_t));
        try {
            std::string text;
            code = platform::wideToNarrow(wide, text) ? scard::S_SUCCESS : scard::F_INTERNAL_ERROR;
            if (code == scard::S_SUCCESS) {
                narrow = static_cast<char*>(std::calloc(text.size() + 1, 1));
                if (narrow == nullptr) {
                    code = scard::E_NO_MEMORY;
                } else {
                    std::memcpy(narrow, text.data(), text.size());
                }
            }
        } catch (const std::bad_alloc&) {
            code = scard::E_NO_MEMORY;
        }
    }
    freeNames();
    if (code != scard::S_SUCCESS) {
        std::free(wide);
        std::free(narrow);
        throw QV_RVException(kOperation, code);
    }
    cardName_ = narrow;
    cardNameW_ = wide;
}

ResultCode QV_ICCard::toWide(const char* text, char16_t** result) noexcept {
    if (result == nullptr || text == nullptr) return scard::F_INTERNAL_ERROR;
    try {
        std::u16string wide;
        if (!platform::narrowToWide(text, wide)) return scard::F_INTERNAL_ERROR;
        auto* block = static_cast<char16_t*>(std::calloc(wide.size() + 1, sizeof(char16_t)));
        if (block == nullptr) return scard::E_NO_MEMORY;
        std::memcpy(block, wide.data(), wide.size() * sizeof(char16_t));
        *result = block;
        return scard::S_SUCCESS;
    } catch (const std::bad_alloc&) {
        return scard::E_NO_MEMORY;
    } catch (...) {
        return scard::F_INTERNAL_ERROR;
    }
}

void QV_ICCard::release() noexcept {
    // Nothing can be done about a failed disconnect or release: the handles are given up
    // either way.
    if (hCard_ != 0) {
        (void)pcscCall(SCardDisconnect, hCard_, DWORD{SCARD_LEAVE_CARD});
        hCard_ = 0;
    }
    if (hContext_ != 0) {
        (void)pcscCall(SCardReleaseContext, hContext_);
        hContext_ = 0;
    }
    freeNames();
    readerName_.clear();
    std::memset(atr_, 0, sizeof atr_);
    atrLen_ = 0;
    protocol_ = 0;
    inTransaction_ = false;
}

void QV_ICCard::freeNames() noexcept {
    std::free(cardName_);
    cardName_ = nullptr;
    std::free(cardNameW_);
    cardNameW_ = nullptr;
}
