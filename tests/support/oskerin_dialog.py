"""The installed Oskerin driven and read from outside, the way a person and a screen reader
meet it: the accessibility tree (AT-SPI) for what is shown and for the buttons, synthesized
key and mouse events for typing. Nothing inside the program knows it is tested. The
end-to-end scenarios (tests/e2e) use it; they run inside ./session in tests/support/rig,
with this directory on PYTHONPATH (set by CTest).

    from oskerin_dialog import Oskerin, X11Desktop, run_scenarios, ...

    desktop = X11Desktop()        # or a Wayland desktop with the same methods
    desktop.start()
    app = Oskerin(binary, desktop)
    app.unblock(response, pin, pin)
    app.expect_message(10)
    app.expect_end()
"""

import functools
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import pyatspi

from oskerin_testkit import TIMEOUT, Failure, OutputReader, card, check, start_xvfb, wait_for

# ---- what the program shows

CAPTION = "PINブロック解除ツール"
MESSAGES = {
    10: "PINブロック解除に成功しました。",
    30: "カードリーダが接続されていません。\n"
        "カードリーダを接続し、スマートカードを挿入した状態で本ツールを実行してください。",
    31: "スマートカードが挿入されていません。\n"
        "スマートカードを挿入した状態で本ツールを実行してください。",
    32: "このスマートカードは使用できません。正しいICカードを挿入した状態で本ツールを実行してください。",
    33: "ZRX スマートカード ミニドライバパックがインストールされていません。\n"
        "ZRX スマートカード ミニドライバパックをインストールしてください。",
    34: "スマートカードのブロックを解除できませんでした。「ヘルプデスクから通知された応答」、"
        "「新しい暗証番号（PIN）」、または「新しい暗証番号（PIN）確認」のいずれかが入力されていません。",
    35: "スマートカードのブロックを解除できませんでした。「ヘルプデスクから通知された応答」の入力値が正しくありません。",
    36: "スマートカードのブロックを解除できませんでした。「新しい暗証番号（PIN）」と"
        "「新しい暗証番号（PIN）確認」の入力値が一致していません。",
    37: "スマートカードのブロックを解除できませんでした。「新しい暗証番号（PIN）」の入力値の文字数、"
        "または文字種が不正です。\n\n"
        "「ヘルプデスクへ通知するチャレンジ」を再生成します。ヘルプデスクへチャレンジを再度通知してください。",
    38: "スマートカードのブロックを解除できませんでした。「ヘルプデスクから通知された応答」の入力値が正しくありません。\n\n"
        "「ヘルプデスクへ通知するチャレンジ」を再生成します。ヘルプデスクへチャレンジを再度通知してください。\n\n"
        "規定回数以上連続で失敗すると、スマートカードのブロック解除ができない状態になります。",
    39: "このスマートカードは、ブロック解除できません。\n管理者キーがブロックしています。\n\n"
        "ヘルプデスクに、ご連絡ください。",
}
# The failure messages 40 to 47: this text, then the place code (the message's number - 39)
# and the error value.
FAILURE = "障害が発生しました。\n処理を継続できません。\n\n"
FAILURE_FORM = re.compile(re.escape(FAILURE) + r"（0x([0-9a-f]{8}):0x([0-9a-f]{8})）")
CHALLENGE_LABEL = "ヘルプデスクに通知するチャレンジ："
RESPONSE_FIELD = "ヘルプデスクから通知された応答"
NEW_PIN_FIELD = "新しい暗証番号（PIN）"
CONFIRM_FIELD = "新しい暗証番号（PIN）確認フィールド"
UNBLOCK_BUTTON = "PINブロック解除実行"
CLEAR_BUTTON = "クリア"
CHALLENGE_FORM = re.compile(r"^[0-9A-F]{4}( [0-9A-F]{4}){3}$")

KEY_RETURN = "Return"
KEY_ESCAPE = "Escape"


def failure_text(number, value):
    """Failure message `number` (40 to 47) as it shows error value `value`."""
    return FAILURE + "（0x%08x:0x%08x）" % (number - 39, value)


# ---- the desktop

class X11Desktop:
    """An X server (Xvfb) without a window manager; the program on Qt's X11 plugin. Other
    desktops (tests/e2e/wayland_e2e.py) give the same methods."""

    def start(self):
        self.server = start_xvfb()

    def stop(self):
        self.server.terminate()
        self.server.wait()

    def environment(self):
        """What the program is started with on this desktop."""
        return {"QT_QPA_PLATFORM": "xcb"}

    def type(self, text):
        """Types `text` on the keyboard, into the window that has the focus. A character the
        keyboard map lacks (a kana on a US map) is typed through a key that xdotool maps to it
        for the moment; the program fetches the changed map when told of it, so the key's
        mapping must last until then: a longer pause for such characters (and
        Oskerin.type_into types them one at a time)."""
        delay = "5" if text.isascii() else "150"
        subprocess.run(["xdotool", "type", "--delay", delay, text], check=True)

    def key(self, name):
        """Presses and releases key `name` (an X keysym name: Return, Escape)."""
        subprocess.run(["xdotool", "key", name], check=True)

    def focus(self, app):
        """Gives the program's top window the input focus, as a window manager would on a
        click (Xvfb has none)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            subprocess.run(["xdotool", "windowfocus", "--sync", found[-1]], check=False,
                           stderr=subprocess.DEVNULL)


# ---- the program and its windows in the accessibility tree

def gone(accessible):
    try:
        state = accessible.getState()
        return state.contains(pyatspi.STATE_DEFUNCT) or not state.contains(pyatspi.STATE_SHOWING)
    except Exception:
        return True


def focused(accessible):
    return accessible.getState().contains(pyatspi.STATE_FOCUSED)


def oskerin_processes():
    """Programs named oskerin in the rig's process namespace."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as comm:
                if comm.read().strip() == "oskerin":
                    found.append(int(entry))
        except OSError:
            continue
    return found


class Oskerin:
    """One running oskerin process on `desktop` (an X11Desktop unless told), and what it
    shows. `environment` adds to what it is started with; a value None removes the variable
    (QT_LINUX_ACCESSIBILITY_ALWAYS_ON: None starts it as a holder does, its accessibility on
    only when a screen reader runs)."""

    def __init__(self, binary, desktop=None, environment=None):
        self.binary = binary
        self.desktop = desktop or X11Desktop()
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.update(self.desktop.environment())
        for name, value in (environment or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.pid = self.process.pid
        self.errors = OutputReader(self.process.stderr)  # read while it runs: a full pipe stalls it

    # -- what it shows

    def application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def windows(self, role):
        app = self.application()
        if app is None:
            return []
        return [w for w in app if w is not None and w.getRole() == role
                and w.getState().contains(pyatspi.STATE_SHOWING)]

    def dialog(self):
        return wait_for("the dialog", lambda: self.windows(pyatspi.ROLE_DIALOG)[:1])[0]

    def find(self, role, name, within=None):
        root = within or self.dialog()
        return wait_for("%s %r" % (role, name),
                        lambda: pyatspi.findDescendant(
                            root, lambda a: a.getRole() == role and a.name == name))

    def field(self, name):
        role = pyatspi.ROLE_TEXT if name == RESPONSE_FIELD else pyatspi.ROLE_PASSWORD_TEXT
        return self.find(role, name)

    def challenge(self):
        """The challenge as the display shows it: the text of the label that has one."""
        def shown():
            for label in pyatspi.findAllDescendants(
                    self.dialog(), lambda a: a.getRole() == pyatspi.ROLE_LABEL):
                try:
                    text = label.queryText().getText(0, -1)
                except NotImplementedError:
                    continue
                if CHALLENGE_FORM.match(text):
                    return text
            return None
        return wait_for("the challenge", shown)

    def new_challenge(self, before, what="a new challenge"):
        """Waits until the display shows a challenge other than `before`; gives it."""
        return wait_for(what, lambda: (lambda c: c if c != before else None)(self.challenge()))

    def message(self):
        """The open message box: (body text, {button name: accessible})."""
        box = wait_for("a message box", lambda: self.windows(pyatspi.ROLE_ALERT)[:1])[0]
        check(box.name == CAPTION, "message box caption %r" % box.name)
        labels = pyatspi.findAllDescendants(
            box, lambda a: a.getRole() == pyatspi.ROLE_LABEL and a.name)
        buttons = {b.name.replace("&", ""): b for b in pyatspi.findAllDescendants(
            box, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON)}
        check(len(labels) == 1, "message box labels %r" % [l.name for l in labels])
        return labels[0].name, buttons

    def field_texts(self):
        return {name: (self.field(name).queryText().getText(0, -1),
                       self.field(name).queryText().characterCount)
                for name in (RESPONSE_FIELD, NEW_PIN_FIELD, CONFIRM_FIELD)}

    def unnamed_threads(self):
        """The thread ids of the program's own threads (std::thread gives no name: they keep
        the program's), the main thread left out. Qt's and GLib's threads have names."""
        main = "/proc/%d/task/%d/comm" % (self.pid, self.pid)
        with open(main) as comm:
            name = comm.read()
        threads = set()
        for tid in os.listdir("/proc/%d/task" % self.pid):
            try:
                with open("/proc/%d/task/%s/comm" % (self.pid, tid)) as comm:
                    if comm.read() == name and int(tid) != self.pid:
                        threads.add(int(tid))
            except FileNotFoundError:
                continue  # ended while listed
        return threads

    # -- what the holder does

    def press(self, button):
        action = button.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("Press", "press", "click"):
                action.doAction(i)
                return
        action.doAction(0)

    def press_button(self, name):
        self.press(self.find(pyatspi.ROLE_PUSH_BUTTON, name))

    def activate(self):
        """Sends the keyboard to the program's window."""
        self.desktop.focus(self)

    def click(self, accessible):
        self.activate()
        x, y, w, h = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "b1c")

    def type_into(self, name, text):
        field = self.field(name)
        self.activate()
        if not focused(field):
            field.queryComponent().grabFocus()
        wait_for("focus on %s" % name, lambda: focused(field))
        if text.isascii():
            self.desktop.type(text)
        else:
            # A character the keyboard map lacks is typed through a key mapped to it for the
            # moment; when the program fetches the map too late for that key it gets no
            # character at all. Such characters go one at a time, again if one is lost.
            for count, character in enumerate(text, start=1):
                for attempt in range(3):
                    self.desktop.type(character)
                    try:
                        wait_for("character %d in %s" % (count, name),
                                 lambda: field.queryText().characterCount >= count, timeout=2)
                        break
                    except Failure:
                        if attempt == 2:
                            raise
        if text:
            wait_for("%d characters in %s" % (len(text), name),
                     lambda: field.queryText().characterCount == len(text))

    def key(self, name):
        self.activate()
        self.desktop.key(name)

    def fill(self, response, pin, confirmation):
        self.type_into(RESPONSE_FIELD, response)
        self.type_into(NEW_PIN_FIELD, pin)
        self.type_into(CONFIRM_FIELD, confirmation)

    def unblock(self, response, pin, confirmation=None):
        """Fills the three fields (the confirmation the PIN unless given) and presses the
        unblock button."""
        self.fill(response, pin, pin if confirmation is None else confirmation)
        self.press_button(UNBLOCK_BUTTON)

    # -- checks

    def expect_message(self, number, buttons=("OK",), press=None, text=None):
        """Checks that message `number` is open with exactly `buttons`; presses `press`."""
        body, found = self.message()
        expected = text if text is not None else MESSAGES[number]
        check(body == expected, "expected message %d, shown: %r" % (number, body))
        check(sorted(found) == sorted(buttons),
              "message %d buttons %r, expected %r" % (number, sorted(found), sorted(buttons)))
        box = self.windows(pyatspi.ROLE_ALERT)[0]
        self.press(found[press or buttons[0]])
        wait_for("message %d to close" % number, lambda: gone(box))

    def expect_failure(self, number, before_ok=None):
        """Checks that failure message `number` (40 to 47) is open with OK alone, runs
        `before_ok` (what happens while the holder reads), presses OK and gives the error
        value it shows."""
        body, buttons = self.message()
        shown = FAILURE_FORM.fullmatch(body)
        check(shown is not None and int(shown.group(1), 16) == number - 39,
              "expected failure message %d, shown %r" % (number, body))
        check(sorted(buttons) == ["OK"], "message %d buttons %r" % (number, sorted(buttons)))
        box = self.windows(pyatspi.ROLE_ALERT)[0]
        if before_ok:
            before_ok()
        self.press(buttons["OK"])
        wait_for("message %d to close" % number, lambda: gone(box))
        return int(shown.group(2), 16)

    def expect_no_card_then_insert(self):
        """Message 31 (no card) with Retry and Cancel: the card goes in, Retry is pressed."""
        body, buttons = self.message()
        check(body == MESSAGES[31] and sorted(buttons) == ["Cancel", "Retry"],
              "expected message 31 with Retry/Cancel, shown %r %r" % (body, sorted(buttons)))
        card("insert")
        self.press(buttons["Retry"])

    def expect_empty_fields(self):
        wait_for("empty fields", lambda: all(
            count == 0 for _, count in self.field_texts().values()))

    def expect_focus(self, name):
        field = self.field(name)
        wait_for("the focus on %s" % name, lambda: focused(field))

    def wait_end(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("oskerin is still running")

    def expect_end(self, status=0):
        """The program ends by itself with `status` and leaves no process of its own behind."""
        check(self.wait_end() == status, "oskerin ended with status %r" % self.process.returncode)
        wait_for("no oskerin process left", lambda: not oskerin_processes())

    def escape(self):
        """Escape closes the dialog: the program ends with status 0."""
        self.key(KEY_ESCAPE)
        check(self.wait_end() == 0, "Escape did not end oskerin")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()


# ---- what a screen reader hears

class AccessibilityListener:
    """atspi_listener.py (beside this module) on the session's accessibility bus, listening
    as a screen reader does: the events and keys it records, collected while it runs."""

    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "atspi_listener.py")],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        check(line.strip() == "ready", "the listener did not start: %r" % line)
        self.events = []
        self.keys = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            if line.startswith("{"):
                record = json.loads(line)
                (self.keys if "key" in record else self.events).append(record)

    def stop(self):
        """Ends the listener; the events it recorded."""
        self.process.terminate()
        self.process.wait(timeout=TIMEOUT)
        self._reader.join(TIMEOUT)
        return list(self.events)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()


# ---- running a driver's groups

def group_from_arguments(groups):
    """The program and the chosen group's entry of `groups`, from the driver's command line
    (OSKERIN GROUP); ends the driver with status 2, naming the groups, for another group."""
    binary, group = sys.argv[1], sys.argv[2]
    if group not in groups:
        print("unknown group %s; groups: %s" % (group, " ".join(groups)), file=sys.stderr)
        sys.exit(2)
    return binary, groups[group]


@functools.lru_cache(maxsize=None)
def _shots_directory():
    """OSKERIN_E2E_SHOTS, or else a temporary directory of this driver's own, made once."""
    return os.environ.get("OSKERIN_E2E_SHOTS") or tempfile.mkdtemp(prefix="oskerin-e2e-shots-")


def screenshot(name):
    """The whole screen, saved as NAME.png in the screenshots' directory; says where."""
    path = os.path.join(_shots_directory(), name + ".png")
    subprocess.run(["import", "-window", "root", path], stderr=subprocess.DEVNULL, check=False)
    print("screenshot: %s" % path)


def run_scenarios(scenarios, binary, desktop, environment=None):
    """Runs each scenario on a program started afresh on `desktop`; 1 when one failed."""
    desktop.start()
    failed = 0
    try:
        for scenario in scenarios:
            started = time.monotonic()
            app = Oskerin(binary, desktop, environment)
            try:
                scenario(app)
                print("PASS %s (%.1f s)" % (scenario.__name__[9:], time.monotonic() - started))
            except Exception:
                failed += 1
                print("FAIL %s" % scenario.__name__[9:])
                traceback.print_exc()
                screenshot(scenario.__name__)
            finally:
                app.stop()
                err = app.errors.text().strip()
                if err and failed:
                    print("oskerin stderr%s:\n%s" % (" (its end)" if len(err) > 8000 else "",
                                                      err[-8000:]))
    finally:
        desktop.stop()
    return 1 if failed else 0
