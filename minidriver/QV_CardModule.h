#pragma once
// One card-module context on the connected card: the context record, the library it came
// from, and the calls the tool makes through it. The record is all zero bytes exactly when
// no context is held. Failures throw QV_RVException ("QV_CardModule::<method>" with the
// module's result, or what the library wrapper and the byte buffers throw).
//
// The record hands the module the card's ATR and UTF-16 name. The context keeps its own
// copies of both for as long as it is held, so the module never reads the card handle's
// storage, which the keep-alive thread frees when it releases a card that stopped answering.

#include <cstdint>
#include <optional>
#include <string>

#include "AtrSize.h"
#include "CardModuleInterface.h"
#include "PlatformPaths.h"
#include "QV_BinaryBuffer.h"
#include "QV_ICCard.h"
#include "QV_WrapCM.h"

class QV_CardModule {
public:
    static constexpr std::uint32_t kChallengeLength = 8;

    // `systemDirectory` is where the card module is loaded from (see QV_WrapCM).
    explicit QV_CardModule(std::optional<std::string> systemDirectory = std::nullopt);
    QV_CardModule(const QV_CardModule&) = delete;
    QV_CardModule& operator=(const QV_CardModule&) = delete;
    // Deletes a held context, then frees the library.
    virtual ~QV_CardModule();

    // The library wrapper: the workflow loads and frees the module with its openLibrary and
    // closeLibrary.
    QV_WrapCM& library() noexcept { return wrapper_; }

    // Opens a context on the connected card (deleting a held one first): record version 7,
    // the card's ATR and UTF-16 name, its PC/SC context and card handle, and the callbacks.
    // Throws "QV_LoadCM::checkLibrary" when the library is not loaded,
    // "QV_CardModule::CardAcquireContext" with the module's result when it refuses
    // (SCARD_E_UNKNOWN_CARD: the module does not serve this card); no context is held then.
    void CardAcquireContext(const QV_ICCard& card);
    // Throws "QV_CardModule::checkCM" (SCARD_F_INTERNAL_ERROR) when no context is held.
    void checkCM() const;
    // Fills `challenge` with the first 8 bytes of the module's block. Throws
    // "QV_CardModule::checkCM", "QV_WrapCM::CardGetChallenge", or
    // "QV_CardModule::CardGetChallenge" with the module's result, or with
    // SCARD_F_INTERNAL_ERROR when the module reports success but gives no buffer or fewer
    // than 8 bytes; `challenge` is then left as the caller put it.
    void CardGetChallenge(std::uint8_t (&challenge)[kChallengeLength]);
    // Unblocks the PIN of user "user" with the help desk's response and the new PIN.
    // Throws "QV_CardModule::checkCM", "QV_BinaryBuffer::checkError",
    // "QV_WrapCM::CardUnblockPin", or "QV_CardModule::CardUnblockPin" with the module's
    // result: SCARD_E_INVALID_PARAMETER (new PIN refused), SCARD_W_WRONG_CHV (wrong
    // response), SCARD_W_CHV_BLOCKED (administrator key blocked), or another failure.
    void CardUnblockPin(const QV_BinaryBuffer& response, const QV_BinaryBuffer& newPin);
    // Deletes a held context and clears the record; the module's result is ignored. When the
    // record offers no pfnCardDeleteContext (or the library is gone) the record is kept.
    // Never throws.
    void CardDeleteContext() noexcept;

    bool hasContext() const noexcept;
    const CARD_DATA& record() const noexcept { return cardData_; }

private:
    void keepCardCopies(const QV_ICCard& card);
    void dropCardCopies() noexcept;

    QV_WrapCM wrapper_;
    CARD_DATA cardData_{};
    // The record's pbAtr and pwszCardName point here while a context is held.
    std::uint8_t atr_[platform::kMaxAtrBytes] = {};
    std::basic_string<CM_WCHAR> cardNameW_;
};
