#pragma once
// Bringing this process's window to the front at another instance's request.

#include <string>

#include <QString>

// Finds the visible top-level windows titled `title` (the dialog and any message box over
// it), restores them when minimised, raises them and activates the uppermost one: the open
// modal box when there is one, else the dialog. False when there is no such window.
//
// On Wayland a window is let to the front only with an activation token from the user's
// action: `activationToken` is the one the later instance was started with; it goes to the
// compositor on Qt's own connection (WaylandActivation). Without one (empty) the window asks
// for attention, at most once a second. X11 does without.
bool bringWindowToFront(const QString& title, const std::string& activationToken = {});
