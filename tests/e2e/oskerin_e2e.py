"""End-to-end scenarios: the installed Oskerin in a real X window, on the rig's virtual card.

The program is driven and read from outside, the way a person and a screen reader meet it:
through the accessibility tree (AT-SPI) for what is shown and for the buttons, and through
synthesized key and mouse events for typing. Nothing inside the program knows it is tested.
What happened on the card is read from the virtual card's control socket.

    oskerin_e2e.py OSKERIN GROUP     (run by ./session inside tests/support/rig)
"""

import json
import os
import re
import signal
import subprocess
import sys
import time
import traceback

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from oskerin_testkit import (  # noqa: E402,F401 (also for the drivers that import this one)
    TIMEOUT, Failure, OutputReader, card, card_challenge, card_state, check, grouped,
    helpdesk_response, start_xvfb, wait_for)

CAPTION = "PINブロック解除ツール"
FAILURE = "障害が発生しました。\n処理を継続できません。\n\n"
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
CHALLENGE_LABEL = "ヘルプデスクに通知するチャレンジ："
RESPONSE_FIELD = "ヘルプデスクから通知された応答"
NEW_PIN_FIELD = "新しい暗証番号（PIN）"
CONFIRM_FIELD = "新しい暗証番号（PIN）確認フィールド"
UNBLOCK_BUTTON = "PINブロック解除実行"
CLEAR_BUTTON = "クリア"
CHALLENGE_FORM = re.compile(r"^[0-9A-F]{4}( [0-9A-F]{4}){3}$")

KEY_RETURN = "Return"
KEY_ESCAPE = "Escape"


# ---- the program and its windows in the accessibility tree

class X11Desktop:
    """An X server (Xvfb) without a window manager; the program on Qt's X11 plugin. Other
    desktops (wayland_e2e.py) give the same methods."""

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


class Oskerin:
    """One running oskerin process on `desktop` (an X11Desktop unless told), and what it
    shows. `environment` adds to what it is started with; a value None removes the variable."""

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

    def field_texts(self):
        return {name: (self.field(name).queryText().getText(0, -1),
                       self.field(name).queryText().characterCount)
                for name in (RESPONSE_FIELD, NEW_PIN_FIELD, CONFIRM_FIELD)}

    def expect_empty_fields(self):
        wait_for("empty fields", lambda: all(
            count == 0 for _, count in self.field_texts().values()))

    def expect_focus(self, name):
        field = self.field(name)
        wait_for("the focus on %s" % name, lambda: focused(field))

    def fill(self, response, pin, confirmation):
        self.type_into(RESPONSE_FIELD, response)
        self.type_into(NEW_PIN_FIELD, pin)
        self.type_into(CONFIRM_FIELD, confirmation)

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

    def wait_end(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("oskerin is still running")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()


def gone(accessible):
    try:
        state = accessible.getState()
        return state.contains(pyatspi.STATE_DEFUNCT) or not state.contains(pyatspi.STATE_SHOWING)
    except Exception:
        return True


def focused(accessible):
    return accessible.getState().contains(pyatspi.STATE_FOCUSED)


# ---- scenarios; each starts the program afresh on the group's card

def scenario_success(app):
    challenge = app.challenge()
    check(challenge == card_challenge(), "shown %s, card issued %s" % (challenge, card_challenge()))
    check(card_state()["pin-tries"] == "0", "the card should come blocked")
    response = helpdesk_response(challenge)
    # The response typed in lower case: the field shows it in upper case.
    app.fill(response.lower(), "5678", "5678")
    check(app.field(RESPONSE_FIELD).queryText().getText(0, -1) == response,
          "the response field does not show the response in upper case")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(10)
    check(app.wait_end() == 0, "oskerin ended with a failure status")
    state = card_state()
    check(state["pin"] == "5678", "the card's PIN is %s" % state["pin"])
    check(state["pin-tries"] == state["pin-max-tries"], "PIN counter not reset: %s" % state)


def scenario_wrong_response(app):
    for attempt in range(3):
        before = app.challenge()
        app.fill("0000 0000 0000 0000", "5678", "5678")
        app.press_button(UNBLOCK_BUTTON)
        app.expect_message(38)
        after = app.challenge()
        check(after != before, "the challenge did not change after a wrong response")
        check(after == card_challenge(), "shown %s, card issued %s" % (after, card_challenge()))
        app.expect_empty_fields()
    state = card_state()
    check(state["admin-tries"] == "0", "administrator key should be blocked: %s" % state)
    # Even the right response is refused now.
    app.fill(helpdesk_response(app.challenge()), "5678", "5678")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(39)
    app.challenge()
    app.expect_empty_fields()
    check(card_state()["pin-tries"] == "0", "the PIN must stay blocked")
    app.key(KEY_ESCAPE)
    check(app.wait_end() == 0, "oskerin ended with a failure status")


def scenario_input_checks(app):
    """Refused input: a warning, the focus on the field concerned, nothing sent to the card."""
    challenge = app.challenge()
    # An empty form: Enter runs the default button.
    app.type_into(RESPONSE_FIELD, "")
    app.key(KEY_RETURN)
    app.expect_message(34)
    app.expect_focus(RESPONSE_FIELD)

    app.type_into(RESPONSE_FIELD, "0123")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(34)
    app.expect_focus(NEW_PIN_FIELD)

    app.type_into(NEW_PIN_FIELD, "1234")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(34)
    app.expect_focus(CONFIRM_FIELD)

    # Malformed response with different PINs: 35 only.
    app.type_into(CONFIRM_FIELD, "12345")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(35)
    app.expect_focus(RESPONSE_FIELD)

    app.key(KEY_ESCAPE)
    check(app.wait_end() == 0, "Escape did not end oskerin")
    # Keep-alive polls are the only commands the card saw beyond the challenge.
    state = card_state()
    check(state["challenge"] == challenge.replace(" ", ""), "a new challenge was fetched")
    check(state["pin-tries"] == "0" and state["admin-tries"] == state["admin-max-tries"],
          "the input checks touched the card's counters: %s" % state)


def scenario_pins_differ(app):
    challenge = app.challenge()
    app.fill(helpdesk_response(challenge), "1234", "12345")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(36)
    app.expect_focus(NEW_PIN_FIELD)
    check(app.challenge() == challenge, "the challenge changed after refused input")
    texts = app.field_texts()
    check(texts[RESPONSE_FIELD][0] == helpdesk_response(challenge) and
          texts[NEW_PIN_FIELD][1] == 4 and texts[CONFIRM_FIELD][1] == 5,
          "the fields lost their texts: %r" % texts)
    # A PIN field tells how many characters it holds (a braille display shows them), not which.
    check(texts[NEW_PIN_FIELD][0] == "*" * 4 and texts[CONFIRM_FIELD][0] == "*" * 5,
          "a PIN field gives away its text: %r" % texts)
    app.key(KEY_ESCAPE)
    check(app.wait_end() == 0, "Escape did not end oskerin")


def scenario_pin_refused(app):
    challenge = app.challenge()
    app.fill(helpdesk_response(challenge), "12", "12")  # too short for the card
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(37)
    check(app.challenge() != challenge, "no new challenge after the card refused the PIN")
    app.expect_empty_fields()
    check(card_state()["pin-tries"] == "0", "the PIN must stay blocked")
    app.key(KEY_ESCAPE)
    check(app.wait_end() == 0, "Escape did not end oskerin")


def scenario_clear(app):
    challenge = app.challenge()
    app.fill("0123", "1111", "2222")
    app.press_button(CLEAR_BUTTON)
    wait_for("a new challenge", lambda: app.challenge() != challenge)
    check(app.challenge() == card_challenge(), "shown challenge is not the card's last")
    app.expect_empty_fields()
    app.key(KEY_ESCAPE)
    check(app.wait_end() == 0, "Escape did not end oskerin")


def scenario_second_start(app):
    app.challenge()
    second = Oskerin(app.binary, app.desktop)
    check(second.wait_end() == 0, "the second start did not end by itself")
    check(app.process.poll() is None, "the first instance ended")
    wait_for("the first dialog active", lambda: app.dialog().getState().contains(
        pyatspi.STATE_ACTIVE))
    app.key(KEY_ESCAPE)
    check(app.wait_end() == 0, "Escape did not end oskerin")


def scenario_signal_during_startup(app):
    """A signal while the card's side of the start-up runs (before the dialog exists): the
    program ends, pcscd lets its card go, and the next start shows the challenge."""
    time.sleep(0.05)
    app.process.send_signal(signal.SIGTERM)
    check(app.wait_end() == -signal.SIGTERM, "oskerin did not end on SIGTERM")
    again = Oskerin(app.binary, app.desktop)
    try:
        check(again.challenge() == card_challenge(), "shown challenge is not the card's")
        again.key(KEY_ESCAPE)
        check(again.wait_end() == 0, "Escape did not end oskerin")
    finally:
        again.stop()


def scenario_second_start_during_startup(app):
    """A second start while the first one's start-up shows message 30: the second brings
    that box to the front and ends by itself, without a message of its own."""
    body, _ = app.message()
    check(body == MESSAGES[30], "expected message 30, shown %r" % body)
    second = Oskerin(app.binary, app.desktop)
    try:
        check(second.wait_end() == 0, "the second start did not end by itself")
    finally:
        second.stop()
    check(app.process.poll() is None, "the first instance ended")
    app.expect_message(30, buttons=("Retry", "Cancel"), press="Cancel")
    check(app.wait_end() == 0, "oskerin did not end after Cancel")


def scenario_no_reader(app):
    app.expect_message(30, buttons=("Retry", "Cancel"), press="Retry")
    app.expect_message(30, buttons=("Retry", "Cancel"), press="Cancel")
    check(app.wait_end() == 0, "oskerin did not end after Cancel")


def scenario_no_card(app):
    body, buttons = app.message()
    check(body == MESSAGES[31], "expected message 31, shown %r" % body)
    card("insert")
    app.press(buttons["Retry"])
    challenge = app.challenge()
    check(challenge == card_challenge(), "shown challenge is not the card's")
    app.key(KEY_ESCAPE)
    check(app.wait_end() == 0, "Escape did not end oskerin")


def scenario_unregistered(app):
    app.expect_message(32, buttons=("Retry", "Cancel"), press="Cancel")
    check(app.wait_end() == 0, "oskerin did not end after Cancel")


def scenario_module_missing(app):
    app.expect_message(33)
    check(app.wait_end() == 0, "oskerin did not end after message 33")


def scenario_card_removed(app):
    challenge = app.challenge()
    # The keep-alive thread (the program's one unnamed thread besides the main thread) ends
    # at its first poll after the card has gone; the button is pressed after that.
    keep_alive = app.unnamed_threads()
    check(keep_alive, "no keep-alive thread among the program's threads")
    card("remove")
    wait_for("the keep-alive thread to end", lambda: not keep_alive <= app.unnamed_threads())
    app.fill(helpdesk_response(challenge), "5678", "5678")
    app.press_button(UNBLOCK_BUTTON)
    body, buttons = app.message()
    check(body.startswith(FAILURE) and body.endswith("）") and "（0x00000008:0x" in body,
          "expected message 47, shown %r" % body)
    app.press(buttons["OK"])
    wait_for("message 47 to close", lambda: not app.message()[0].startswith(FAILURE))
    body, buttons = app.message()
    check(body == MESSAGES[31], "expected message 31, shown %r" % body)
    card("insert")
    app.press(buttons["Retry"])
    wait_for("a new challenge after the card came back", lambda: app.challenge() != challenge)
    check(card_state()["pin-tries"] == "0", "the PIN must stay blocked")
    app.key(KEY_ESCAPE)
    check(app.wait_end() == 0, "Escape did not end oskerin")


def scenario_diagnose_beside(app):
    """oskerin-diagnose while the dialog waits: it finds the running instance's lock, says so
    and stops before every step that talks to the card; the dialog's challenge still unblocks
    the card."""
    challenge = app.challenge()
    done = subprocess.run([os.environ["OSKERIN_DIAGNOSE"], "--json"], capture_output=True,
                          text=True, timeout=30)
    check(done.returncode == 1, "oskerin-diagnose ended with %d: %s" % (done.returncode,
                                                                        done.stderr))
    steps = {step["step"]: step for step in json.loads(done.stdout)["steps"]}
    free = steps["card-free"]
    check(free["result"] == "stopped" and "instance lock" in free["detail"] and
          str(app.pid) in free["detail"], "card-free: %s" % free)
    for name in ("card-connect", "card-name", "transaction", "card-module-context"):
        check(steps[name]["result"] == "stopped", "%s: %s" % (name, steps[name]))
    for name in ("pcsc-service", "readers", "card", "card-state", "card-type",
                 "card-module-file", "card-module-load"):
        check(steps[name]["result"] == "ok", "%s: %s" % (name, steps[name]))
    check(app.challenge() == challenge, "the challenge changed under the diagnosis")
    app.fill(helpdesk_response(challenge), "5678", "5678")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(10)
    check(app.wait_end() == 0, "oskerin ended with a failure status")
    check(card_state()["pin"] == "5678", "the card was not unblocked")


def rss_and_fds(pid):
    with open("/proc/%d/status" % pid) as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    return rss, len(os.listdir("/proc/%d/fd" % pid))


def scenario_cycles(app):
    """Many wrong unblocks and clears (OSKERIN_E2E_CYCLES, default 200): after a warm-up,
    memory and descriptors must stay flat."""
    cycles = int(os.environ.get("OSKERIN_E2E_CYCLES", "200"))
    warm_up = 20
    check(cycles > 2 * warm_up, "too few cycles to judge: %d" % cycles)
    app.challenge()
    start = rss_and_fds(app.pid)  # the dialog up, before the first cycle
    samples = []  # (cycle, RSS kB, fds) from the end of the warm-up on, every 20 cycles
    for i in range(cycles):
        if i % 2 == 0:
            app.fill("0000 0000 0000 0000", "5678", "5678")
            app.press_button(UNBLOCK_BUTTON)
            app.expect_message(38)
            card("set", "admin-tries", "3")  # keep the administrator key usable
        else:
            before = app.challenge()
            app.press_button(CLEAR_BUTTON)
            wait_for("a new challenge", lambda: app.challenge() != before)
        if (i >= warm_up and (i - warm_up) % 20 == 0) or i == cycles - 1:
            samples.append((i + 1,) + rss_and_fds(app.pid))
    (_, rss0, fds0), (_, rss1, fds1) = samples[0], samples[-1]
    _, rss_mid, _ = samples[len(samples) // 2]
    print("soak: %d cycles; RSS kB at start %d, after warm-up %d, at end %d; "
          "fds at start %d, after warm-up %d, at end %d"
          % (cycles, start[0], rss0, rss1, start[1], fds0, fds1))
    print("soak: RSS kB every 20 cycles: %s" % " ".join(str(rss) for _, rss, _ in samples))
    grown = [(n, fds) for n, _, fds in samples if fds != fds0]
    check(not grown, "file descriptors changed from %d: %r" % (fds0, grown))
    check(rss1 - rss0 < 2048, "RSS grew by %d kB from cycle %d" % (rss1 - rss0, warm_up))
    check(rss1 - rss_mid < 1024, "RSS grew by %d kB over the second half" % (rss1 - rss_mid))
    app.key(KEY_ESCAPE)
    check(app.wait_end() == 0, "Escape did not end oskerin")


GROUPS = {
    "success": [scenario_success],
    "wrong-response": [scenario_wrong_response],
    "dialog": [scenario_input_checks, scenario_pins_differ, scenario_pin_refused,
               scenario_clear, scenario_second_start, scenario_signal_during_startup],
    "no-reader": [scenario_no_reader, scenario_second_start_during_startup],
    "no-card": [scenario_no_card],
    "unregistered": [scenario_unregistered],
    "module-missing": [scenario_module_missing],
    "module-missing-unregistered": [scenario_module_missing],
    "card-removed": [scenario_card_removed],
    "cycles": [scenario_cycles],
    "diagnose": [scenario_diagnose_beside],
}


def main():
    binary, group = sys.argv[1], sys.argv[2]
    if group not in GROUPS:
        print("unknown group %s; groups: %s" % (group, " ".join(GROUPS)), file=sys.stderr)
        return 2
    return run_scenarios(GROUPS[group], binary, X11Desktop())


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
                subprocess.run(["import", "-window", "root", os.path.join(
                    os.environ.get("OSKERIN_E2E_SHOTS", "/tmp"), scenario.__name__ + ".png")],
                    stderr=subprocess.DEVNULL, check=False)
            finally:
                app.stop()
                err = app.errors.text().strip()
                if err and failed:
                    print("oskerin stderr%s:\n%s" % (" (its end)" if len(err) > 8000 else "",
                                                      err[-8000:]))
    finally:
        desktop.stop()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
