"""End-to-end scenarios on a Wayland desktop: the installed Oskerin on Qt's Wayland plugin,
as a desktop session of Debian's GNOME or KDE runs it.

The compositor is weston with its X11 back end, in an X server of its own (Xvfb): weston's
output is one X window, and key events sent to that window (xdotool) reach the focused
Wayland client through weston's keyboard, as a person's typing would. The program is driven
and read through the accessibility tree as in oskerin_e2e.py, whose scenarios run here too.

    wayland_e2e.py OSKERIN GROUP     (run by ./session inside tests/support/rig)

Groups:
  success  a blocked card unblocked.
  dialog   the input checks; and a second start while another window covers the dialog.
  secrets  the secrets' accessibility scenario; with it, everything the program said on the
           Wayland connection (WAYLAND_DEBUG) is searched for the PIN: no run of its
           characters in any request, no surrounding text of an input method holding it.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oskerin_e2e as e2e  # noqa: E402
import oskerin_secrets_e2e as secrets  # noqa: E402
import pyatspi  # noqa: E402

SOCKET = "wayland-oskerin"
# The class of the X window that weston's X11 back end shows its output in.
OUTPUT_WINDOW_CLASS = "Weston Compositor"


class WestonDesktop:
    """weston (X11 back end) in a private Xvfb; the program on Qt's Wayland plugin."""

    def start(self):
        self.server = e2e.start_xvfb()
        runtime = os.environ["XDG_RUNTIME_DIR"]
        self.log = open(os.path.join(runtime, "weston.log"), "w+")
        self.compositor = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + SOCKET,
             "--width=1024", "--height=768", "--idle-time=0"],
            stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.window = e2e.wait_for("weston's output window", self._output_window)
            e2e.wait_for("weston's socket",
                         lambda: os.path.exists(os.path.join(runtime, SOCKET)))
        except e2e.Failure:
            self.stop()
            raise
        os.environ["WAYLAND_DISPLAY"] = SOCKET

    def _output_window(self):
        if self.compositor.poll() is not None:
            self.log.seek(0)
            raise SystemExit("weston ended: " + self.log.read()[-2000:])
        found = subprocess.run(["xdotool", "search", "--class", OUTPUT_WINDOW_CLASS],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def stop(self):
        if self.compositor.poll() is None:
            self.compositor.terminate()
            self.compositor.wait()
        self.log.close()
        self.server.terminate()
        self.server.wait()

    def environment(self):
        return {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": SOCKET}

    def focus(self, pid):
        """Sends the X keyboard to weston's window; weston passes it to its focused client,
        the program's active window."""
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=False,
                       stderr=subprocess.DEVNULL)


# ---- scenarios

def active(app):
    return app.dialog().getState().contains(pyatspi.STATE_ACTIVE)


def scenario_second_start_covered(app):
    """A second start while another window has the keyboard and covers the dialog: the first
    dialog comes to the front, with the activation token the second was started with."""
    app.challenge()
    e2e.wait_for("the dialog active", lambda: active(app))
    cover = subprocess.Popen(["weston-terminal", "--fullscreen"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        e2e.wait_for("the dialog covered", lambda: not active(app))
        second = e2e.Oskerin(app.binary, app.desktop)
        e2e.check(second.wait_end() == 0, "the second start did not end by itself")
        e2e.check(app.process.poll() is None, "the first instance ended")
        e2e.wait_for("the first dialog active", lambda: active(app))
        app.key(e2e.KEY_ESCAPE)
        e2e.check(app.wait_end() == 0, "Escape did not end oskerin")
    finally:
        cover.terminate()
        cover.wait()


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


def scenario_secrets(app):
    """The secrets' accessibility scenario, then the program's Wayland log searched."""
    listener = secrets.start_listener()
    try:
        secrets.scenario_accessibility(app, listener)
    finally:
        if listener.poll() is None:
            listener.kill()
    log = app.errors.text()
    leaks, requests = protocol_leaks(log, secrets.PIN, [secrets.RESPONSE])
    text_input = sum(1 for line in log.splitlines()
                     if REQUEST.search(line) and "text_input" in line)
    print("Wayland requests: %d, to text-input: %d, giving away the PIN: %d"
          % (requests, text_input, len(leaks)))
    e2e.check(requests > 0, "no Wayland requests in the log: was WAYLAND_DEBUG honoured?")
    e2e.check(not leaks, "the PIN went out on the Wayland connection:\n  " +
              "\n  ".join(leaks[:20]))


GROUPS = {
    "success": ([e2e.scenario_success], None),
    "dialog": ([e2e.scenario_input_checks, scenario_second_start_covered], None),
    # The log is read from the program's error output.
    "secrets": ([scenario_secrets], {"WAYLAND_DEBUG": "client"}),
}


def main():
    binary, group = sys.argv[1], sys.argv[2]
    if group not in GROUPS:
        print("unknown group %s; groups: %s" % (group, " ".join(GROUPS)), file=sys.stderr)
        return 2
    scenarios, environment = GROUPS[group]
    return e2e.run_scenarios(scenarios, binary, WestonDesktop(), environment)


if __name__ == "__main__":
    sys.exit(main())
