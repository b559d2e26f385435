"""End-to-end scenarios on a Wayland desktop: the installed Oskerin on Qt's Wayland plugin,
as a desktop session of Debian's GNOME or KDE runs it.

The compositor is weston with its X11 back end, in an X server of its own (Xvfb): weston's
output is one X window, and key events sent to that window (xdotool) reach the focused
Wayland client through weston's keyboard, as a person's typing would. The program is driven
and read through the accessibility tree as in oskerin_e2e.py, whose scenarios run here too.

    wayland_e2e.py OSKERIN GROUP     (run by ./session inside tests/support/rig)

Groups:
  success  a blocked card unblocked.
  dialog   the input checks; the challenge copied with Ctrl+C and a response pasted from a
           chat window (two of clipboard_e2e.py's rows) through the Wayland clipboard.
  secrets  the secrets' accessibility scenario; with it, everything the program said on the
           Wayland connection (WAYLAND_DEBUG) is searched for the PIN: no run of its
           characters in any request, no surrounding text of an input method holding it;
           and its windows are of fixed size to the compositor.
  activation  under mutter: a second start from a launcher that covers the dialog brings
           the dialog forward with the launcher's activation token; a second start without
           one asks for attention; fifty requests without a token at once leave the dialog
           responsive (a key typed after them lands within a second).
"""

import os
import re
import select
import socket
import stat
import subprocess
import sys
import time

import pyatspi

import clipboard_e2e
import oskerin_secrets_e2e as secrets
from oskerin_dialog import (
    KEY_ESCAPE, KEY_RETURN, RESPONSE_FIELD, AccessibilityListener, Oskerin, X11Desktop,
    group_from_arguments, run_scenarios)
from oskerin_e2e import scenario_input_checks, scenario_success
from oskerin_testkit import TIMEOUT, Failure, check, wait_for

SOCKET = "wayland-oskerin"
# The class of the X window that weston's X11 back end shows its output in.
OUTPUT_WINDOW_CLASS = "Weston Compositor"


def wait_until_active(app):
    """Waits until a window of the program is active: the compositor has given it the
    keyboard. (Keys pressed while a closed box hands the keyboard back would go nowhere.)"""
    wait_for("a window of the program active", lambda: any(
        window.getState().contains(pyatspi.STATE_ACTIVE)
        for window in app.windows(pyatspi.ROLE_DIALOG) + app.windows(pyatspi.ROLE_ALERT)))


class Compositor:
    """A Wayland compositor's process; what it writes goes to a file in the session's runtime
    directory, shown if it ends early."""

    def __init__(self, name, command):
        self.name = name
        self.runtime = os.environ["XDG_RUNTIME_DIR"]
        self.log = open(os.path.join(self.runtime, name + ".log"), "w+")
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT)

    def running(self):
        if self.process.poll() is not None:
            self.log.seek(0)
            raise SystemExit("%s ended: %s" % (self.name, self.log.read()[-2000:]))
        return True

    def serving(self):
        """True once clients can connect."""
        return self.running() and os.path.exists(os.path.join(self.runtime, SOCKET))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()
        self.log.close()


class WaylandDesktop:
    """What the Wayland desktops share: the program on Qt's Wayland plugin; the compositor
    gives the keyboard to the active window."""

    def environment(self):
        return {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": SOCKET}

    def focus(self, app):
        wait_until_active(app)


class WestonDesktop(WaylandDesktop, X11Desktop):
    """weston (X11 back end) in a private Xvfb. Typing goes to weston's X window as on X11
    (xdotool); weston passes it on to the active window."""

    def start(self):
        X11Desktop.start(self)
        self.compositor = Compositor("weston", [
            "weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + SOCKET,
            "--width=1024", "--height=768", "--idle-time=0"])
        try:
            self.window = wait_for("weston's output window", self._output_window)
            wait_for("weston's socket", self.compositor.serving)
            # The X keyboard goes to weston's window once, before any client is up: weston
            # takes the keyboard from its clients whenever its window loses the X focus.
            subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)
        except Failure:
            self.stop()
            raise
        os.environ["WAYLAND_DISPLAY"] = SOCKET

    def _output_window(self):
        self.compositor.running()
        found = subprocess.run(["xdotool", "search", "--class", OUTPUT_WINDOW_CLASS],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def stop(self):
        self.compositor.stop()
        X11Desktop.stop(self)


class MutterDesktop(WaylandDesktop):
    """GNOME's compositor, mutter, headless on a virtual monitor; typing goes in through its
    remote desktop interface, as from a remote desktop client. It has the
    xdg-activation protocol, with GNOME's rules for who may come to the front."""

    REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"
    KEYSYMS = {KEY_RETURN: 0xFF0D, KEY_ESCAPE: 0xFF1B}
    SHIFT = 0xFFE1

    def start(self):
        from gi.repository import Gio
        self.compositor = Compositor("mutter", [
            "mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1024x768",
            "--wayland-display=" + SOCKET])
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        try:
            wait_for("mutter's socket", self.compositor.serving)
            # The session lives as long as this process's connection to the bus.
            self.session = wait_for("a remote desktop session", lambda: self._call(
                "/org/gnome/Mutter/RemoteDesktop", "", "CreateSession", None)[0])
            self._call(self.session, ".Session", "Start", None)
            # The seat has a keyboard (and windows the keyboard focus) once the session's
            # virtual keyboard has been used.
            self._session("NotifyKeyboardKeysym", "(ub)", self.SHIFT, True)
            self._session("NotifyKeyboardKeysym", "(ub)", self.SHIFT, False)
        except Failure:
            self.stop()
            raise
        os.environ["WAYLAND_DISPLAY"] = SOCKET

    def _call(self, path, interface, method, arguments):
        from gi.repository import Gio
        reply = self.bus.call_sync(self.REMOTE_DESKTOP, path, self.REMOTE_DESKTOP + interface,
                                   method, arguments, None, Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack() if reply is not None else None

    def _session(self, method, signature, *arguments):
        from gi.repository import GLib
        self._call(self.session, ".Session", method, GLib.Variant(signature, arguments))

    def stop(self):
        self.compositor.stop()

    def type(self, text):
        for character in text:
            self.key(character)

    def key(self, name):
        keysym = self.KEYSYMS.get(name) or ord(name)  # a Latin-1 character is its own keysym
        self._session("NotifyKeyboardKeysym", "(ub)", keysym, True)
        self._session("NotifyKeyboardKeysym", "(ub)", keysym, False)


# ---- scenarios

def active(app):
    return app.dialog().getState().contains(pyatspi.STATE_ACTIVE)


class Launcher:
    """launcher.py running, and what it has said."""

    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "launcher.py")],
            stdout=subprocess.PIPE, env=dict(os.environ, GDK_BACKEND="wayland"))
        self.lines = []
        self.unread = b""

    def said(self, prefix):
        """The words of the first line not asked for yet that starts with `prefix`, waited
        for within the tests' time limit."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            for i, line in enumerate(self.lines):
                if line.startswith(prefix):
                    return self.lines.pop(i).split()
            # Read from the pipe itself: a buffered reader would hold lines that select()
            # no longer sees.
            ready, _, _ = select.select([self.process.stdout], [], [],
                                        max(0, deadline - time.monotonic()))
            check(ready, "timed out waiting for %r from the launcher" % prefix)
            chunk = os.read(self.process.stdout.fileno(), 4096)
            check(chunk, "the launcher ended")
            *lines, self.unread = (self.unread + chunk).split(b"\n")
            self.lines += [line.decode() for line in lines]

    def stop(self):
        self.process.terminate()
        self.process.wait()


def scenario_second_start_covered(app):
    """A second start from a launcher that covers the dialog and has the keyboard: the first
    dialog comes to the front, with the activation token the launcher gave the second."""
    app.challenge()
    wait_for("the dialog active", lambda: active(app))
    launcher = Launcher()
    try:
        launcher.said("shown")
        launcher.said("focused")
        wait_for("the dialog covered", lambda: not active(app))
        app.desktop.key(KEY_RETURN)
        answer = launcher.said("token")
        check(len(answer) == 2, "the compositor gave the launcher no activation token")
        token = answer[1]
        second = Oskerin(app.binary, app.desktop, {"XDG_ACTIVATION_TOKEN": token})
        check(second.wait_end() == 0, "the second start did not end by itself")
        check(app.process.poll() is None, "the first instance ended")
        wait_for("the first dialog active", lambda: active(app))
    finally:
        launcher.stop()
    app.escape()
    # The first instance used the token the second was started with.
    used = re.findall(r'-> xdg_activation_v1@\d+\.activate\("([^"]*)"', app.errors.text())
    check(token in used, "the first instance activated with %r, not %r" % (used, token))


def scenario_second_start_without_token(app):
    """A second start without an activation token (from a terminal, say) while a launcher
    has the keyboard: the first asks the compositor for attention with a token of its own."""
    app.challenge()
    wait_for("the dialog active", lambda: active(app))
    launcher = Launcher()
    try:
        launcher.said("focused")
        wait_for("the dialog covered", lambda: not active(app))
        second = Oskerin(app.binary, app.desktop)
        check(second.wait_end() == 0, "the second start did not end by itself")
        check(app.process.poll() is None, "the first instance ended")
    finally:
        launcher.stop()
    wait_for("the dialog active once the launcher has gone", lambda: active(app))
    app.escape()
    log = app.errors.text()
    asked = re.findall(r'xdg_activation_token_v1@\d+\.done\("([^"]*)"\)', log)
    used = re.findall(r'-> xdg_activation_v1@\d+\.activate\("([^"]*)"', log)
    check(asked and asked[-1] in used,
          "no activation with a token of its own: asked %r, used %r" % (asked, used))


# The first part of the instance's socket name (resources/strings/InstanceName.h).
INSTANCE_NAME = "5B7E09C2-4D1A-4F63-8E2B-C90A3D71F6E8"


def instance_socket():
    """The running instance's local socket, in the private runtime directory."""
    for directory in (os.environ.get("XDG_RUNTIME_DIR", ""),
                      os.path.join(os.path.expanduser("~"), ".cache", "oskerin")):
        if not directory or not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            path = os.path.join(directory, name)
            if name.startswith(INSTANCE_NAME) and stat.S_ISSOCK(os.lstat(path).st_mode):
                return path
    raise Failure("no instance socket")


def scenario_attention_flood(app):
    """Fifty activation requests without a token at once, each of which would have the dialog
    ask the compositor for attention: a key typed right after still lands within a second."""
    app.challenge()
    wait_for("the dialog active", lambda: active(app))
    app.type_into(RESPONSE_FIELD, "")
    field = app.field(RESPONSE_FIELD)
    before = field.queryText().characterCount
    path = instance_socket()
    requests = []
    try:
        for _ in range(50):
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(path)
            connection.sendall(b"activate\n")
            requests.append(connection)
        typed = time.monotonic()
        app.desktop.key("7")
        wait_for("the key in the response field",
                 lambda: field.queryText().characterCount == before + 1)
        landed = time.monotonic() - typed
    finally:
        for connection in requests:
            connection.close()
    print("a key typed after 50 activation requests landed after %.2f s" % landed)
    check(landed < 1.0, "the key landed only after %.2f s" % landed)
    app.escape()


# A request in WAYLAND_DEBUG's log: "[   1234.567]  -> interface@id.request(arguments)".
REQUEST = re.compile(r"->\s+(\w+)@\d+\.(\w+)\((.*)\)\s*$")
STRING_ARGUMENT = re.compile(r'"((?:[^"\\]|\\.)*)"')


def pin_runs(text, pin, shortest):
    """The runs of `pin`'s characters, at least `shortest` long and in its order, in `text`."""
    return [pin[i:j] for i in range(len(pin)) for j in range(i + shortest, len(pin) + 1)
            if pin[i:j] in text]


def protocol_leaks(log, pin, shown):
    """What of `pin` the client's WAYLAND_DEBUG `log` gives away: the PIN whole on any line;
    in a request, a run of three of its characters in a text argument, or any of its
    characters in what an input method's protocol (text-input) is told, unless that text is
    part of one of `shown` (what was typed into a field that shows its text, as an input
    method is meant to see it)."""
    leaks, requests = [], 0
    for line in log.splitlines():
        if pin in line:
            leaks.append(line)
            continue
        request = REQUEST.search(line)
        if not request:
            continue
        requests += 1
        interface, texts = request.group(1), STRING_ARGUMENT.findall(request.group(3))
        if "text_input" in interface or "input_method" in interface:
            if any(c in pin for text in texts for c in text
                   if not any(text in clear for clear in shown)):
                leaks.append(line)
        elif any(pin_runs(text, pin, 3) for text in texts):
            leaks.append(line)
    return leaks, requests


def toplevel_sizes(log):
    """{toplevel: (last smallest size, last largest size)} the client asked for."""
    sizes = {}
    for toplevel, which, w, h in re.findall(
            r"-> xdg_toplevel@(\d+)\.set_(min|max)_size\((\d+), (\d+)\)", log):
        sizes.setdefault(toplevel, {})[which] = (int(w), int(h))
    return {t: (s.get("min"), s.get("max")) for t, s in sizes.items()}


def scenario_secrets(app):
    """The secrets' accessibility scenario, then the program's Wayland log searched."""
    listener = AccessibilityListener()
    try:
        secrets.scenario_accessibility(app, listener)
    finally:
        listener.kill()
    log = app.errors.text()
    # The dialog and the message box are of fixed size to the compositor as well.
    sizes = toplevel_sizes(log)
    check(len(sizes) >= 2 and all(low == high and low[0] > 0 for low, high in sizes.values()),
          "windows not of fixed size to the compositor: %r" % sizes)
    print("sizes of the windows to the compositor: %r" % sizes)
    leaks, requests = protocol_leaks(log, secrets.PIN, [secrets.RESPONSE])
    text_input = sum(1 for line in log.splitlines()
                     if REQUEST.search(line) and "text_input" in line)
    print("Wayland requests: %d, to text-input: %d, giving away the PIN: %d"
          % (requests, text_input, len(leaks)))
    check(requests > 0, "no Wayland requests in the log: was WAYLAND_DEBUG honoured?")
    check(not leaks, "the PIN went out on the Wayland connection:\n  " +
          "\n  ".join(leaks[:20]))


def scenario_clipboard(app):
    """The challenge copied and two forms of a chat window's copy pasted, through the
    compositor's clipboard (wl-clipboard as the other client)."""
    clipboard = clipboard_e2e.WaylandClipboard()
    try:
        clipboard_e2e.copy_and_paste_rows(app, clipboard, ("trailing CRLF", "full-width"))
    finally:
        clipboard.release()
    app.escape()


GROUPS = {
    "success": (WestonDesktop, [scenario_success], None),
    "dialog": (WestonDesktop, [scenario_input_checks, scenario_clipboard], None),
    # The logs are read from the program's error output.
    "secrets": (WestonDesktop, [scenario_secrets], {"WAYLAND_DEBUG": "client"}),
    "activation": (MutterDesktop,
                   [scenario_second_start_covered, scenario_second_start_without_token,
                    scenario_attention_flood],
                   {"WAYLAND_DEBUG": "client"}),
}


def main():
    binary, (desktop, scenarios, environment) = group_from_arguments(GROUPS)
    return run_scenarios(scenarios, binary, desktop(), environment)


if __name__ == "__main__":
    sys.exit(main())
