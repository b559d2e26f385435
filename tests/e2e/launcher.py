"""A desktop launcher for the end-to-end tests on Wayland: a full-screen GTK window that covers
whatever else is shown and takes the keyboard, as a menu or a file manager would. When it is
clicked it asks the compositor for an activation token, as a launcher does before it starts a
program, and writes the token on a line of its own; the test starts the program with it in
XDG_ACTIVATION_TOKEN.

    launcher.py        prints "shown" once on the screen, "focused" when it has the keyboard,
                       "pointed" when the pointer enters it, and "token TOKEN" per click ("token" alone when the compositor gave
                       none); ends on SIGTERM.
"""

import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def main():
    window = Gtk.Window(title="launcher")
    window.fullscreen()

    def shown(*_):
        say("shown")

    def focused(*_):
        say("focused")

    def pressed(*_):
        # What a launcher hands the program it starts: a token for the user's action.
        context = Gdk.Display.get_default().get_app_launch_context()
        info = Gio.AppInfo.create_from_commandline("true", None, Gio.AppInfoCreateFlags.NONE)
        token = context.get_startup_notify_id(info, []) or ""
        say(("token " + token).strip())
        return True

    window.connect("map-event", shown)
    window.connect("focus-in-event", focused)
    window.connect("key-press-event", pressed)
    window.connect("destroy", Gtk.main_quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
