#pragma once
// Bringing this process's window to the front at another instance's request.

#include <QString>

// Finds the visible top-level windows titled `title` (the dialog and any message box over
// it), restores them when minimised, raises them and activates the uppermost one: the open
// modal box when there is one, else the dialog. False when there is no such window.
bool bringWindowToFront(const QString& title);
