/*
 * Keeps one process-wide Activation that binds xdg-activation-v1 on Qt's display the first time it
 * is needed, over a wrapper whose objects report to an event queue of their own.
 * activateWaylandWindow sends an activation straight away with a given token;
 * requestWaylandAttention asks the compositor for a token, and a 20 ms timer on the event loop
 * dispatches the queue until the token arrives and activates the window with it, or gives up after
 * two seconds. releaseWaylandActivation stops the timer and destroys every object; binding is not
 * tried again afterwards, so later calls return false.
 */
#include "WaylandActivation.h"

#include <chrono>
#include <cstring>
#include <optional>

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <poll.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

namespace {

// How long the compositor has to answer.
constexpr auto kAnswerTimeout = std::chrono::seconds(2);
// Attention requests at most this often.
constexpr auto kAttentionInterval = std::chrono::seconds(1);
// How often a pending answer is looked for.
constexpr int kPollMs = 20;

using Clock = std::chrono::steady_clock;

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t /*version*/);
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

void onDone(void* data, xdg_activation_token_v1* token, const char* text);
constexpr xdg_activation_token_v1_listener kTokenListener = {onDone};

// The xdg-activation global, bound on Qt's display with an event queue of its own: Qt reads
// the connection (in its own thread or its event loop) and puts this queue's events aside;
// they are dispatched here, from the GUI thread, and only here.
class Activation {
public:
    static Activation& get() {
        static Activation activation;
        return activation;
    }

    // The global, bound on first use; null when there is none.
    xdg_activation_v1* global() {
        // Binding is tried once: tried_ stays set after a failed bind or a release, so a missing
        // global costs the round trip to the compositor only once.
        if (!tried_) {
            tried_ = true;
            bind();
        }
        return global_;
    }

    wl_display* display() const { return display_; }

    bool request(QWindow* window) {
        const auto now = Clock::now();
        // One token at a time and at most one request a second, counted from the last accepted
        // request: with one at 0 s, another at 0.5 s is refused, and one at 1.2 s is taken if the
        // first has been answered or dropped by then.
        if (pending_ != nullptr || (last_ && now - *last_ < kAttentionInterval)) return false;
        wl_surface* surface = surfaceOf(window);
        if (surface == nullptr || global() == nullptr) return false;
        // last_ marks the request's start, so check() drops the request when no token has come two
        // seconds after this.
        last_ = now;
        token_.clear();
        target_ = window;
        pending_ = xdg_activation_v1_get_activation_token(global_);
        xdg_activation_token_v1_add_listener(pending_, &kTokenListener, this);
        xdg_activation_token_v1_set_surface(pending_, surface);
        xdg_activation_token_v1_commit(pending_);
        wl_display_flush(display_);
        // The answer is dispatched from the timer and never awaited here, so the caller returns at
        // once.
        poll_.start();
        return true;
    }

    void answered(const char* token) { token_ = token; }

    static wl_surface* surfaceOf(QWindow* window) {
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        if (window == nullptr || native == nullptr || window->handle() == nullptr) return nullptr;
        return static_cast<wl_surface*>(
            native->nativeResourceForWindow(QByteArrayLiteral("surface"), window));
    }

    bool wanted() const { return global_ == nullptr; }
    void found(xdg_activation_v1* global) { global_ = global; }

    void release() {
        // The timer goes first, so check() cannot run on destroyed objects; the token request goes
        // before the global it came from, and the queue last, after every proxy on it.
        poll_.stop();
        drop();
        if (global_ != nullptr) xdg_activation_v1_destroy(global_);
        if (registry_ != nullptr) wl_registry_destroy(registry_);
        if (wrapper_ != nullptr) wl_proxy_wrapper_destroy(wrapper_);
        if (queue_ != nullptr) wl_event_queue_destroy(queue_);
        global_ = nullptr;
        registry_ = nullptr;
        wrapper_ = nullptr;
        queue_ = nullptr;
        // The display belongs to Qt and is only forgotten here, not disconnected.
        display_ = nullptr;
    }

private:
    Activation() {
        poll_.setInterval(kPollMs);
        QObject::connect(&poll_, &QTimer::timeout, [this] { check(); });
    }

    void bind() {
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        if (native == nullptr ||
            !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            return;
        }
        display_ = static_cast<wl_display*>(
            native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
        if (display_ == nullptr) return;
        queue_ = wl_display_create_queue(display_);
        // Proxies made from the wrapper inherit queue_, so the registry, the bound global and
        // every token request report to this queue and not to the one Qt dispatches.
        wrapper_ = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_), queue_);
        registry_ = wl_display_get_registry(wrapper_);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        // Once, the first time a window is brought forward: the compositor lists its globals.
        if (!dispatchFor(kAnswerTimeout)) global_ = nullptr;
    }

    // Reads and dispatches this queue until the compositor has answered everything sent so far
    // or the time is up.
    bool dispatchFor(Clock::duration limit) {
        bool synced = false;
        // The sync callback is made on the wrapper, so its done event arrives on queue_ after
        // every event the compositor sent in answer to earlier requests, the registry's globals
        // among them.
        wl_callback* sync = wl_display_sync(wrapper_);
        static constexpr wl_callback_listener kSyncListener = {
            [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(sync, &kSyncListener, &synced);
        const auto deadline = Clock::now() + limit;
        while (!synced) {
            // prepare_read_queue fails while events wait on queue_; these are dispatched first,
            // and a read is prepared only once the queue is empty, as libwayland requires before
            // reading the socket.
            while (wl_display_prepare_read_queue(display_, queue_) != 0) {
                if (wl_display_dispatch_queue_pending(display_, queue_) < 0) break;
            }
            if (synced) {
                wl_display_cancel_read(display_);
                break;
            }
            wl_display_flush(display_);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
            // The poll waits only for the time left until the deadline; on timeout or error the
            // prepared read is cancelled, since each successful prepare must end in a read or a
            // cancel.
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                wl_display_cancel_read(display_);
                break;
            }
            if (wl_display_read_events(display_) < 0 ||
                wl_display_dispatch_queue_pending(display_, queue_) < 0) {
                break;
            }
        }
        wl_callback_destroy(sync);
        return synced;
    }

    // From the event loop while a token is awaited: no waiting here.
    void check() {
        // After a release, or once no request is pending, the timer stops itself.
        if (display_ == nullptr || pending_ == nullptr) {
            poll_.stop();
            return;
        }
        // Only what Qt's reading has already set aside on queue_ is dispatched; the socket is
        // never read here, so the event loop is never blocked.
        wl_display_dispatch_queue_pending(display_, queue_);
        if (!token_.empty()) {
            // target_ is a QPointer: if the window went away in the meantime, the token is dropped
            // unused.
            if (wl_surface* surface = surfaceOf(target_)) {
                xdg_activation_v1_activate(global_, token_.c_str(), surface);
                wl_display_flush(display_);
            }
            drop();
        } else if (last_ && Clock::now() - *last_ > kAnswerTimeout) {
            drop();
        }
        if (pending_ == nullptr) poll_.stop();
    }

    void drop() {
        // Once the token object is destroyed, no onDone arrives for it any more; token_ and
        // target_ are cleared so that the next request starts fresh.
        if (pending_ != nullptr) xdg_activation_token_v1_destroy(pending_);
        pending_ = nullptr;
        token_.clear();
        target_.clear();
    }

    bool tried_ = false;
    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    wl_display* wrapper_ = nullptr;
    wl_registry* registry_ = nullptr;
    xdg_activation_v1* global_ = nullptr;
    xdg_activation_token_v1* pending_ = nullptr;
    std::string token_;
    QPointer<QWindow> target_;
    // Time of the last accepted request; empty until the first one, so the first request is never
    // held back.
    std::optional<Clock::time_point> last_;
    QTimer poll_;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t /*version*/) {
    auto* activation = static_cast<Activation*>(data);
    // Only the first xdg_activation_v1 global is bound, at version 1, which has every request used
    // here.
    if (activation->wanted() && std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        activation->found(static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1)));
    }
}

void onDone(void* data, xdg_activation_token_v1* /*token*/, const char* text) {
    static_cast<Activation*>(data)->answered(text);
}

}  // namespace

bool activateWaylandWindow(QWindow* window, const std::string& token) {
    Activation& activation = Activation::get();
    wl_surface* surface = Activation::surfaceOf(window);
    // The surface is looked up first, so that a window without one never causes the first,
    // blocking bind.
    xdg_activation_v1* global = surface != nullptr ? activation.global() : nullptr;
    // An empty token also gives false, but only after the global has been bound.
    if (global == nullptr || token.empty()) return false;
    xdg_activation_v1_activate(global, token.c_str(), surface);
    wl_display_flush(activation.display());
    return true;
}

bool requestWaylandAttention(QWindow* window) {
    return Activation::get().request(window);
}

void releaseWaylandActivation() {
    Activation::get().release();
}
