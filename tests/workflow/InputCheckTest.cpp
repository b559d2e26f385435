#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChallengeText.h"
#include "InputCheck.h"
#include "QV_RVException.h"
#include "RecordingView.h"
#include "TestSecretAllocator.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {
QV_BinaryBuffer bytesOf(const std::string& text) {
    return QV_BinaryBuffer(reinterpret_cast<const std::uint8_t*>(text.data()),
                           static_cast<std::uint32_t>(text.size()));
}

struct Outcome {
    bool accepted;
    InputField focusHint;
    std::vector<std::string> log;
    std::vector<std::uint8_t> response;
};

Outcome check(const std::string& responseText, const std::string& newPin,
              const std::string& confirmation) {
    char area[kResponseTextArea] = {};
    std::memcpy(area, responseText.data(), std::min(responseText.size(), kResponseTextArea - 1));
    RecordingView view;
    QV_BinaryBuffer response;
    Outcome out;
    out.focusHint = static_cast<InputField>(-1);
    out.accepted = checkUnblockInput(view, RecordingView::kDialog, area, bytesOf(newPin),
                                     bytesOf(confirmation), response, out.focusHint);
    out.log = view.log;
    if (response.getBinary() != nullptr) {
        out.response.assign(response.getBinary(), response.getBinary() + response.getLength());
    }
    return out;
}
}  // namespace

TEST(InputCheck, RefusalsGiveOneWarningAndTheFieldToFocus) {
    struct Case {
        const char* what;
        std::string response, newPin, confirmation;
        const char* message;
        InputField focus;
    };
    const std::string good = "0123456789ABCDEF";
    const Case cases[] = {
        {"all empty", "", "", "", "warning 34 @dlg", InputField::Response},
        {"response empty", "", "1234", "1234", "warning 34 @dlg", InputField::Response},
        {"new PIN empty", good, "", "1234", "warning 34 @dlg", InputField::NewPin},
        {"new PIN and confirmation empty", good, "", "", "warning 34 @dlg", InputField::NewPin},
        {"confirmation empty", good, "1234", "", "warning 34 @dlg", InputField::Confirmation},
        {"malformed response hides differing PINs", "0123", "1234", "5678", "warning 35 @dlg",
         InputField::Response},
        {"17 digits", good + "0", "1234", "1234", "warning 35 @dlg", InputField::Response},
        {"15 digits", good.substr(1), "1234", "1234", "warning 35 @dlg", InputField::Response},
        {"not hexadecimal", "0123456789ABCDEG", "1234", "1234", "warning 35 @dlg",
         InputField::Response},
        {"only spaces", "    ", "1234", "1234", "warning 35 @dlg", InputField::Response},
        {"tab is not a space", "01234567\t89ABCDEF", "1234", "1234", "warning 35 @dlg",
         InputField::Response},
        {"PIN longer than confirmation", good, "1234", "12345", "warning 36 @dlg",
         InputField::NewPin},
        {"PIN shorter than confirmation", good, "12345", "1234", "warning 36 @dlg",
         InputField::NewPin},
        {"case differs", good, "abc", "ABC", "warning 36 @dlg", InputField::NewPin},
        {"trailing space counts", good, "1234", "1234 ", "warning 36 @dlg", InputField::NewPin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = check(c.response, c.newPin, c.confirmation);
        EXPECT_FALSE(out.accepted);
        EXPECT_THAT(out.log, ElementsAre(c.message));
        EXPECT_EQ(out.focusHint, c.focus);
    }
}

TEST(InputCheck, AcceptedInputGivesTheResponseBytes) {
    struct Case {
        const char* what;
        std::string response, newPin, confirmation;
    };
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
        EXPECT_TRUE(out.accepted);
        EXPECT_THAT(out.log, IsEmpty());
        EXPECT_EQ(out.focusHint, InputField::Response);
        EXPECT_THAT(out.response, ElementsAre(0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF));
    }
}

TEST(InputCheck, ResponseTextLosesItsSpacesInPlace) {
    char area[kResponseTextArea] = "01 23 45 67 89 ab cd ef";
    RecordingView view;
    QV_BinaryBuffer response;
    InputField focus = InputField::Response;
    ASSERT_TRUE(
        checkUnblockInput(view, nullptr, area, bytesOf("1"), bytesOf("1"), response, focus));
    EXPECT_STREQ(area, "0123456789abcdef");
}

TEST(InputCheck, BuffersWhoseAllocationFailedAreReportedToTheCaller) {
    char area[kResponseTextArea] = "0123456789ABCDEF";
    RecordingView view;
    QV_BinaryBuffer response;
    InputField focus = InputField::Response;
    refuseNextSecretBlocks(1);
    const QV_BinaryBuffer failedPin(nullptr, 4);
    try {
        checkUnblockInput(view, nullptr, area, failedPin, bytesOf("1234"), response, focus);
        ADD_FAILURE() << "no exception";
    } catch (const QV_RVException& e) {
        EXPECT_EQ(e.getReturnValue(), 0x80100006u);
    }
    EXPECT_THAT(view.log, IsEmpty());

    // The 8-byte response buffer itself cannot be had.
    std::strcpy(area, "0123456789ABCDEF");
    refuseNextSecretBlocks(1);
    EXPECT_THROW(
        checkUnblockInput(view, nullptr, area, bytesOf("1234"), bytesOf("1234"), response, focus),
        QV_RVException);
    EXPECT_THAT(view.log, IsEmpty());
}
