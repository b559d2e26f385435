#pragma once
// An activation token that no user action stands behind, asked of the Wayland compositor on
// a connection of its own (xdg-activation-v1): with it a window asks for attention. GNOME
// then tells the user that the program is ready and brings it forward on a click; KDE marks
// it in the task bar; compositors without xdg-activation (weston) have no such thing.

#include <string>

// The token, or "" when there is no Wayland display, the compositor does not offer
// xdg-activation or does not answer in time.
std::string requestAttentionToken();
