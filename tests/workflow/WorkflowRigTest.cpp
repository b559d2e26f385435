// The workflow on the real rig: a private pcscd with the vpcd reader, the virtual card, the
// test card module from the configured system directory and the smart card database at the
// configured root, both mounted by the rig for this test alone. The workflow is built as the
// tool builds it (the configured places); the dialog is a recording view.
//
// Each CTest test runs one group of cases under its own rig (tests/workflow/CMakeLists.txt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "CardPreparation.h"
#include "HelpdeskResponse.h"
#include "OskerinDlgModule.h"
#include "PlatformPaths.h"
#include "QV_ResourceManager.h"
#include "RecordingView.h"
#include "VirtualCardControl.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {
namespace fs = std::filesystem;

constexpr char kCardName[] = "ZRX Test Card";
// The virtual card's default ATRs.
constexpr char kAtrT1[] = "3B85015A52580001D5";
constexpr char kAtrT0[] = "3B055A52580000";
// An ATR of the largest length, 33 bytes (T=1, every interface byte the chain allows, 15
// historical bytes beginning with "ZRX", TCK): the card of the CTest test
// workflow_rig_SuccessfulUnblockWithA33ByteAtr (the success table's row LargestAtr).
constexpr char kAtr33[] = "3BFF110000E10000F1FE4500F1FE4500015A5258000102030405060708090A0B5E";

void writeValue(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << file;
}

// One card type in the database: its card module and its ATR with an all-ones mask.
void registerCardType(const std::string& name, const std::string& module,
                      const std::string& atrHex) {
    const auto atr = helpdesk::parseHex(atrHex, 0);
    ASSERT_TRUE(atr.has_value());
    const fs::path dir = fs::path(platform::kSmartCardDatabaseRoot) / name;
    fs::create_directories(dir);
    writeValue(dir / "80000001", module);
    writeValue(dir / "ATR", std::string(atr->begin(), atr->end()));
    writeValue(dir / "ATRMask", std::string(atr->size(), '\xFF'));
}

// Both default ATRs of the virtual card, registered for the card module.
void registerTestCard(const std::string& name = kCardName) {
    registerCardType(name, platform::kCardModuleFileName, kAtrT1);
    registerCardType(name + " T0", platform::kCardModuleFileName, kAtrT0);
}

// No one holds the card in the first reader: it can be connected exclusively.
void expectCardFree() {
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    EXPECT_EQ(SCardConnect(context, rig::rigReaderName(0).c_str(), SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol),
              SCARD_S_SUCCESS);
    if (handle != 0) SCardDisconnect(handle, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
}

class WorkflowRig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig::insideRig()) << "run under tests/support/rig (see CMakeLists.txt)";
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        // The database directory is this test's own; start it empty.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(platform::kSmartCardDatabaseRoot, ignored)) {
            fs::remove_all(entry.path());
        }
    }
    void TearDown() override {
        module.onDestroy();  // as the dialog does before it goes
        std::setlocale(LC_ALL, "C");
    }

    static rig::VirtualCardControl card() { return rig::VirtualCardControl::forSlot(0); }

    // Waits until pcscd sees a card (or none) in the first reader. The limit only guards
    // against a hang.
    static void waitForCard(bool present) {
        const auto reader = rig::rigReaderName(0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((checkCardInReader(reader.c_str()) == scard::S_SUCCESS) != present) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "card never " << present;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The help desk's response to the challenge shown, as the card holder would type it.
    static std::string responseTo(const std::string& challengeText) {
        const auto key = helpdesk::parseAdminKey(rig::rigAdminKeyHex());
        const auto challenge = helpdesk::parseChallenge(challengeText);
        if (!key || !challenge) return "";
        const auto response = helpdesk::computeResponse(*key, *challenge);
        return response ? helpdesk::toHex(response->data(), response->size()) : "";
    }

    // The first start-up to the ready state, its challenge shown; then the dialog exists
    // and owns the boxes.
    void startReady() {
        ASSERT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepDone)
            << ::testing::PrintToString(view.log);
        ASSERT_THAT(view.log, ElementsAre("refresh " + view.challenge));
        ASSERT_TRUE(std::regex_match(view.challenge,
                                     std::regex("[0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4}")))
            << view.challenge;
        view.log.clear();
        view.ownedByDialog = true;
    }

    void typeForm(const std::string& response, const std::string& newPin) {
        view.fields[0] = response;
        view.fields[1] = view.fields[2] = newPin;
    }

    RecordingView view;
    OskerinDlgModule module;  // the configured card module directory and database
};

// ---- no reader (NO_READER)

TEST_F(WorkflowRig, NoReaderOffersRetryWithoutLimit) {
    view.retryAnswers = {true, true, false};
    EXPECT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepStop);
    EXPECT_THAT(view.log, ElementsAre("retry? 30 @none -> retry", "retry? 30 @none -> retry",
                                      "retry? 30 @none -> cancel"));
}

// ---- a reader without a card (CARD "--removed")

TEST_F(WorkflowRig, RetryAfterInsertingTheCardSucceeds) {
    registerTestCard();
    int boxes = 0;
    view.onRetryBox = [&](std::uint32_t) {
        if (++boxes == 2) {  // the card holder inserts the card after the second box
            card().insert();
            waitForCard(true);
        }
    };
    view.retryAnswers = {true, true};
    ASSERT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepDone);
    EXPECT_THAT(view.log, ElementsAre("retry? 31 @none -> retry", "retry? 31 @none -> retry",
                                      "refresh " + view.challenge));
    EXPECT_EQ(module.session().chosenReader, rig::rigReaderName(0));
}

// ---- a card in the reader (CARD "")

TEST_F(WorkflowRig, CardUnknownToTheServiceIsUnusable) {
    // Nothing registered: the service has no name for the ATR and the connection fails.
    EXPECT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepStop);
    EXPECT_THAT(view.log, ElementsAre("retry? 32 @none -> cancel"));
}

TEST_F(WorkflowRig, CardRegisteredForAnotherModuleIsUnusable) {
    registerCardType("Other Card", "libothercm.so", kAtrT1);
    registerCardType("Other Card T0", "libothercm.so", kAtrT0);
    EXPECT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepStop);
    EXPECT_THAT(view.log, ElementsAre("retry? 32 @none -> cancel"));
}

TEST_F(WorkflowRig, CardRegisteredUnderAnotherNameGetsTheModulesName) {
    // The service lists "AAA Other Card" first (sorted order); the card module's own entry
    // names it "ZRX Test Card", and that name is what the module is given.
    registerCardType("AAA Other Card", "libothercm.so", kAtrT1);
    registerTestCard();
    startReady();
    EXPECT_STREQ(module.session().icCard.cardName(), kCardName);
}

TEST_F(WorkflowRig, WhatIsNoUsableCardTypeIsPassedOver) {
    // Left in the database beside the card's entry: notes of the administrator, and an entry
    // for the card module whose name is no UTF-8 (listed first, in byte order). Neither may
    // keep the card from being used.
    writeValue(fs::path(platform::kSmartCardDatabaseRoot) / "README", "card types below\n");
    registerCardType("AAA \xFF Card", platform::kCardModuleFileName, kAtrT1);
    registerTestCard();
    startReady();
    EXPECT_STREQ(module.session().icCard.cardName(), kCardName);
}

TEST_F(WorkflowRig, RefusedInputLeavesTheCardAndItsChallenge) {
    registerTestCard();
    startReady();
    const std::string first = view.challenge;
    typeForm(responseTo(first), "5678");
    view.fields[2] = "5679";
    module.onUnblockClicked(view, view);
    EXPECT_THAT(view.log, ElementsAre("warning 36 @dlg", "focus newPin"));
    EXPECT_EQ(view.challenge, first);
    EXPECT_EQ(view.fields[2], "5679");
    // Nothing reached the card: the same challenge still unblocks.
    view.log.clear();
    view.fields[2] = "5678";
    module.onUnblockClicked(view, view);
    EXPECT_THAT(view.log, ElementsAre("success @dlg", "ok"));
}

TEST_F(WorkflowRig, ClearGivesAFreshChallenge) {
    registerTestCard();
    startReady();
    const std::string first = view.challenge;
    view.fields[0] = "typed";
    module.onClearClicked(view, view);
    ASSERT_EQ(view.log.size(), 1u) << ::testing::PrintToString(view.log);
    EXPECT_EQ(view.log[0], "refresh " + view.challenge);
    EXPECT_NE(view.challenge, first);
    EXPECT_EQ(view.fields[0], "");
}

TEST_F(WorkflowRig, CardRemovedWhileWaitingGivesMessage47ThenNoCard) {
    registerTestCard();
    startReady();
    const std::string response = responseTo(view.challenge);
    card().remove();
    waitForCard(false);
    // The keep-alive thread's next poll finds the card gone and lets it go before the card
    // holder presses the button.
    ASSERT_TRUE(module.session().accessThread.waitFinished(std::chrono::seconds(20)));
    typeForm(response, "5678");
    module.onUnblockClicked(view, view);
    ASSERT_EQ(view.log.size(), 3u) << ::testing::PrintToString(view.log);
    EXPECT_THAT(view.log[0], StartsWith("code 47 0x8010"));
    EXPECT_EQ(view.log[1], "retry? 31 @dlg -> cancel");
    EXPECT_EQ(view.log[2], "cancel");
    module.releaseCard();  // the dialog's destruction, after a tear-down already done
}

// The first start-up with its card side on a worker: the challenge, as step by step. Then a
// card pulled out after the worker has powered it up and begun the transaction, before the
// card module has asked it for a challenge: one failure message, everything let go, and
// the card free for anyone once it is back.
TEST_F(WorkflowRig, StartupOnAWorkerAndACardPulledDuringIt) {
    registerTestCard();
    auto preparation = std::make_unique<CardPreparation>(platform::kSmartCardDatabaseRoot);
    ASSERT_TRUE(preparation->startWorker());
    ASSERT_EQ(module.prepareCard(view, view, std::move(preparation)), OskerinDlgModule::kStepDone)
        << ::testing::PrintToString(view.log);
    EXPECT_THAT(view.log, ElementsAre("refresh " + view.challenge));
    EXPECT_TRUE(std::regex_match(view.challenge,
                                 std::regex("[0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4}")));
    EXPECT_TRUE(module.session().icCard.inTransaction());
    EXPECT_TRUE(module.session().accessThread.isRunning());
    module.releaseCard();

    preparation = std::make_unique<CardPreparation>(platform::kSmartCardDatabaseRoot);
    ASSERT_TRUE(preparation->startWorker());
    ASSERT_EQ(preparation->readerSearch().chosenReader, rig::rigReaderName(0));
    preparation->allowTransaction();  // as once the card module is loaded
    ASSERT_EQ(preparation->opening().failedStep, CardPreparation::OpenStep::Done);
    card().remove();
    waitForCard(false);
    view.log.clear();
    EXPECT_EQ(module.prepareCard(view, view, std::move(preparation)), OskerinDlgModule::kStepStop);
    ASSERT_EQ(view.log.size(), 1u) << ::testing::PrintToString(view.log);
    EXPECT_TRUE(std::regex_match(view.log[0],
                                 std::regex("code 4[56] 0x8010[0-9a-f]{4} @none|retry\\? 32 @none -> cancel")))
        << view.log[0];
    EXPECT_EQ(module.session().icCard.hCard(), 0);
    EXPECT_FALSE(module.session().accessThread.isRunning());
    card().insert();
    waitForCard(true);
    expectCardFree();
}

TEST_F(WorkflowRig, ClearWithTheCardRemovedThenRetryAfterReinserting) {
    registerTestCard();
    startReady();
    card().remove();
    waitForCard(false);
    view.onRetryBox = [&](std::uint32_t) {
        card().insert();
        waitForCard(true);
    };
    view.retryAnswers = {true};
    module.onClearClicked(view, view);
    ASSERT_EQ(view.log.size(), 2u) << ::testing::PrintToString(view.log);
    EXPECT_EQ(view.log[0], "retry? 31 @dlg -> retry");
    EXPECT_EQ(view.log[1], "refresh " + view.challenge);
}

// ---- the card takes the unblock: the new PIN is set

struct Success {
    const char* name;
    const char* atr;           // the rig's card has this ATR (its CARD "--atr", see
                               // tests/workflow/CMakeLists.txt), the one registered; nullptr:
                               // a card of the default ATRs, both registered
    bool lowerCaseWithSpaces;  // the response typed in lower case, a space after every 2 digits
    const char* newPin;
};

std::ostream& operator<<(std::ostream& out, const Success& s) { return out << s.name; }

const Success kSuccesses[] = {
    {"PlainResponse", nullptr, false, "5678"},
    {"LargestAtr", kAtr33, false, "5678"},
    {"LowerCaseResponseWithSpaces", nullptr, true, "abcd1234"},
};

class WorkflowRigSuccess : public WorkflowRig, public ::testing::WithParamInterface<Success> {};

TEST_P(WorkflowRigSuccess, SetsTheNewPin) {
    const Success& s = GetParam();
    if (s.atr == nullptr) {
        registerTestCard();
    } else {
        std::string cardAtr = card().state().fields["atr"];
        for (char& c : cardAtr) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_EQ(cardAtr, s.atr) << "run with the virtual card's --atr " << s.atr;
        registerCardType(kCardName, platform::kCardModuleFileName, s.atr);
    }
    startReady();
    if (s.atr != nullptr) {
        ASSERT_EQ(module.session().icCard.atrLen(), std::strlen(s.atr) / 2);
    }
    std::string typed;
    for (char c : responseTo(view.challenge)) {
        if (!s.lowerCaseWithSpaces) {
            typed += c;
            continue;
        }
        if (!typed.empty() && typed.size() % 3 == 2) typed += ' ';
        typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    typeForm(typed, s.newPin);
    module.onUnblockClicked(view, view);
    EXPECT_THAT(view.log, ElementsAre("success @dlg", "ok"));
    module.onDestroy();
    EXPECT_EQ(card().state().pin, s.newPin);
}

INSTANTIATE_TEST_SUITE_P(CardTakesIt, WorkflowRigSuccess, ::testing::ValuesIn(kSuccesses),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the card refuses the unblock: its message, a fresh challenge, the PIN unchanged

struct Refusal {
    const char* name;
    const char* card;        // the rig's CARD option (tests/workflow/CMakeLists.txt)
    bool wrongResponse;      // a digit of the response changed
    const char* newPin;
    const char* message;     // the box shown
    int adminTriesSpent;     // by the refused attempt
    bool freshChallengeUnblocks;
};

std::ostream& operator<<(std::ostream& out, const Refusal& r) { return out << r.name; }

const Refusal kRefusals[] = {
    {"WrongResponse", "default", true, "5678", "error 38 @dlg", 1, true},
    {"PinTooShort", "default", false, "12", "error 37 @dlg", 0, true},
    {"AdministratorKeyBlocked", "--admin-tries 0", false, "5678", "error 39 @dlg", 0, false},
};

class WorkflowRigRefusal : public WorkflowRig, public ::testing::WithParamInterface<Refusal> {};

TEST_P(WorkflowRigRefusal, GivesItsMessageAndAFreshChallenge) {
    const Refusal& r = GetParam();
    registerTestCard();
    startReady();
    const std::string first = view.challenge;
    const int adminTries = card().state().adminTries;
    std::string response = responseTo(first);
    if (r.wrongResponse) response[0] = response[0] == '0' ? '1' : '0';
    typeForm(response, r.newPin);
    module.onUnblockClicked(view, view);
    ASSERT_EQ(view.log.size(), 2u) << ::testing::PrintToString(view.log);
    EXPECT_EQ(view.log[0], r.message);
    EXPECT_EQ(view.log[1], "refresh " + view.challenge);
    EXPECT_NE(view.challenge, first);
    EXPECT_THAT(view.fields, ElementsAre("", "", ""));
    EXPECT_EQ(card().state().adminTries, adminTries - r.adminTriesSpent);
    EXPECT_EQ(card().state().pin, "1234");

    if (!r.freshChallengeUnblocks) return;
    view.log.clear();
    typeForm(responseTo(view.challenge), "5678");
    module.onUnblockClicked(view, view);
    EXPECT_THAT(view.log, ElementsAre("success @dlg", "ok"));
}

INSTANTIATE_TEST_SUITE_P(CardRefuses, WorkflowRigRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- no card module in the configured directory (MODULE_DIR of an empty directory)

TEST_F(WorkflowRig, MissingCardModuleGivesMessage33) {
    registerTestCard();
    EXPECT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepStop);
    EXPECT_THAT(view.log, ElementsAre("warning 33 @none"));

    // Started on a worker, which meanwhile powers the card up (and, for a card not registered
    // for the module, stops after the connection; a registered one waits for the module
    // before its transaction): the same message, and the card is free again when it is shown.
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "not registered for the module");
        if (!registered) {
            registerCardType("Other Card", "libothercm.so", kAtrT1);
            fs::remove_all(fs::path(platform::kSmartCardDatabaseRoot) / kCardName);
            fs::remove_all(fs::path(platform::kSmartCardDatabaseRoot) / (std::string(kCardName) + " T0"));
        }
        view.log.clear();
        auto preparation = std::make_unique<CardPreparation>(platform::kSmartCardDatabaseRoot);
        ASSERT_TRUE(preparation->startWorker());
        view.onMessageBox = [](std::uint32_t) { expectCardFree(); };
        EXPECT_EQ(module.prepareCard(view, view, std::move(preparation)), OskerinDlgModule::kStepStop);
        EXPECT_THAT(view.log, ElementsAre("warning 33 @none"));
        EXPECT_EQ(module.session().icCard.hCard(), 0);
    }
}
}  // namespace
