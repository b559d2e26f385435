"""End-to-end scenarios for a holder who talks to the help desk in a chat window: the
challenge copied from the dialog and the response pasted into it, through the desktop's real
clipboard, read and written from outside by another client as a chat window would.

    clipboard_e2e.py OSKERIN GROUP     (run by ./session inside tests/support/rig)

Groups:
  x11   on Xvfb (xclip): the challenge copied by Ctrl+C, by Ctrl+Shift+C from the response
        field and by the display's menu, each time exactly as shown and announced on the
        accessibility bus; every form a chat window's copy brings pasted with Ctrl+V and the
        field's text read back; a longer line pasted gives message 35 and costs the card's
        administrator key no try; a pasted response unblocks the card.

wayland_e2e.py runs copy_and_paste_rows (a row or two) on weston with WaylandClipboard.
"""

import subprocess
import sys

import pyatspi

from chat_copies import chat_rows
from oskerin_dialog import (
    CHALLENGE_FORM, CONFIRM_FIELD, NEW_PIN_FIELD, RESPONSE_FIELD, UNBLOCK_BUTTON,
    AccessibilityListener, X11Desktop, focused, group_from_arguments, run_scenarios)
from oskerin_testkit import card_state, check, helpdesk_response, wait_for

COPIED = "コピーしました"


class Clipboard:
    """A clipboard as another client holds and reads it: OWN serves the text given on its
    standard input, in the foreground, until another client takes the clipboard or it is
    stopped; GET prints what the clipboard holds."""

    NAME = OWN = GET = None

    def __init__(self):
        self.owner = None

    def put(self, text):
        """Takes the clipboard with `text` (UTF-8), as a chat window's copy does."""
        self.release()
        self.owner = subprocess.Popen(self.OWN, stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.owner.stdin.write(text.encode())
        self.owner.stdin.close()
        wait_for("%s to own the clipboard" % self.NAME, lambda: self.get() == text)

    def get(self):
        done = subprocess.run(self.GET, capture_output=True, timeout=10)
        return done.stdout.decode() if done.returncode == 0 else None

    def release(self):
        if self.owner is not None:
            if self.owner.poll() is None:
                self.owner.terminate()
            self.owner.wait()
            self.owner = None


class X11Clipboard(Clipboard):
    """The X11 clipboard (the CLIPBOARD selection), through xclip (-quiet keeps it in the
    foreground)."""

    NAME = "xclip"
    OWN = ["xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"]
    GET = ["xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"]


class WaylandClipboard(Clipboard):
    """The Wayland clipboard (the seat's selection), through wl-clipboard."""

    TYPE = "text/plain;charset=utf-8"
    NAME = "wl-copy"
    OWN = ["wl-copy", "--foreground", "--type", TYPE]
    GET = ["wl-paste", "--no-newline", "--type", TYPE]


class Announcements(AccessibilityListener):
    """The announcer's notifications as the accessibility bus carries them to a screen
    reader."""

    @property
    def shown(self):
        """How often the notification has appeared."""
        return sum(1 for event in list(self.events)
                   if event["type"].startswith("object:state-changed:showing")
                   and event["role"] == "notification" and event["detail1"] == 1)


def notification_text(app):
    """What the announcer says now: the text of its label."""
    note = pyatspi.findDescendant(app.dialog(),
                                  lambda a: a.getRole() == pyatspi.ROLE_NOTIFICATION)
    return " ".join(child.name for child in note if child is not None) if note else None


def expect_copied(app, clipboard, announcements, how, action):
    """Runs `action`; the clipboard must then hold the challenge as shown, and the
    announcer must have said "copied"."""
    clipboard.put("before")
    heard = announcements.shown
    action()
    shown = app.challenge()
    wait_for("the challenge on the clipboard after %s" % how,
             lambda: clipboard.get() == shown)
    wait_for("\"copied\" announced after %s" % how,
             lambda: announcements.shown > heard and notification_text(app) == COPIED)


def copy_by_menu(app):
    """Opens the challenge display's context menu with the right mouse button and takes its
    one entry with the keyboard, as the menu holds the keyboard while it is open. (Xvfb has
    no window manager; the menu is found as a second window of the program.)"""
    display = challenge_display(app)
    app.activate()
    x, y, w, h = display.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3"],
                   check=True)
    wait_for("the context menu", lambda: len(subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)],
        capture_output=True, text=True).stdout.split()) > 1)
    subprocess.run(["xdotool", "key", "Down", "Return"], check=True)


def challenge_display(app):
    """The label that shows the challenge."""
    def shown(a):
        try:
            return (a.getRole() == pyatspi.ROLE_LABEL and
                    CHALLENGE_FORM.match(a.queryText().getText(0, -1)))
        except NotImplementedError:
            return False
    return wait_for("the challenge display",
                    lambda: pyatspi.findDescendant(app.dialog(), shown))


def paste_into_response(app, clipboard, text):
    """Empties the response field, puts `text` on the clipboard and pastes it with Ctrl+V;
    returns what the field then holds."""
    field = app.field(RESPONSE_FIELD)
    app.type_into(RESPONSE_FIELD, "")
    app.key("ctrl+a")
    app.key("BackSpace")
    wait_for("an empty response field", lambda: field.queryText().characterCount == 0)
    clipboard.put(text)
    app.key("ctrl+v")
    wait_for("the pasted text in the response field",
             lambda: field.queryText().characterCount > 0)
    return field.queryText().getText(0, -1)


def copy_and_paste_rows(app, clipboard, rows):
    """The challenge copied by Ctrl+C and then `rows` of chat_rows (names) pasted and read
    back; for a Wayland desktop, which shares the checks."""
    challenge = app.challenge()
    app.activate()
    app.key("ctrl+c")
    wait_for("the challenge on the clipboard", lambda: clipboard.get() == challenge)
    response = helpdesk_response(challenge)
    for what, pasted, entered in chat_rows(response):
        if what not in rows:
            continue
        got = paste_into_response(app, clipboard, pasted)
        check(got == entered, "%s pasted as %r, expected %r" % (what, got, entered))


# ---- scenarios

def scenario_copy(app, clipboard, announcements):
    challenge = app.challenge()
    wait_for("the focus on the unblock button", lambda: focused(
        app.find(pyatspi.ROLE_PUSH_BUTTON, UNBLOCK_BUTTON)))
    expect_copied(app, clipboard, announcements, "Ctrl+C on the unblock button",
                  lambda: app.key("ctrl+c"))

    # From the response field, with text in it: Ctrl+Shift+C. Ctrl+C with the field's text
    # selected copies nothing.
    app.type_into(RESPONSE_FIELD, "4A12")
    expect_copied(app, clipboard, announcements, "Ctrl+Shift+C in the response field",
                  lambda: app.key("ctrl+shift+c"))
    clipboard.put("before")
    app.key("ctrl+a")  # on X11 a selection is offered to other clients: not the response's
    primary = subprocess.run(["xclip", "-selection", "primary", "-o"], capture_output=True)
    check(b"4A12" not in primary.stdout, "the response field's selection is offered: %r"
          % primary.stdout)
    app.key("ctrl+c")
    app.key("ctrl+x")
    app.key("ctrl+shift+c")  # only now does the clipboard change, to the challenge
    wait_for("the challenge on the clipboard", lambda: clipboard.get() == challenge)
    check(app.field(RESPONSE_FIELD).queryText().getText(0, -1) == "4A12",
          "cut took the response field's text")

    expect_copied(app, clipboard, announcements, "the display's menu", lambda: copy_by_menu(app))
    app.escape()


def scenario_paste(app, clipboard, announcements):
    challenge = app.challenge()
    response = helpdesk_response(challenge)
    tries = card_state()["admin-tries"]
    for what, pasted, entered in chat_rows(response):
        got = paste_into_response(app, clipboard, pasted)
        check(got == entered, "%s pasted as %r, expected %r" % (what, got, entered))

    # A longer line is not searched for a response: message 35, nothing sent to the card.
    line = "応答: " + response
    got = paste_into_response(app, clipboard, line)
    check(got == line, "the longer line pasted as %r" % got)
    app.type_into(NEW_PIN_FIELD, "5678")
    app.type_into(CONFIRM_FIELD, "5678")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(35)
    state = card_state()
    check(state["admin-tries"] == tries and state["pin-tries"] == "0",
          "the longer line reached the card: %s" % state)
    check(app.challenge() == challenge, "the challenge changed after refused input")

    # The response as a chat window copies it (groups with no-break spaces, a line end)
    # unblocks the card.
    pasted = "\u00a0".join(response.split(" ")) + "\r\n"
    paste_into_response(app, clipboard, pasted)
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(10)
    check(app.wait_end() == 0, "oskerin ended with a failure status")
    state = card_state()
    check(state["pin"] == "5678", "the card's PIN is %s" % state["pin"])


GROUPS = {
    "x11": [scenario_copy, scenario_paste],
}


def main():
    binary, scenarios = group_from_arguments(GROUPS)
    clipboard = X11Clipboard()
    listener = []

    def with_clipboard(scenario):
        def run(app):
            if not listener:
                listener.append(Announcements())
            try:
                scenario(app, clipboard, listener[0])
            finally:
                clipboard.release()
        run.__name__ = scenario.__name__
        return run

    try:
        return run_scenarios([with_clipboard(s) for s in scenarios], binary, X11Desktop())
    finally:
        if listener:
            listener[0].stop()


if __name__ == "__main__":
    sys.exit(main())
