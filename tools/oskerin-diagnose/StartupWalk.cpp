/*
 * Walks the tool's start-up steps and records each one in the shared DiagnosisReport, in a fixed
 * order. The order is: PC/SC service, readers, card, card state, card type, card module file and
 * load, whether the card is free, then the four steps that talk to the card. A check that fails
 * writes Skipped records for the later steps in its chain, so each step name gets one record.
 * Earlier steps fill members that later steps read: chosenReader_, the ATR, eventState_ and
 * cardType_. The card steps run on a worker thread with a report of their own, which is merged in
 * only if it finishes within cardStepsLimit_.
 */
#include "StartupWalk.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "CardTypeSurvey.h"
#include "GuardedStep.h"
#include "Pcsc.h"
#include "PlatformPaths.h"
#include "QV_CardModule.h"
#include "QV_ICCard.h"
#include "QV_ResourceManager.h"
#include "QV_WrapCM.h"
#include "RegAtrCardName.h"

namespace {

// Two uppercase digits per byte, e.g. bytes 3B 8F give "3B8F"; length 0 gives "".
std::string hex(const std::uint8_t* bytes, std::uint32_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint32_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

std::string code(ResultCode value) {
    char text[16];
    // Eight zero-padded lowercase hexadecimal digits, e.g. 5 becomes "0x00000005".
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

// Names every set flag, joined by ", ". For example PRESENT with INUSE gives "present, in use by
// another program"; a state with none of these flags gives "no state".
std::string stateText(std::uint32_t state) {
    std::string text;
    const auto add = [&](const char* word) {
        if (!text.empty()) text += ", ";
        text += word;
    };
    if (state & SCARD_STATE_PRESENT) add("present");
    if (state & SCARD_STATE_EMPTY) add("empty");
    if (state & SCARD_STATE_MUTE) add("mute");
    if (state & SCARD_STATE_INUSE) add("in use by another program");
    if (state & SCARD_STATE_EXCLUSIVE) add("held exclusively by another program");
    if (state & SCARD_STATE_UNAVAILABLE) add("unavailable");
    return text.empty() ? std::string("no state") : text;
}

#if defined(_WIN32)
constexpr char kStartService[] =
    "start the Smart Card service (sc start SCardSvr) and set its start type to automatic";
#else
constexpr char kStartService[] =
    "start the PC/SC service (systemctl start pcscd.socket) and check that this user may "
    "reach it";
#endif

}  // namespace

StartupWalk::StartupWalk(DiagnosisReport& report, std::chrono::seconds cardStepsLimit)
    : report_(report), cardStepsLimit_(cardStepsLimit) {}

void StartupWalk::run() {
    // Step by step as the tool's start-up; only the card module's steps do not depend on
    // the card and run whatever the card steps found.
    bool card = checkService() && findReaders() && findCard() && readCardState();
    // The && chain stops at the first false check, and that check has already written Skipped
    // records for the rest of the chain, so only the card type is left to skip here.
    if (card) {
        findCardType();
    } else {
        skip(kCardType, "no card to look up");
    }
    // Module file and load run even without a card. checkModuleFile must come first, because
    // loadModule reads its result back from the report.
    checkModuleFile();
    loadModule();
    // Without a card, every later step is Skipped and neither the instance lock nor the card's
    // flags are checked.
    if (!card) {
        for (const char* name : {kCardFree, kConnect, kCardName, kTransaction, kContext}) {
            skip(name, "no card to talk to");
        }
        return;
    }
    // The free check comes before anything connects to the card.
    if (!checkCardIsFree()) {
        // These steps are Stopped, not Skipped: the report's enum defines Stopped as not tried
        // because another program holds the card.
        for (const char* name : {kConnect, kCardName, kTransaction, kContext}) stop(name);
        return;
    }
    runCardSteps();
}

void StartupWalk::skip(const char* name, const char* why) {
    report_.add(name, StepOutcome::Skipped, why);
}

void StartupWalk::stop(const char* name) {
    report_.add(name, StepOutcome::Stopped, "not tried: the card is in use");
}

bool StartupWalk::checkService() {
    SCARDCONTEXT context = 0;
    const ResultCode e =
        toResultCode(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context));
    // Any result other than success fails the step, and the value goes with it so that it appears
    // as the error value in the holder's message.
    if (e != scard::S_SUCCESS) {
        // The tool's reader search opens the same context and fails with the same value.
        report_.failWithCode(kService, "the PC/SC service cannot be reached (" + code(e) + ")",
                             message::ReaderListFailed, e, kStartService);
        skip(kReaders, "no PC/SC service");
        skip(kCard, "no PC/SC service");
        skip(kCardState, "no PC/SC service");
        return false;
    }
    // The context was only a probe and is released at once.
    SCardReleaseContext(context);
    report_.add(kService, StepOutcome::Passed, "the PC/SC service answers");
    return true;
}

bool StartupWalk::findReaders() {
    QV_ResourceManager readers;
    const ResultCode listed = readers.listReaders();
    // An empty reader set shows either as the dedicated result or as a successful list with no
    // entries; both get the NoReader message, which carries no error value.
    if (listed == scard::E_NO_READERS_AVAILABLE ||
        (listed == scard::S_SUCCESS && readers.readerCount == 0)) {
        report_.fail(kReaders, "the PC/SC service lists no reader", message::NoReader,
                     "connect a card reader (and check that its driver is installed: the "
                     "service must list it)");
    } else if (listed != scard::S_SUCCESS) {
        report_.failWithCode(kReaders, "the reader list fails (" + code(listed) + ")",
                             message::ReaderListFailed, listed, kStartService);
    } else {
        // The presence test is the tool's own: the first reader with an answering card wins.
        std::string detail;
        // Every reader is tested and listed. The first with an answering card becomes
        // chosenReader_; later ones are only noted. For two readers the detail may read "A": no
        // answering card; "B": card (the tool takes this one).
        for (std::uint32_t i = 0; i < readers.readerCount; ++i) {
            const char* name = readers.readerStates[i].szReader;
            const ResultCode present = checkCardInReader(name);
            if (!detail.empty()) detail += "; ";
            detail += inQuotes(name);
            if (present == scard::S_SUCCESS) {
                detail += chosenReader_.empty() ? ": card (the tool takes this one)" : ": card";
                if (chosenReader_.empty()) chosenReader_ = name;
            } else if (present == scard::E_NO_SMARTCARD) {
                detail += ": no answering card";
            } else {
                detail += ": " + code(present);
            }
        }
        readerCount_ = readers.readerCount;
        readerList_ = detail;
        report_.add(kReaders, StepOutcome::Passed,
                    std::to_string(readerCount_) +
                        (readerCount_ == 1 ? " reader: " : " readers: ") + detail);
        return true;
    }
    // Reached from both failure branches above.
    skip(kCard, "no reader");
    skip(kCardState, "no reader");
    return false;
}

bool StartupWalk::findCard() {
    // chosenReader_ is set only by findReaders' presence test, so empty means no reader had an
    // answering card.
    if (chosenReader_.empty()) {
        report_.fail(kCard, "no reader holds a card that answers", message::NoCard,
                     "insert the card (chip first, contacts up); a card that does not answer "
                     "counts as none: clean its contacts or try another reader");
        skip(kCardState, "no card");
        return false;
    }
    report_.add(kCard, StepOutcome::Passed, "in " + inQuotes(chosenReader_));
    return true;
}

bool StartupWalk::readCardState() {
    // The reader's view of the card, without connecting to it: SCardGetStatusChange with a
    // timeout of 0 ms never waits and never talks to the card.
    SCARDCONTEXT context = 0;
    ResultCode e =
        toResultCode(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context));
    SCARD_READERSTATEA state{};
    // With SCARD_STATE_UNAWARE as the current state, the call reports the present state at once.
    // If the context fails, state stays zeroed and e carries the failure.
    if (e == scard::S_SUCCESS) {
        state.szReader = chosenReader_.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        e = toResultCode(SCardGetStatusChangeA(context, 0, &state, 1));
        SCardReleaseContext(context);
    }
    // A successful read without the present flag also fails; its detail then shows 0x00000000.
    if (e != scard::S_SUCCESS || !(state.dwEventState & SCARD_STATE_PRESENT)) {
        // Gone since the presence test: what the holder would meet at the next start.
        report_.fail(kCardState, "the card's state cannot be read (" + code(e) + ")",
                     message::NoCard, "insert the card again and repeat the diagnosis");
        return false;
    }
    // An ATR longer than atr_ is dropped entirely (length 0) rather than cut, and its hex text is
    // then empty.
    atrLen_ = state.cbAtr <= sizeof atr_ ? state.cbAtr : 0;
    for (std::uint32_t i = 0; i < atrLen_; ++i) atr_[i] = state.rgbAtr[i];
    eventState_ = static_cast<std::uint32_t>(state.dwEventState);
    report_.add(kCardState, StepOutcome::Passed,
                "ATR " + hex(atr_, atrLen_) + ", " + stateText(eventState_));
    return true;
}

void StartupWalk::findCardType() {
    const std::string root = platform::kSmartCardDatabaseRoot;
    RegAtrCardName registration(root);
    // On success cardType_ gets the registered name, which talkToCard later hands to the card
    // module. On failure it stays empty and the card-name step is skipped.
    if (registration.findCardName(atr_, atrLen_)) {
        cardType_ = registration.getFoundName();
        report_.add(kCardType, StepOutcome::Passed,
                    "card type " + inQuotes(cardType_) + " in " + root + " names " +
                        platform::kCardModuleFileName);
        return;
    }
    std::string detail = "no card type in " + root + " registers ATR " + hex(atr_, atrLen_) +
                         " for " + platform::kCardModuleFileName;
    // Each other card type matching the ATR is listed with the module it names, showing why the
    // lookup for this module failed.
    for (const SurveyedCardType& other : cardTypesMatchingAtr(root, atr_, atrLen_)) {
        detail += "; card type " + inQuotes(other.name) + " matches the ATR but names " +
                  (other.moduleFile.empty() ? std::string("no readable module")
                                            : inQuotes(other.moduleFile));
    }
    report_.fail(kCardType, detail, message::UnusableCard,
                 std::string("register the card type for ") + platform::kCardModuleFileName +
                     " with its ATR and mask (register-card-type), or give the holder a card "
                     "of a registered type");
}

void StartupWalk::checkModuleFile() {
    QV_WrapCM wrapper;
    modulePath_ = wrapper.getLibraryPath();
    if (modulePath_.empty()) {
        report_.fail(kModuleFile,
                     std::string("no full path can be made for ") + platform::kCardModuleFileName +
                         " (no usable system directory)",
                     message::NoCardModule, "repair the system directory setting");
        return;
    }
    // The error_code overload does not throw; a path whose status cannot be read has no known type
    // and counts as not there.
    std::error_code error;
    const auto status = std::filesystem::status(modulePath_, error);
    if (!std::filesystem::exists(status)) {
        report_.fail(kModuleFile, modulePath_ + " is not there", message::NoCardModule,
                     "install the card maker's card module so that it is " + modulePath_);
        return;
    }
    if (!std::filesystem::is_regular_file(status)) {
        report_.fail(kModuleFile, modulePath_ + " is not a file", message::NoCardModule,
                     "install the card maker's card module as the file " + modulePath_);
        return;
    }
    report_.add(kModuleFile, StepOutcome::Passed, modulePath_ + " is there");
}

void StartupWalk::loadModule() {
    // Reads checkModuleFile's result from the report, so that step must already have run.
    if (!report_.passed(kModuleFile)) {
        skip(kModuleLoad, "no card module file");
        return;
    }
    QV_WrapCM wrapper;
    // guardedStep turns what happens inside into a result code. Loading and the export lookup are
    // separate steps, so the detail can tell a library that does not load from one without the
    // export.
    if (guardedStep([&] { wrapper.loadLib(); }) != scard::S_SUCCESS) {
        report_.fail(kModuleLoad,
                     modulePath_ +
                         " cannot be loaded (not a library for this system, or a "
                         "library it needs is missing)",
                     message::NoCardModule,
                     "reinstall the card maker's card module for this system");
        return;
    }
    if (guardedStep([&] { (void)wrapper.getProcAddress(); }) != scard::S_SUCCESS) {
        report_.fail(kModuleLoad,
                     modulePath_ + " loads but has no export " + kCardAcquireContextExport,
                     message::NoCardModule,
                     "the file is no card module: install the card maker's card module");
        return;
    }
    report_.add(kModuleLoad, StepOutcome::Passed,
                std::string("loaded; it exports ") + kCardAcquireContextExport);
}

bool StartupWalk::checkCardIsFree() {
    // The lock check comes before the card's flags, so a running instance is reported even when
    // the card is not in use at this moment.
    instance_ = findRunningInstance();
    if (instance_.found) {
        std::string who = "a running Oskerin";
        if (instance_.process != 0) who += " (process " + std::to_string(instance_.process) + ")";
        // The action is set on the record that add returned, before any other record is added.
        report_
            .add(kCardFree, StepOutcome::Stopped,
                 who + " holds its instance lock " + instance_.where +
                     "; the steps that talk to the card are not run, so that its card stays "
                     "undisturbed")
            .action = "let the holder finish or close that Oskerin, then diagnose again";
        return false;
    }
    // eventState_ is what readCardState saw. Only the two in-use flags are passed to stateText, so
    // the detail names just those.
    if (eventState_ & (SCARD_STATE_INUSE | SCARD_STATE_EXCLUSIVE)) {
        report_
            .add(kCardFree, StepOutcome::Stopped,
                 "the card is " +
                     stateText(eventState_ & (SCARD_STATE_INUSE | SCARD_STATE_EXCLUSIVE)) +
                     "; the steps that talk to the card are not run")
            .action =
            "close the program that uses the card (another Oskerin, a browser or "
            "a signing tool), then diagnose again";
        return false;
    }
    report_.add(kCardFree, StepOutcome::Passed, "no running Oskerin, no other program on the card");
    return true;
}

void StartupWalk::runCardSteps() {
    // The card was free a moment ago; a program that takes it in between would make the
    // connection's status query or the transaction wait until it lets go, which may be for
    // as long as a holder is on the phone. The steps run on a worker of their own, and the
    // diagnosis does not wait for it beyond its limit.
    auto steps = std::make_shared<DiagnosisReport>();
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread worker([steps, finished, reader = chosenReader_, cardType = cardType_,
                        moduleLoaded = report_.passed(kModuleLoad)] {
        talkToCard(reader, cardType, moduleLoaded, *steps);
        finished->set_value();
    });
    // If it finishes in time, the worker is joined and its records are copied into the main report
    // in order.
    if (done.wait_for(cardStepsLimit_) == std::future_status::ready) {
        worker.join();
        for (const StepRecord& step : steps->steps()) report_.append(step);
        return;
    }
    // Past the limit the worker is detached and its records are never read; the four card steps
    // are reported as Stopped instead.
    worker.detach();
    report_.markUnfinished();
    for (const char* name : {kConnect, kCardName, kTransaction, kContext}) {
        report_
            .add(name, StepOutcome::Stopped,
                 "not finished: the card stopped answering or another program took it "
                 "during the diagnosis, and it was not waited for")
            .action =
            "let the holder finish or close the program on the card, then diagnose "
            "again";
    }
}

// Gets everything it needs as arguments and writes only to out, so the worker shares no state with
// the walk.
void StartupWalk::talkToCard(const std::string& reader, const std::string& cardType,
                             bool moduleLoaded, DiagnosisReport& out) {
    QV_ICCard card;
    ResultCode e = guardedStep([&] { card.connect(reader.c_str()); });
    // An unknown-card result gets the unusable-card message without an error value; any other
    // failure shows its code.
    if (e == scard::E_UNKNOWN_CARD) {
        out.fail(kConnect,
                 "the PC/SC service knows no card name for the card's ATR (" + code(e) + ")",
                 message::UnusableCard,
                 "register the card type for the card's ATR (register-card-type)");
    } else if (e != scard::S_SUCCESS) {
        out.failWithCode(kConnect, "connecting to the card fails (" + code(e) + ")",
                         message::CardOpenFailed, e,
                         "take the card out and insert it again; if it stays, try "
                         "another reader or card");
    } else {
        // Any protocol other than T=0 is shown as T=1; a null card name is shown as "".
        out.add(kConnect, StepOutcome::Passed,
                std::string("connected shared, ") +
                    (card.protocol() == SCARD_PROTOCOL_T0 ? "T=0" : "T=1") +
                    "; the service names the card " +
                    inQuotes(card.cardName() != nullptr ? card.cardName() : ""));
    }
    // e still holds the connect result here.
    if (e != scard::S_SUCCESS) {
        for (const char* name : {kCardName, kTransaction, kContext}) {
            out.add(name, StepOutcome::Skipped, "not connected");
        }
        return;
    }

    // As the tool does: the card module gets the registered name.
    if (cardType.empty()) {
        out.add(kCardName, StepOutcome::Skipped, "no card type");
    } else if (card.cardName() != nullptr && cardType == card.cardName()) {
        // The service already names the card with the registered type, so nothing is set.
        out.add(kCardName, StepOutcome::Passed, "the card module gets " + inQuotes(cardType));
    } else if (e = guardedStep([&] { card.setCardName(cardType.c_str()); });
               e != scard::S_SUCCESS) {
        // e now holds setCardName's result, assigned in the else-if's init statement.
        out.failWithCode(
            kCardName,
            "the registered name " + inQuotes(cardType) + " cannot be set (" + code(e) + ")",
            message::CardOpenFailed, e,
            "rename the card type to a name valid in the holder's locale");
    } else {
        out.add(kCardName, StepOutcome::Passed,
                "the card module gets the registered name " + inQuotes(cardType));
    }

    // The transaction is tried even when the card-name step failed; only the context step depends
    // on that step.
    e = guardedStep([&] { card.beginTransaction(); });
    if (e != scard::S_SUCCESS) {
        out.failWithCode(kTransaction, "the transaction cannot begin (" + code(e) + ")",
                         message::TransactionFailed, e,
                         "close every other program that uses the card, take the card out "
                         "and insert it again");
        out.add(kContext, StepOutcome::Skipped, "no transaction");
        // No transaction was begun, so only the connection is released.
        card.release();
        return;
    }
    out.add(kTransaction, StepOutcome::Passed, "begun");

    // The context step needs both a loaded module and a passed card-name step; a failed card-name
    // step is reported here as "no card type".
    if (!moduleLoaded || !out.passed(kCardName)) {
        out.add(kContext, StepOutcome::Skipped, moduleLoaded ? "no card type" : "no card module");
    } else {
        QV_CardModule cardModule;
        // Opening the library and acquiring the context form one guarded step, so a failure in
        // either gives one result.
        e = guardedStep([&] {
            cardModule.library().openLibrary();
            cardModule.CardAcquireContext(card);
        });
        if (e == scard::E_UNKNOWN_CARD) {
            out.fail(kContext, "the card module does not serve this card (" + code(e) + ")",
                     message::UnusableCard,
                     "the card type is registered for a card the card module does not "
                     "know: check the registration's ATR and the card module's version");
        } else if (e != scard::S_SUCCESS) {
            out.failWithCode(kContext, "the card module refuses the context (" + code(e) + ")",
                             message::ContextFailed, e,
                             "ask the card maker about this result of CardAcquireContext");
        } else {
            out.add(kContext, StepOutcome::Passed,
                    "CardAcquireContext succeeded; the context is deleted again");
        }
        // The context is deleted and the library closed whatever CardAcquireContext returned.
        cardModule.CardDeleteContext();
        cardModule.library().closeLibrary();
    }
    // The transaction is ended before the connection is released.
    card.endTransaction(false);
    card.release();
}
