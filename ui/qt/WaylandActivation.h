#pragma once
// Bringing a window forward on Wayland (xdg-activation-v1), on the connection Qt's windows use:
// Qt's own display and the window's own surface, through Qt's native interface. Nothing goes
// through the environment (setting a variable while other threads run is not safe).
//
// With an activation token from a user's action (the one a later instance was started with)
// the compositor lets the window to the front. Without one the window asks for attention with
// a token of its own, which no user action stands behind: the compositor decides what to show
// (GNOME tells the user that the program is ready and brings it forward on a click; KDE marks
// it in the task bar; compositors without xdg-activation, weston, have no such thing).

#include <string>

class QWindow;

// Sends the activation of `window` with `token`. False when the program is not on Wayland, the
// compositor offers no xdg-activation or the window has no surface.
bool activateWaylandWindow(QWindow* window, const std::string& token);

// Asks the compositor for a token and, once it comes, activates `window` with it. Returns at
// once: the answer is awaited from the event loop, for at most two seconds. At most one request
// a second, and one at a time; a request beyond that is dropped (false).
bool requestWaylandAttention(QWindow* window);

// Lets go of everything held on Qt's connection; called before the application object goes,
// which closes the connection.
void releaseWaylandActivation();
