#include "FakePcsc.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace fakepcsc {
namespace {
// Guards only the g_current pointer; each fake's own fields are guarded by its mutex_.
std::mutex g_currentLock;
FakePcsc* g_current = nullptr;  // under g_currentLock
}  // namespace

namespace step {
namespace {
Step make(const char* call) {
    Step s;
    s.call = call;
    return s;
}
}  // namespace
Step establishContext() { return make("SCardEstablishContext"); }
Step releaseContext() { return make("SCardReleaseContext"); }
Step listReaders(std::vector<std::string> names) {
    Step s = make("SCardListReaders");
    // An empty list also sets the result to SCARD_E_NO_READERS_AVAILABLE; a later .fails() on the
    // step overrides it.
    if (names.empty()) s.result = SCARD_E_NO_READERS_AVAILABLE;
    s.names = std::move(names);
    return s;
}
Step getStatusChange(const std::string& reader, DWORD eventState) {
    Step s = make("SCardGetStatusChange");
    s.reader = reader;
    s.eventState = eventState;
    return s;
}
Step connect(const std::string& reader, DWORD protocol) {
    Step s = make("SCardConnect");
    s.reader = reader;
    s.protocol = protocol;
    return s;
}
Step reconnect() { return make("SCardReconnect"); }
Step disconnect() { return make("SCardDisconnect"); }
Step status(const std::string& atrHex, DWORD protocol) {
    Step s = make("SCardStatus");
    // hex throws on malformed text when the script is built, so a typo never becomes a different
    // ATR.
    s.atr = hex(atrHex);
    s.protocol = protocol;
    return s;
}
Step beginTransaction() { return make("SCardBeginTransaction"); }
Step endTransaction() { return make("SCardEndTransaction"); }
Step transmit(const std::string& commandHex) {
    Step s = make("SCardTransmit");
    s.command = hex(commandHex);
    return s;
}
Step listCards(std::vector<std::string> names) {
    Step s = make("SCardListCardsA");
    s.names = std::move(names);
    return s;
}
}  // namespace step

// The count is raised while g_currentLock is held. The destructor clears g_current under the same
// lock first, so it cannot miss a call that already found the fake. Every non-null result must be
// paired with leave().
FakePcsc* enterCurrent() {
    std::lock_guard<std::mutex> guard(g_currentLock);
    if (g_current != nullptr) g_current->enter();
    return g_current;
}

// A second live fake adds a failure but still takes g_current. The first fake's destructor then
// leaves g_current alone, because it is no longer equal to that fake.
FakePcsc::FakePcsc() {
    std::lock_guard<std::mutex> guard(g_currentLock);
    if (g_current != nullptr) ADD_FAILURE() << "a second FakePcsc while one lives";
    g_current = this;
}

// The order matters. Unregistering first stops new calls from entering, setting released_ frees
// any caller blocked in holdIfHanging, and only then can inFlight_ reach zero. Without released_,
// a hung step would block this wait forever.
FakePcsc::~FakePcsc() {
    {
        std::lock_guard<std::mutex> guard(g_currentLock);
        if (g_current == this) g_current = nullptr;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return inFlight_ == 0; });
}

void FakePcsc::enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++inFlight_;
}

// The notification wakes the destructor waiting for inFlight_ to reach zero.
void FakePcsc::leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    changed_.notify_all();
}

void FakePcsc::script(std::initializer_list<Step> steps) {
    for (const Step& s : steps) add(s);
}

void FakePcsc::add(const Step& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(s);
}

// Every call is logged with its arrival time, even a mismatch. On a mismatch next_ stays put, so
// the step is still expected later. A copy of the step is returned so the caller can use it after
// the lock is released.
std::optional<Step> FakePcsc::take(const char* call, const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(entry);
    logTimes_.push_back(Clock::now());
    if (next_ >= steps_.size()) {
        ADD_FAILURE() << "unexpected call after the script's end: " << entry;
        return std::nullopt;
    }
    const Step& s = steps_[next_];
    if (s.call != call) {
        ADD_FAILURE() << "step " << next_ + 1 << " expects " << s.call << ", got: " << entry;
        return std::nullopt;
    }
    ++next_;
    changed_.notify_all();
    return s;
}

// released_ is never cleared, so once it is set, later hangs() steps return at once.
void FakePcsc::holdIfHanging(const Step& s) {
    if (!s.hang) return;
    std::unique_lock<std::mutex> lock(mutex_);
    hanging_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
}

void FakePcsc::releaseHang() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

// hanging_ is never reset, so after the first hang this returns true immediately; it returns false
// only on timeout.
bool FakePcsc::waitUntilHanging(std::chrono::milliseconds guard) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, guard, [this] { return hanging_; });
}

// Adding steps after this returns true makes the condition false again.
bool FakePcsc::waitUntilScriptDone(std::chrono::milliseconds guard) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, guard, [this] { return next_ == steps_.size(); });
}

// The full call log is printed only when something is left over, to help trace the divergence.
void FakePcsc::expectScriptDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = next_; i < steps_.size(); ++i) {
        ADD_FAILURE() << "step " << i + 1 << " (" << steps_[i].call << ") left unused";
    }
    for (const SCARDCONTEXT c : contexts_) ADD_FAILURE() << "context " << c << " left open";
    for (const Card& c : cards_) ADD_FAILURE() << "card handle " << c.handle << " left open";
    if (next_ < steps_.size() || !contexts_.empty() || !cards_.empty()) {
        std::ostringstream text;
        for (const std::string& entry : log_) text << "  " << entry << "\n";
        ADD_FAILURE() << "calls made:\n" << text.str();
    }
}

std::vector<std::string> FakePcsc::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<FakePcsc::TimedEntry> FakePcsc::timedLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TimedEntry> entries;
    // take() appends to log_ and logTimes_ together under the lock, so the same index refers to
    // the same call in both.
    for (std::size_t i = 0; i < log_.size(); ++i) entries.push_back({log_[i], logTimes_[i]});
    return entries;
}

std::string FakePcsc::logText() const {
    std::string text;
    for (const std::string& entry : log()) text += entry + "\n";
    return text;
}

std::size_t FakePcsc::stepsUsed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

// Handles start at 0x1000 and only grow, so a closed handle is never handed out again and stays
// unknown to isContext.
SCARDCONTEXT FakePcsc::openContext() {
    std::lock_guard<std::mutex> lock(mutex_);
    contexts_.push_back(nextContext_);
    return nextContext_++;
}

bool FakePcsc::closeContext(SCARDCONTEXT context) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find(contexts_.begin(), contexts_.end(), context);
    if (it == contexts_.end()) return false;
    contexts_.erase(it);
    // pcsc-lite closes the context's card handles with it.
    cards_.erase(std::remove_if(cards_.begin(), cards_.end(),
                                [&](const Card& c) { return c.context == context; }),
                 cards_.end());
    return true;
}

bool FakePcsc::isContext(SCARDCONTEXT context) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(contexts_.begin(), contexts_.end(), context) != contexts_.end();
}

// The context is not checked here; the caller must verify it is open first.
SCARDHANDLE FakePcsc::openCard(SCARDCONTEXT context, DWORD protocol) {
    std::lock_guard<std::mutex> lock(mutex_);
    cards_.push_back({nextCard_, context, protocol});
    return nextCard_++;
}

bool FakePcsc::closeCard(SCARDHANDLE card) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(cards_.begin(), cards_.end(),
                                 [&](const Card& c) { return c.handle == card; });
    if (it == cards_.end()) return false;
    cards_.erase(it);
    return true;
}

bool FakePcsc::isCard(SCARDHANDLE card) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(cards_.begin(), cards_.end(),
                       [&](const Card& c) { return c.handle == card; });
}

// An unknown handle is ignored.
void FakePcsc::setProtocol(SCARDHANDLE card, DWORD protocol) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Card& c : cards_) {
        if (c.handle == card) c.protocol = protocol;
    }
}

// Returns 0 for an unknown or closed handle.
DWORD FakePcsc::protocolOf(SCARDHANDLE card) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Card& c : cards_) {
        if (c.handle == card) return c.protocol;
    }
    return 0;
}

}  // namespace fakepcsc
