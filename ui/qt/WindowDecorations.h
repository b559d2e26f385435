#pragma once
// The dialog and its message boxes are of fixed size. Where the window manager draws the
// frame (X11, Windows, KDE's Wayland compositor) it leaves out maximize for a window whose
// smallest and largest sizes agree; on a Wayland desktop without server-side decorations
// (GNOME, weston) Qt draws the frame itself, always with a maximize button, and its title
// within the window's own width.

class QMessageBox;
class QWidget;

// Undoes any maximizing of `window` as soon as it is asked for (the frame's button, a double
// click on the title): the window keeps its size and place.
void keepUnmaximized(QWidget* window);

// Where Qt draws the frame, widens `box` so that its title fits beside the frame's buttons.
void makeRoomForTitle(QMessageBox& box);
