/*
 * Obtains an xdg-activation token on a Wayland connection opened just for this. A sync round trip
 * lists the globals so that the activation global can be bound; then a token request with no
 * surface or serial is committed, and the connection is dispatched until the compositor's done
 * event fills the string. dispatchUntil drives both waits on the connection's default queue. Every
 * object is destroyed and the connection closed before returning, whether or not a token came.
 */
#include "WaylandAttentionToken.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

namespace {

// How long the compositor has to hand out the token.
constexpr int kAnswerTimeoutMs = 2000;

struct Globals {
    xdg_activation_v1* activation = nullptr;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t /*version*/) {
    auto* globals = static_cast<Globals*>(data);
    if (globals->activation == nullptr &&
        std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        globals->activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    }
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

void onDone(void* data, xdg_activation_token_v1* /*token*/, const char* token) {
    *static_cast<std::string*>(data) = token;
}

constexpr xdg_activation_token_v1_listener kTokenListener = {onDone};

// Dispatches the connection's events until `done` holds or the time is up.
template <typename Done>
bool dispatchUntil(wl_display* display, Done done) {
    while (!done()) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) return false;
        }
        // EAGAIN only means the socket is full and is not treated as an error; any other flush
        // failure ends the wait after cancelling the prepared read.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        // Each wait for the socket gets the full two seconds, so a compositor that answers in
        // pieces can take longer than two seconds in all.
        if (::poll(&fd, 1, kAnswerTimeoutMs) <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string requestAttentionToken() {
    // The display named by WAYLAND_DISPLAY, the one the program's windows are on.
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return {};
    }
    std::string token;
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    bool synced = false;
    // The sync's done event comes after every global the registry announces, so once synced is
    // set, the xdg-activation global, if offered, has been bound.
    wl_callback* sync = wl_display_sync(display);
    static constexpr wl_callback_listener kSyncListener = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(sync, &kSyncListener, &synced);
    if (dispatchUntil(display, [&] { return synced; }) && globals.activation != nullptr) {
        xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(globals.activation);
        xdg_activation_token_v1_add_listener(request, &kTokenListener, &token);
        xdg_activation_token_v1_commit(request);
        // On a failed wait the token is cleared, so only a completed answer is returned.
        if (!dispatchUntil(display, [&] { return !token.empty(); })) {
            token.clear();
        }
        xdg_activation_token_v1_destroy(request);
    }
    wl_callback_destroy(sync);
    if (globals.activation != nullptr) {
        xdg_activation_v1_destroy(globals.activation);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return token;
}
