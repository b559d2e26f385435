#pragma once
// The numbers of the texts that the program shows, by what they say, and the place code of
// each failure message. The workflow and both front ends name messages only through these.

#include <cstdint>

namespace message {

// Unscoped, so that a number passes as the std::uint32_t the string table takes.
enum Number : std::uint32_t {
    Title = 1,  // caption of every box, title of the main dialog and of the running instance
    // The challenge display's context menu entry, and what a screen reader hears once the
    // challenge is on the clipboard.
    CopyChallenge = 4,
    ChallengeCopied = 5,
    Unblocked = 10,

    // Start-up: the user can fix the cause and choose Retry (30 to 32), or not (33).
    NoReader = 30,
    NoCard = 31,
    UnusableCard = 32,
    NoCardModule = 33,

    // The unblock form refused before anything reached the card.
    InputMissing = 34,
    ResponseMalformed = 35,
    PinsDiffer = 36,

    // The card refused the unblock.
    PinRefused = 37,
    WrongResponse = 38,
    AdministratorKeyBlocked = 39,

    // Failures: one format showing the place code and the error value (48: the place code
    // alone). What tells them apart is the number and the place code.
    ReaderListFailed = 40,
    InstanceLockFailed = 41,
    InstanceNotReached = 42,
    CardOpenFailed = 43,
    TransactionFailed = 44,
    ContextFailed = 45,
    ChallengeFailed = 46,
    UnblockFailed = 47,
    DialogRunFailed = 48,
};

// The place code shown first in failure message `failure`: which step failed, 1 to 9. 0 for
// a message that is not a failure message.
constexpr std::uint32_t placeCodeOf(Number failure) noexcept {
    switch (failure) {
    case ReaderListFailed:
        return 1;
    case InstanceLockFailed:
        return 2;
    case InstanceNotReached:
        return 3;
    case CardOpenFailed:
        return 4;
    case TransactionFailed:
        return 5;
    case ContextFailed:
        return 6;
    case ChallengeFailed:
        return 7;
    case UnblockFailed:
        return 8;
    case DialogRunFailed:
        return 9;
    default:
        return 0;
    }
}

}  // namespace message
