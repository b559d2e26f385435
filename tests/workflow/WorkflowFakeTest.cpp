// The workflow against the scripted PC/SC service and the fault card module, for what the
// real service and the test card module cannot be made to do: a transaction that cannot
// begin, a challenge that cannot be fetched or is short, every result of the unblock call, a
// name that cannot be set, and the exact order of every tear-down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardScripts.h"
#include "FakePcsc.h"
#include "FaultModuleScript.h"
#include "GuardedStep.h"
#include "OskerinDlgModule.h"
#include "PlatformPaths.h"
#include "RecordingView.h"
#include "TempDatabase.h"
#include "TestSecretAllocator.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace step = fakepcsc::step;

namespace {
// What the fault module reported, each with the number of PC/SC steps used before it, so
// that a test sees where a card-module call fell between the service calls.
struct ModuleEvent {
    std::string call;  // first word of the report
    std::string detail;
    std::size_t afterSteps;
    bool keepAliveRunning;  // at the moment of the call
};
std::vector<ModuleEvent>* g_events = nullptr;
fakepcsc::FakePcsc* g_pcsc = nullptr;
const OskerinDlgModule* g_module = nullptr;
}  // namespace

extern "C" TEST_MODULE_EXPORT void testCardModuleEvent(const char* event) {
    if (g_events == nullptr || g_pcsc == nullptr) return;
    const std::string text = event;
    const std::size_t space = text.find(' ');
    g_events->push_back({text.substr(0, space),
                         space == std::string::npos ? "" : text.substr(space + 1),
                         g_pcsc->stepsUsed(),
                         g_module != nullptr && g_module->session().accessThread.isRunning()});
}

namespace {
constexpr char kReader[] = "Reader 0";
constexpr char kCardName[] = "ZRX Fault Card";
constexpr char kPoll[] = "00 B2 01 64 00";  // READ RECORD 1 of SFI 12

class WorkflowFake : public fakepcsc::FakePcscTest {
protected:
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        g_events = &events;
        g_pcsc = &pcsc;
        g_module = &module;
    }
    void TearDown() override {
        fakepcsc::FakePcscTest::TearDown();
        g_events = nullptr;
        g_pcsc = nullptr;
        g_module = nullptr;
        std::setlocale(LC_ALL, "C");
    }

    // Registers the card whose ATR carries `script` for the card module; gives the ATR.
    std::string registerCard(const faultmodule::Script& script, const std::string& name = kCardName) {
        std::uint8_t atr[faultmodule::kScriptLength] = {};
        const std::uint32_t length = faultmodule::encode(script, atr);
        database.setText(name, "80000001", platform::kCardModuleFileName);
        database.setValue(name, "ATR", Bytes(atr, atr + length));
        database.setValue(name, "ATRMask", Bytes(length, 0xFF));
        return fakepcsc::hexText(atr, length);
    }

    // The reader search: list, then the presence test of each reader until one holds a card.
    void scriptReaderSearch(const std::vector<std::string>& readers,
                            const std::vector<DWORD>& states) {
        pcsc.add(step::establishContext());
        pcsc.add(step::listReaders(readers));  // size of the list
        pcsc.add(step::listReaders(readers));  // the names
        pcsc.add(step::releaseContext());
        for (std::size_t i = 0; i < states.size(); ++i) {
            pcsc.add(step::establishContext());
            pcsc.add(step::getStatusChange(readers[i], states[i]));
            pcsc.add(step::releaseContext());
        }
    }
    void scriptNoReader() {
        pcsc.add(step::establishContext());
        pcsc.add(step::listReaders({}));  // pcsc-lite: no readers available
        pcsc.add(step::releaseContext());
    }
    // A successful connection: status query in its own transaction, then the card listing.
    void scriptConnect(const std::string& atr, const std::vector<std::string>& names = {kCardName},
                       const std::string& reader = kReader) {
        cardtest::scriptConnect(pcsc, {.reader = reader, .atr = atr, .names = names});
    }
    // Everything up to the keep-alive's first poll, which the card answers.
    void scriptStartup(const std::string& atr) {
        scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
        scriptConnect(atr);
        pcsc.add(step::beginTransaction());
        pcsc.add(step::transmit(kPoll).answers("90 00"));
    }
    // Tear-down of a connected card: end the transaction, leave the card, release the context.
    void scriptTearDown() {
        pcsc.add(step::endTransaction());
        pcsc.add(step::disconnect());
        pcsc.add(step::releaseContext());
    }

    // Runs the first start-up (no owner yet) to the ready state with the keep-alive polling.
    void startReady(const faultmodule::Script& script) {
        scriptStartup(registerCard(script));
        ASSERT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepDone);
        ASSERT_TRUE(pcsc.waitUntilScriptDone());  // the keep-alive's first poll has run
        view.ownedByDialog = true;  // the dialog is shown
        view.log.clear();
        events.clear();
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const ModuleEvent& e : events) out.push_back(e.call);
        return out;
    }
    const ModuleEvent* find(const std::string& call) const {
        for (const ModuleEvent& e : events) {
            if (e.call == call) return &e;
        }
        return nullptr;
    }

    std::vector<ModuleEvent> events;
    TempDatabase database;
    RecordingView view;
    OskerinDlgModule module{FAULT_CARD_MODULE_DIR, database.root()};
};
}  // namespace

TEST_F(WorkflowFake, ReadyStateHoldsChallengeTransactionContextAndKeepAlive) {
    scriptStartup(registerCard({}));
    ASSERT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepDone);
    ASSERT_TRUE(pcsc.waitUntilScriptDone());
    // The challenge is shown by the start-up itself; the fault module's is 1, 2, 3, ...
    EXPECT_THAT(view.log, ElementsAre("refresh 0102 0304 0506 0708"));
    view.log.clear();
    EXPECT_EQ(module.session().chosenReader, kReader);
    EXPECT_TRUE(module.session().icCard.inTransaction());
    EXPECT_TRUE(module.session().cardModule.hasContext());
    EXPECT_TRUE(module.session().accessThread.isRunning());
    EXPECT_THAT(calls(), ElementsAre("CardAcquireContext", "CardGetChallenge"));

    // Tear-down order: keep-alive, context, transaction, card, library. A second one finds
    // nothing left to do.
    const std::size_t before = pcsc.stepsUsed();
    scriptTearDown();
    module.releaseCard();
    EXPECT_FALSE(module.session().accessThread.isRunning());
    ASSERT_NE(find("CardDeleteContext"), nullptr);
    EXPECT_EQ(find("CardDeleteContext")->afterSteps, before);  // before SCardEndTransaction
    ASSERT_NE(find("unloaded"), nullptr);
    EXPECT_EQ(find("unloaded")->afterSteps, before + 3);  // after the context is released
    module.releaseCard();
    EXPECT_THAT(calls(), ElementsAre("CardAcquireContext", "CardGetChallenge",
                                     "CardDeleteContext", "unloaded"));
    EXPECT_THAT(view.log, IsEmpty());
}

TEST_F(WorkflowFake, ReleaseCardOnAnEmptyModuleDoesNothing) {
    module.releaseCard();
    module.releaseCard();
    module.onDestroy();
    EXPECT_THAT(view.log, IsEmpty());
    EXPECT_THAT(events, IsEmpty());
}

TEST_F(WorkflowFake, ReaderListFailureGivesMessage40) {
    pcsc.add(step::establishContext().fails(SCARD_E_NO_SERVICE));
    EXPECT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepStop);
    EXPECT_THAT(view.log, ElementsAre("code 40 0x8010001d @none"));
}

TEST_F(WorkflowFake, FirstReaderWithAnAnsweringCardIsChosen) {
    // No card in the first reader, a mute one in the second, a card in the third; the
    // fourth is never asked. The connection then fails and stops the start-up.
    const std::vector<std::string> readers = {"Reader 0", "Reader 1", "Reader 2", "Reader 3"};
    scriptReaderSearch(readers, {SCARD_STATE_EMPTY, SCARD_STATE_PRESENT | SCARD_STATE_MUTE,
                                 SCARD_STATE_PRESENT});
    pcsc.add(step::establishContext());
    pcsc.add(step::connect("Reader 2").fails(SCARD_E_SHARING_VIOLATION));
    pcsc.add(step::releaseContext());
    EXPECT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepStop);
    EXPECT_EQ(module.session().chosenReader, "Reader 2");
    EXPECT_THAT(view.log, ElementsAre("code 43 0x8010000b @none"));
    EXPECT_THAT(calls(), ElementsAre("unloaded"));  // the library was loaded, no context opened
}

TEST_F(WorkflowFake, RetryStartsOverWithANewReaderSearchUntilCancel) {
    scriptReaderSearch({kReader}, {SCARD_STATE_EMPTY});
    scriptNoReader();
    scriptReaderSearch({kReader}, {SCARD_STATE_EMPTY});
    view.retryAnswers = {true, true, false};
    EXPECT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepStop);
    EXPECT_THAT(view.log, ElementsAre("retry? 31 @none -> retry", "retry? 30 @none -> retry",
                                      "retry? 31 @none -> cancel"));
}

TEST_F(WorkflowFake, StartupFailuresAfterTheConnection) {
    struct Case {
        const char* what;
        faultmodule::Script script;
        LONG beginResult;  // of the workflow's own transaction
        std::vector<std::string> log;
        std::vector<std::string> moduleCalls;
    };
    faultmodule::Script unknownCard, acquireFails, challengeFails, noChallenge, noBlock,
        emptyBlock, shortBlock;
    unknownCard.acquireResult = scard::E_UNKNOWN_CARD;
    acquireFails.acquireResult = 0x80100022;
    challengeFails.challengeResult = 0x8010001F;
    noChallenge.omit = faultmodule::kOmitChallenge;
    noBlock.omit = faultmodule::kOmitChallengeBlock;
    emptyBlock.omit = faultmodule::kEmptyChallengeBlock;
    shortBlock.challengeLength = 4;
    const Case cases[] = {
        {"transaction cannot begin", {}, SCARD_E_SHARING_VIOLATION,
         {"code 44 0x8010000b @none"}, {"unloaded"}},
        {"module does not serve the card", unknownCard, SCARD_S_SUCCESS,
         {"retry? 32 @none -> cancel"}, {"CardAcquireContext", "unloaded"}},
        {"context refused", acquireFails, SCARD_S_SUCCESS, {"code 45 0x80100022 @none"},
         {"CardAcquireContext", "unloaded"}},
        {"challenge refused", challengeFails, SCARD_S_SUCCESS, {"code 46 0x8010001f @none"},
         {"CardAcquireContext", "CardGetChallenge", "CardDeleteContext", "unloaded"}},
        {"module has no challenge function", noChallenge, SCARD_S_SUCCESS,
         {"code 46 0x80100001 @none"},
         {"CardAcquireContext", "CardDeleteContext", "unloaded"}},
        {"challenge accepted without a block", noBlock, SCARD_S_SUCCESS,
         {"code 46 0x80100001 @none"},
         {"CardAcquireContext", "CardGetChallenge", "CardDeleteContext", "unloaded"}},
        // Fewer than 8 bytes are no challenge: padded, they would be shown as the card's.
        {"challenge accepted with an empty block", emptyBlock, SCARD_S_SUCCESS,
         {"code 46 0x80100001 @none"},
         {"CardAcquireContext", "CardGetChallenge", "CardDeleteContext", "unloaded"}},
        {"challenge accepted with 4 bytes", shortBlock, SCARD_S_SUCCESS,
         {"code 46 0x80100001 @none"},
         {"CardAcquireContext", "CardGetChallenge", "CardDeleteContext", "unloaded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        view.log.clear();
        scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
        scriptConnect(registerCard(c.script));
        pcsc.add(step::beginTransaction().fails(c.beginResult));
        scriptTearDown();
        EXPECT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepStop);
        EXPECT_THAT(view.log, ::testing::ElementsAreArray(c.log));
        EXPECT_THAT(calls(), ::testing::ElementsAreArray(c.moduleCalls));
        EXPECT_FALSE(module.session().accessThread.isRunning());
        EXPECT_EQ(module.session().icCard.hCard(), 0);
        std::filesystem::remove_all(database.root() + "/" + kCardName);
    }
}

TEST_F(WorkflowFake, CardNotRegisteredForTheModuleOffersRetry) {
    // Known to the service (it has a name), but no card type names our module with its ATR.
    faultmodule::Script script;
    std::uint8_t atr[faultmodule::kScriptLength] = {};
    faultmodule::encode(script, atr);
    database.setText("Other Card", "80000001", "libothercm.so");
    database.setValue("Other Card", "ATR", Bytes(atr, atr + sizeof atr));
    database.setValue("Other Card", "ATRMask", Bytes(sizeof atr, 0xFF));
    scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
    scriptConnect(fakepcsc::hexText(atr, sizeof atr), {"Other Card"});
    pcsc.add(step::endTransaction());  // tear-down: none held, the call is made all the same
    pcsc.add(step::disconnect());
    pcsc.add(step::releaseContext());
    EXPECT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepStop);
    EXPECT_THAT(view.log, ElementsAre("retry? 32 @none -> cancel"));
}

TEST_F(WorkflowFake, RegisteredNameIsSetWhereTheServiceKnowsAnother) {
    const std::string atr = registerCard({});
    scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
    scriptConnect(atr, {"Other Card", kCardName});
    pcsc.add(step::beginTransaction());
    pcsc.add(step::transmit(kPoll).answers("90 00"));
    ASSERT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepDone);
    ASSERT_TRUE(pcsc.waitUntilScriptDone());
    EXPECT_STREQ(module.session().icCard.cardName(), kCardName);
    ASSERT_NE(find("CardAcquireContext"), nullptr);
    EXPECT_THAT(find("CardAcquireContext")->detail, ::testing::HasSubstr("name=ZRX Fault Card"));
    scriptTearDown();
    module.releaseCard();
}

TEST_F(WorkflowFake, CardTypeWhoseNameIsNotTextIsPassedOver) {
    // A registered name that is not text in the locale's codeset could never become the
    // card's UTF-16 name: that card type is passed over, and one after it serves.
    const std::string badName = "ZRX Bad \xFF Card";  // enumerated before kCardName
    const std::string atr = registerCard({}, badName);

    scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
    scriptConnect(atr, {"Other Card"});
    scriptTearDown();
    EXPECT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepStop);
    EXPECT_THAT(view.log, ElementsAre("retry? 32 @none -> cancel"));

    view.log.clear();
    registerCard({});
    scriptStartup(atr);
    ASSERT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepDone);
    ASSERT_TRUE(pcsc.waitUntilScriptDone());
    EXPECT_THAT(view.log, ElementsAre("refresh 0102 0304 0506 0708"));
    EXPECT_STREQ(module.session().icCard.cardName(), kCardName);

    scriptTearDown();
    module.releaseCard();
    // Had it been taken, the start-up would have failed setting it (message 43).
    QV_ICCard card;
    EXPECT_EQ(guardedStep([&] { card.setCardName(badName.c_str()); }), 0x80100001u);
}

TEST_F(WorkflowFake, MissingCardModuleGivesMessage33) {
    for (const char* directory : {"/nonexistent", FAULT_CARD_MODULE_NO_ENTRY_DIR}) {
        SCOPED_TRACE(directory);
        OskerinDlgModule withoutModule(directory, database.root());
        view.log.clear();
        scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
        EXPECT_EQ(withoutModule.prepareCard(view, view), OskerinDlgModule::kStepStop);
        EXPECT_THAT(view.log, ElementsAre("warning 33 @none"));
    }
}

TEST_F(WorkflowFake, EveryResultOfTheUnblockCallHasItsMessage) {
    struct Case {
        ResultCode unblockResult;
        std::uint32_t box;  // message number of the box that reports it
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {0, 10, {"success @dlg", "ok"}},
        {0x80100004, 37, {"error 37 @dlg", "retry? 30 @dlg -> cancel", "cancel"}},
        {0x8010006B, 38, {"error 38 @dlg", "retry? 30 @dlg -> cancel", "cancel"}},
        {0x8010006C, 39, {"error 39 @dlg", "retry? 30 @dlg -> cancel", "cancel"}},
        {0x80100022, 47, {"code 47 0x80100022 @dlg", "retry? 30 @dlg -> cancel", "cancel"}},
    };
    for (const Case& c : cases) {
        // The same again with the reporting box failing: the card's answer alone decides
        // what follows (after a success the card holds the new PIN, whatever the box did).
        for (const bool boxFails : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.unblockResult << (boxFails ? " box fails" : ""));
            faultmodule::Script script;
            script.unblockResult = c.unblockResult;
            startReady(script);
            view.failingBox = boxFails ? c.box : 0;
            view.fields[0] = "01 23 45 67 89 ab cd ef";
            view.fields[1] = view.fields[2] = "1234";
            if (c.unblockResult == 0) {
                module.onUnblockClicked(view, view);
                EXPECT_TRUE(module.session().cardModule.hasContext());  // released by the dialog's destruction
                scriptTearDown();
                module.onDestroy();
            } else {
                scriptTearDown();
                scriptNoReader();
                module.onUnblockClicked(view, view);
            }
            EXPECT_THAT(view.log, ::testing::ElementsAreArray(c.log));
            EXPECT_FALSE(module.session().accessThread.isRunning());
            ASSERT_NE(find("CardUnblockPin"), nullptr);
            EXPECT_EQ(find("CardUnblockPin")->detail,
                      "card=ZRX Fault Card user=user auth=0123456789ABCDEF pin=31323334 retry=0 "
                      "flags=1");
            // The keep-alive worker must be gone before the card module uses the card.
            EXPECT_FALSE(find("CardUnblockPin")->keepAliveRunning);
            view.failingBox = 0;
            std::filesystem::remove_all(database.root() + "/" + kCardName);
        }
    }
}

TEST_F(WorkflowFake, RefusedInputLeavesTheCardReady) {
    startReady({});
    view.fields[0] = "0123456789ABCDEF";
    view.fields[1] = "1234";
    view.fields[2] = "12345";
    module.onUnblockClicked(view, view);
    EXPECT_THAT(view.log, ElementsAre("warning 36 @dlg", "focus newPin"));
    EXPECT_EQ(view.fields[1], "1234");  // the texts stay
    EXPECT_TRUE(module.session().accessThread.isRunning());
    EXPECT_TRUE(module.session().cardModule.hasContext());
    EXPECT_THAT(events, IsEmpty());  // nothing went to the card module
    scriptTearDown();
    module.releaseCard();
}

TEST_F(WorkflowFake, BufferAllocationFailureIsReportedAndStartsOver) {
    startReady({});
    view.fields[0] = "0123456789ABCDEF";
    view.fields[1] = view.fields[2] = "1234";
    view.failFieldReads = true;
    scriptTearDown();
    scriptNoReader();
    module.onUnblockClicked(view, view);
    EXPECT_THAT(view.log, ElementsAre("code 47 0x80100006 @dlg",
                                      "retry? 30 @dlg -> cancel", "cancel"));
    EXPECT_EQ(find("CardUnblockPin"), nullptr);
}

TEST_F(WorkflowFake, ClearShowsAFreshChallengeOrEndsTheDialog) {
    startReady({});
    faultmodule::Script longer;
    longer.challengeLength = 16;
    scriptTearDown();
    std::filesystem::remove_all(database.root() + "/" + kCardName);
    scriptStartup(registerCard(longer));
    view.fields[0] = "typed";
    module.onClearClicked(view, view);
    ASSERT_TRUE(pcsc.waitUntilScriptDone());
    EXPECT_THAT(view.log, ElementsAre("refresh 0102 0304 0506 0708"));
    EXPECT_EQ(view.fields[0], "");

    scriptTearDown();
    scriptNoReader();
    view.log.clear();
    module.onClearClicked(view, view);
    EXPECT_THAT(view.log, ElementsAre("retry? 30 @dlg -> cancel", "cancel"));
}

TEST_F(WorkflowFake, TearDownAfterTheKeepAliveReleasedTheCard) {
    scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
    scriptConnect(registerCard({}));
    pcsc.add(step::beginTransaction());
    pcsc.add(step::transmit(kPoll).cardRemoved());  // the worker ends the transaction...
    pcsc.add(step::endTransaction());
    pcsc.add(step::disconnect());                   // ...and lets the card go
    pcsc.add(step::releaseContext());
    ASSERT_EQ(module.prepareCard(view, view), OskerinDlgModule::kStepDone);
    ASSERT_TRUE(pcsc.waitUntilScriptDone());
    module.releaseCard();  // no further service call
    module.releaseCard();
    EXPECT_THAT(calls(), ElementsAre("CardAcquireContext", "CardGetChallenge",
                                     "CardDeleteContext", "unloaded"));
    EXPECT_THAT(view.log, ElementsAre("refresh 0102 0304 0506 0708"));
}

// The first start-up's card side runs on a worker while the toolkit starts. Whatever the
// worker meets, the holder sees what the start-up that runs each step when it comes shows,
// in the same order; where a step of the dialog's thread (the card module's loading) fails
// before a step the worker has already run, the dialog's thread's failure is the one shown,
// and what the worker opened meanwhile is let go. The worker begins no transaction before
// the card module is loaded.
TEST_F(WorkflowFake, StartupOnAWorkerShowsWhatTheStepByStepOneShows) {
    struct Case {
        const char* what;
        const char* moduleDirectory;
        bool registered;
        std::function<void(const std::string& atr)> scriptStepByStep;
        // The worker's script where it differs (null: the same); when given, the worker
        // has gone as far as it can (its connection, and the registration look-up) before
        // the dialog's thread gets to the card module, which then lets the card go.
        std::function<void(const std::string& atr)> scriptOnWorker;
        std::vector<std::string> log;
    };
    const std::string kShown = "refresh 0102 0304 0506 0708";  // the start-up's challenge
    auto readerOnly = [this](const std::string&) {
        scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
    };
    auto connected = [this](const std::string& atr) {
        scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
        scriptConnect(atr);
    };
    auto connectedAsAnotherCard = [this](const std::string& atr) {
        scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
        scriptConnect(atr, {"Other Card"});
    };
    const Case cases[] = {
        {"ready", FAULT_CARD_MODULE_DIR, true,
         [this](const std::string& atr) { scriptStartup(atr); }, nullptr, {kShown}},
        {"reader list fails", FAULT_CARD_MODULE_DIR, true,
         [this](const std::string&) {
             pcsc.add(step::establishContext().fails(SCARD_E_NO_SERVICE));
         },
         nullptr, {"code 40 0x8010001d @none"}},
        {"no card, then Retry finds one", FAULT_CARD_MODULE_DIR, true,
         [this](const std::string& atr) {
             scriptReaderSearch({kReader}, {SCARD_STATE_EMPTY});
             scriptStartup(atr);
         },
         nullptr, {"retry? 31 @none -> retry", kShown}},
        {"connection fails", FAULT_CARD_MODULE_DIR, true,
         [this](const std::string&) {
             scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
             pcsc.add(step::establishContext());
             pcsc.add(step::connect(kReader).fails(SCARD_E_SHARING_VIOLATION));
             pcsc.add(step::releaseContext());
         },
         nullptr, {"code 43 0x8010000b @none"}},
        {"not registered for the module", FAULT_CARD_MODULE_DIR, false,
         [this](const std::string& atr) {
             scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
             scriptConnect(atr, {"Other Card"});
             scriptTearDown();  // the tear-down's end of a transaction none holds
         },
         nullptr, {"retry? 32 @none -> cancel"}},
        {"transaction cannot begin", FAULT_CARD_MODULE_DIR, true,
         [this](const std::string& atr) {
             scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
             scriptConnect(atr);
             pcsc.add(step::beginTransaction().fails(SCARD_E_SHARING_VIOLATION));
             scriptTearDown();
         },
         nullptr, {"code 44 0x8010000b @none"}},
        // The worker gets further than the step that fails on the dialog's thread.
        {"module missing, card ready", "/nonexistent", true, readerOnly, connected,
         {"warning 33 @none"}},
        {"module missing and card not registered", "/nonexistent", false, readerOnly,
         connectedAsAnotherCard, {"warning 33 @none"}},
    };
    for (const Case& c : cases) {
        for (const bool onWorker : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (onWorker ? ", on a worker" : ", step by step"));
            std::filesystem::remove_all(database.root() + "/" + kCardName);
            const std::string atr = c.registered ? registerCard({}) : [&] {
                faultmodule::Script script;
                std::uint8_t bytes[faultmodule::kScriptLength] = {};
                const std::uint32_t length = faultmodule::encode(script, bytes);
                return fakepcsc::hexText(bytes, length);
            }();
            (onWorker && c.scriptOnWorker ? c.scriptOnWorker : c.scriptStepByStep)(atr);
            view.log.clear();
            const bool ready = !c.log.empty() && c.log.back() == kShown;
            view.retryAnswers.clear();
            if (ready && c.log.size() > 1) view.retryAnswers = {true};
            OskerinDlgModule workflow(c.moduleDirectory, database.root());
            auto preparation = std::make_unique<CardPreparation>(database.root());
            if (onWorker) {
                ASSERT_TRUE(preparation->startWorker());
                if (c.scriptOnWorker) {
                    ASSERT_TRUE(pcsc.waitUntilScriptDone());
                    pcsc.add(step::disconnect());  // no transaction to end
                    pcsc.add(step::releaseContext());
                }
            }
            const auto result = workflow.prepareCard(view, view, onWorker ? std::move(preparation)
                                                                    : nullptr);
            EXPECT_EQ(result, ready ? OskerinDlgModule::kStepDone : OskerinDlgModule::kStepStop);
            EXPECT_THAT(view.log, ::testing::ElementsAreArray(c.log));
            if (result == OskerinDlgModule::kStepDone) {
                ASSERT_TRUE(pcsc.waitUntilScriptDone());
                EXPECT_TRUE(workflow.session().icCard.inTransaction());
                scriptTearDown();
                workflow.releaseCard();
            }
            EXPECT_TRUE(pcsc.waitUntilScriptDone());
            EXPECT_EQ(workflow.session().icCard.hCard(), 0);
        }
    }
}

// A preparation that is never reported (the program ends during its start-up) lets go of
// what its worker opened: a connection that waits for the card module, or one in the
// transaction once allowed. One that ran step by step and was never asked opens nothing.
TEST_F(WorkflowFake, PreparationLeftUnreportedLetsItsCardGo) {
    const std::string atr = registerCard({});
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "in the transaction" : "waiting for the card module");
        scriptReaderSearch({kReader}, {SCARD_STATE_PRESENT});
        scriptConnect(atr);
        if (allowed) pcsc.add(step::beginTransaction());
        {
            CardPreparation preparation(database.root());
            ASSERT_TRUE(preparation.startWorker());
            if (allowed) preparation.allowTransaction();
            ASSERT_TRUE(pcsc.waitUntilScriptDone());
            if (allowed) pcsc.add(step::endTransaction());
            pcsc.add(step::disconnect());
            pcsc.add(step::releaseContext());
        }
        EXPECT_TRUE(pcsc.waitUntilScriptDone());
    }
    { CardPreparation unused(database.root()); }
    EXPECT_TRUE(pcsc.waitUntilScriptDone());
}
