/*
 * Checks checkUnblockInput, which judges the response text, the new PIN and its confirmation
 * together. A refusal names one warning message and the field to focus. Accepted input fills an
 * 8-byte response buffer from 16 hex digits, and the spaces are removed from the caller's text
 * area as it goes. Failed buffer allocations come back as a QV_RVException. The check helper
 * copies each text into a fixed area and collects the refusal and any response bytes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ChallengeText.h"
#include "InputCheck.h"
#include "QV_RVException.h"
#include "TestSecretAllocator.h"

using ::testing::ElementsAre;

namespace {
// The buffer covers the text's bytes with no terminating NUL counted, so an empty string gives
// length 0.
QV_BinaryBuffer bytesOf(const std::string& text) {
    return QV_BinaryBuffer(reinterpret_cast<const std::uint8_t*>(text.data()),
                           static_cast<std::uint32_t>(text.size()));
}

// refusal is empty when the input was accepted; response is empty when the call left no buffer.
struct Outcome {
    std::optional<InputRefusal> refusal;
    std::vector<std::uint8_t> response;
};

Outcome check(const std::string& responseText, const std::string& newPin,
              const std::string& confirmation) {
    char area[kResponseTextArea] = {};
    // At most kResponseTextArea - 1 bytes are copied into the zero-filled area, so its last byte
    // stays NUL and the text is always terminated.
    std::memcpy(area, responseText.data(), std::min(responseText.size(), kResponseTextArea - 1));
    QV_BinaryBuffer response;
    Outcome out;
    out.refusal = checkUnblockInput(area, bytesOf(newPin), bytesOf(confirmation), response);
    // A response buffer without data gives an empty vector instead of reading through a null
    // pointer.
    if (response.getBinary() != nullptr) {
        out.response.assign(response.getBinary(), response.getBinary() + response.getLength());
    }
    return out;
}
}  // namespace

TEST(InputCheck, RefusalsNameTheWarningAndTheFieldToFocus) {
    struct Case {
        const char* what;
        std::string response, newPin, confirmation;
        message::Number message;
        InputField focus;
    };
    const std::string good = "0123456789ABCDEF";
    // The cases fix the order of checks: an empty response comes first, then the new PIN, then the
    // confirmation. A malformed response outranks differing PINs, so "0123" with 1234/5678 gives
    // ResponseMalformed. Exactly 16 hex digits are required, so 15 or 17 are refused.
    const Case cases[] = {
        {"all empty", "", "", "", message::InputMissing, InputField::Response},
        {"response empty", "", "1234", "1234", message::InputMissing, InputField::Response},
        {"new PIN empty", good, "", "1234", message::InputMissing, InputField::NewPin},
        {"new PIN and confirmation empty", good, "", "", message::InputMissing,
         InputField::NewPin},
        {"confirmation empty", good, "1234", "", message::InputMissing,
         InputField::Confirmation},
        {"malformed response hides differing PINs", "0123", "1234", "5678",
         message::ResponseMalformed, InputField::Response},
        {"17 digits", good + "0", "1234", "1234", message::ResponseMalformed,
         InputField::Response},
        {"15 digits", good.substr(1), "1234", "1234", message::ResponseMalformed,
         InputField::Response},
        {"not hexadecimal", "0123456789ABCDEG", "1234", "1234", message::ResponseMalformed,
         InputField::Response},
        {"only spaces", "    ", "1234", "1234", message::ResponseMalformed,
         InputField::Response},
        {"tab is not a space", "01234567\t89ABCDEF", "1234", "1234", message::ResponseMalformed,
         InputField::Response},
        {"PIN longer than confirmation", good, "1234", "12345", message::PinsDiffer,
         InputField::NewPin},
        {"PIN shorter than confirmation", good, "12345", "1234", message::PinsDiffer,
         InputField::NewPin},
        {"case differs", good, "abc", "ABC", message::PinsDiffer, InputField::NewPin},
        {"trailing space counts", good, "1234", "1234 ", message::PinsDiffer,
         InputField::NewPin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = check(c.response, c.newPin, c.confirmation);
        ASSERT_TRUE(out.refusal.has_value());
        EXPECT_EQ(out.refusal->message, c.message);
        EXPECT_EQ(out.refusal->focus, c.focus);
    }
}

TEST(InputCheck, AcceptedInputGivesTheResponseBytes) {
    struct Case {
        const char* what;
        std::string response, newPin, confirmation;
    };
    // Spaces anywhere are dropped and case is ignored, so each response decodes to the bytes 0x01
    // through 0xEF.
    const Case cases[] = {
        {"upper case", "0123456789ABCDEF", "1234", "1234"},
        {"lower case with spaces between every pair", "01 23 45 67 89 ab cd ef", "1234", "1234"},
        {"spaces around and mixed case", "  0123 4567 89Ab cDeF  ", "1234", "1234"},
        // The PIN is taken exactly as typed: spaces and non-ASCII bytes included.
        {"PIN as typed", "0123456789abcdef", " p\xC3\xA4ss ", " p\xC3\xA4ss "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = check(c.response, c.newPin, c.confirmation);
        EXPECT_FALSE(out.refusal.has_value());
        EXPECT_THAT(out.response, ElementsAre(0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF));
    }
}

// The caller's area itself is rewritten: its spaces are gone and its letters keep their case.
TEST(InputCheck, ResponseTextLosesItsSpacesInPlace) {
    char area[kResponseTextArea] = "01 23 45 67 89 ab cd ef";
    QV_BinaryBuffer response;
    ASSERT_FALSE(checkUnblockInput(area, bytesOf("1"), bytesOf("1"), response).has_value());
    EXPECT_STREQ(area, "0123456789abcdef");
}

TEST(InputCheck, BuffersWhoseAllocationFailedAreReportedToTheCaller) {
    char area[kResponseTextArea] = "0123456789ABCDEF";
    QV_BinaryBuffer response;
    // The next secret allocation is refused. The PIN buffer has length 4 but no data, and the call
    // must throw with 0x80100006.
    refuseNextSecretBlocks(1);
    const QV_BinaryBuffer failedPin(nullptr, 4);
    try {
        checkUnblockInput(area, failedPin, bytesOf("1234"), response);
        ADD_FAILURE() << "no exception";
    } catch (const QV_RVException& e) {
        EXPECT_EQ(e.getReturnValue(), 0x80100006u);
    }

    // The 8-byte response buffer itself cannot be had.
    std::strcpy(area, "0123456789ABCDEF");
    refuseNextSecretBlocks(1);
    EXPECT_THROW(checkUnblockInput(area, bytesOf("1234"), bytesOf("1234"), response),
                 QV_RVException);
}
