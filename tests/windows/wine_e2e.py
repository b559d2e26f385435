"""End-to-end run of Oskerin.exe under Wine on the rig: the rig's pcscd and virtual card
reached through the test winscard.dll and its bridge, a virtual X display, xdotool for the
keyboard and oskerin-probe.exe to read the windows (one probe process a scenario, asked one
question a line).

   wine_e2e.py CONFIG.json prefix            makes the Wine prefix the scenarios share
   wine_e2e.py CONFIG.json SCENARIO[:CP]     runs one scenario in it, under ANSI code page
                                             CP (932 unless given; see CODE_PAGES)

CONFIG.json is written by CMake: paths of the programs and the prefix. Each scenario starts
from a fresh rig (card, pcscd), its own X display, bridge and wineserver, so that one failing
leaves the others to run and report on their own (ctest runs each as a test of its own, one
at a time: they share the prefix). Scenarios:

  module_missing   the card module missing: message 33, and the program ends; the same with
                   the card not registered for it as well
  no_card          no card: message 31, then Retry with the card inserted shows its challenge
  refused_input    34, 35, 36: the focus on the field concerned with its whole text selected,
                   the challenge kept, nothing sent to the card; a PIN with a character that
                   the code page lacks is refused as missing (34)
  wrong_response   38, then a new challenge and the fields emptied
  unblock          a complete unblock, run in each code page: the title, a PIN with a
                   character the code page lacks refused as missing (34), then 10, the
                   card's PIN changed; the card is found under its Japanese name
  clear            the Clear button: a new challenge, the fields emptied, nothing sent
  exit             the Exit button: the program ends at once, without a message
  accessible_names what a screen reader gets from the dialog's controls (also run under
                   code page 1252): the banner its words
                   only, the challenge character by character in its groups (the new one
                   after 38, with a name change raised), the PIN in no control's name or value
  clipboard        the challenge copied to the Windows clipboard (Ctrl+C, Ctrl+Shift+C from
                   the response field, the display's menu) exactly as shown; each form a chat
                   window's copy brings pasted with Ctrl+V and read back from the field; a
                   longer line gives 35 and costs no try; a pasted response unblocks the card
  pin_memory       after a refused and a failed attempt the fields are emptied; the process's
                   memory then holds no copy of the PIN, whole or any five characters of it,
                   in UTF-8 (the code page's form for digits) or UTF-16, also where a longer
                   text erased earlier lay in a field and its undo history

Screenshots go to the directory named in the configuration."""

import functools
import json
import os
import re
import select
import shutil
import subprocess
import sys
import time

import oskerin_testkit as kit
from chat_copies import chat_rows  # the same table as on Linux
from oskerin_testkit import (
    Failure, card, card_challenge, card_state, check, helpdesk_response, start_xvfb)

# Wine starts its processes slowly: longer waits than the Linux driver's. The windows are read
# by one probe process kept running (a question costs milliseconds, not a Wine start), so they
# are polled often.
TIMEOUT = 30
wait_for = functools.partial(kit.wait_for, timeout=TIMEOUT, interval=0.05)
# How long one question to the probe may take (a SendMessage to a busy dialog), and how long
# the probe may take to start (the first Wine process after a wineserver's start is slow).
QUESTION_TIMEOUT = 10
PROBE_START_TIMEOUT = 3 * TIMEOUT


def run(*command, timeout=TIMEOUT, **options):
    return kit.run(*command, timeout=timeout, **options)


IDOK, IDRETRY = 1, 4  # a message box's buttons

# The ANSI code pages the scenarios run in: Wine takes a process's code page from its locale.
# Each code page's character it cannot encode: a PIN holding it is refused as missing (34).
CODE_PAGES = {
    932: {"locale": "ja_JP.UTF-8", "lacks": "€"},   # Japanese Windows
    1252: {"locale": "C.UTF-8", "lacks": "Ω"},      # English (Western European) Windows
}

# The main dialog's controls, by their names in the dialog's data (from which the program's
# resources and ids are generated).
DIALOG_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources",
                           "dialog", "MainDialog.json")
with open(DIALOG_DATA, encoding="utf-8") as dialog_data:
    CONTROLS = json.load(dialog_data)["controls"]
CONTROL_ID = {control["name"]: control["id"] for control in CONTROLS}
RESPONSE_FIELD, PIN_FIELD, CONFIRM_FIELD = (
    CONTROL_ID["responseField"], CONTROL_ID["newPinField"], CONTROL_ID["confirmField"])
CLEAR_BUTTON, EXIT_BUTTON = CONTROL_ID["clearButton"], CONTROL_ID["exitButton"]
CHALLENGE_DISPLAY = CONTROL_ID["challengeDisplay"]
FIELDS = (RESPONSE_FIELD, PIN_FIELD, CONFIRM_FIELD)


class Probe:
    """oskerin-probe.exe serving questions for the whole scenario: one line in, one line out.

    A probe that ends or does not answer in time is a failure, named (a wait_for retrying the
    question names it as its last error); the next question starts a new probe."""

    def __init__(self, wine, probe):
        self.command = [wine, probe, "serve"]
        self.process = None
        self.pending = b""

    def ask(self, question):
        """The answer's text, or None when the window or text is not there."""
        if self.process is None:
            self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.pending = b""
            self._expect("ready", PROBE_START_TIMEOUT, "to start")
        try:
            self.process.stdin.write(question.encode("utf-8") + b"\n")
            self.process.stdin.flush()
        except OSError:
            self._fail("ended before the question %r" % question)
        answer = self._line(QUESTION_TIMEOUT, "to answer %r" % question)
        if answer == "no":
            return None
        if answer.startswith("ok "):
            escapes = {"n": "\n", "r": "\r", "\\": "\\"}
            text = re.sub(r"\\(.)", lambda match: escapes.get(match.group(1), match.group(0)),
                          answer[3:])
            return text.replace("\r", "").strip()
        self._fail("answered %r to %r" % (answer, question))

    def stop(self, wait=5):
        """Ends the probe: stdin closed, killed if it does not end by itself within `wait`."""
        if self.process is None:
            return
        process, self.process = self.process, None
        try:
            process.stdin.close()
        except OSError:
            pass
        try:
            process.wait(wait)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def _expect(self, line, timeout, doing):
        got = self._line(timeout, doing)
        if got != line:
            self._fail("said %r, expected %r" % (got, line))

    def _line(self, timeout, doing):
        deadline = time.monotonic() + timeout
        output = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                self._fail("did not %s within %d s" % (doing.replace("to ", "", 1), timeout))
            if select.select([output], [], [], left)[0]:
                chunk = os.read(output, 65536)
                if not chunk:
                    try:
                        self.process.wait(5)
                    except subprocess.TimeoutExpired:
                        pass
                    self._fail("ended (status %s) waiting %s" % (self.process.returncode, doing))
                self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode("utf-8", errors="replace").rstrip("\r")

    def _fail(self, what):
        self.stop(wait=0)
        raise Failure("oskerin-probe " + what)


class Wine:
    def __init__(self, config):
        self.config = config
        self.wine = config["wine"]
        self.messages = {}
        self.server = Probe(self.wine, config["probe"])

    def probe(self, *arguments):
        """The probe's answer to a question (oskerin-probe's command line), None when the
        window or text is not there."""
        return self.server.ask(" ".join(arguments))

    def stop(self):
        self.server.stop()

    def message_text(self, number):
        """Text `number` of Oskerin.exe's string table, read once when first needed."""
        if number not in self.messages:
            # Right after a wineserver starts the first Wine processes may be slow: retry.
            self.messages[number] = wait_for("string %d of Oskerin.exe" % number, lambda: self.probe(
                "string", str(number), self.config["exe_wine"]), timeout=3 * TIMEOUT)
        return self.messages[number]

    def expect_message(self, number, press=IDOK):
        expected = self.message_text(number)
        shown = wait_for("message %d" % number, lambda: self.probe("message"))
        # Messages with codes carry them after the table's text; compare the first line. Any
        # other message is compared whole.
        if "%" in expected:
            shown, expected = shown.split("\n")[0], expected.split("\n")[0]
        check(shown == expected, "expected message %d %r, shown %r" % (number, expected, shown))
        caption = self.probe("caption")
        check(caption == self.message_text(1),
              "message %d is titled %r, expected %r" % (number, caption, self.message_text(1)))
        check(self.probe("press", str(press)) is not None, "no button %d on message %d" % (press, number))
        wait_for("message %d to close" % number, lambda: self.probe("message") is None)

    def move_focus(self, control):
        """Moves the dialog's focus to `control`; the dialog's thread may be busy a moment
        (a start-up, a box just closed), so the move is tried until it is done."""
        wait_for("the focus on control %d" % control,
                 lambda: self.probe("focus", str(control)) is not None, timeout=10)

    def challenge(self):
        def shown():
            text = self.probe("challenge")
            return text if text and "X" not in text else None
        return wait_for("the challenge", shown)


def start_bridge(path):
    bridge = subprocess.Popen([path], stdout=subprocess.PIPE, text=True)
    check(bridge.stdout.readline().strip() == "ready", "the bridge did not start")
    return bridge


def system32_of(config):
    return os.path.join(config["prefix"], "drive_c", "windows", "system32")


def make_prefix(config):
    prefix = config["prefix"]
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    wine = config["wine"]
    check(run(wine, "wineboot", "--init", timeout=90).returncode == 0, "wineboot failed")
    system32 = system32_of(config)
    shutil.copy(config["winscard"], system32)
    shutil.copy(config["module"], os.path.join(system32, "zrxcdm32.dll"))
    key = r"HKLM\SOFTWARE\Microsoft\Cryptography\Calais\SmartCards\ZRX テストカード"
    for value, kind, data in (("80000001", "REG_SZ", "zrxcdm32.dll"),
                              ("ATR", "REG_BINARY", card_state()["atr"]),
                              ("ATRMask", "REG_BINARY", "FF" * (len(card_state()["atr"]) // 2))):
        done = run(wine, "reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f")
        check(done.returncode == 0, "reg add failed: " + done.stderr)
    # Wine has no "MS UI Gothic", the dialog's font; without a replacement it falls back to a
    # wide monospaced face and the labels no longer fit. IPAPGothic (fonts-ipafont-gothic) is
    # a proportional gothic of the same build, as the Qt dialog uses.
    done = run(wine, "reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v",
               "MS UI Gothic", "/t", "REG_SZ", "/d", "IPAPGothic", "/f")
    check(done.returncode == 0, "reg add failed: " + done.stderr)
    # The display has no window manager. Wine's X11 driver, left to treat the windows as
    # managed, waits 2 s for a window manager's answer each time it hides one (every message
    # box closed, the dialog at the program's end); it then handles them itself.
    done = run(wine, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
               "/t", "REG_SZ", "/d", "N", "/f")
    check(done.returncode == 0, "reg add failed: " + done.stderr)


class Oskerin:
    def __init__(self, config):
        self.process = subprocess.Popen([config["wine"], config["exe"]],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def focus(self, wine):
        # The dialog is the largest visible window of the program (message boxes are smaller
        # and closed by now).
        def largest():
            found = run("xdotool", "search", "--onlyvisible", "--class", "oskerin").stdout.split()
            sized = []
            for window in found:
                shape = run("xdotool", "getwindowgeometry", "--shell", window).stdout
                values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
                sized.append((int(values.get("WIDTH", 0)) * int(values.get("HEIGHT", 0)), window))
            return max(sized)[1] if sized else None
        window = wait_for("the dialog window", largest)
        # --sync would wait for a focus event that Wine without a window manager may not send:
        # wait instead until Wine has made the dialog the foreground window.
        run("xdotool", "windowfocus", window)
        wait_for("the dialog in the foreground", lambda: wine.probe("foreground") is not None)

    def fill(self, wine, response, pin, confirmation):
        """Types the texts into the three fields, which are empty."""
        self.focus(wine)
        for control, text in ((RESPONSE_FIELD, response), (PIN_FIELD, pin), (CONFIRM_FIELD, confirmation)):
            # The probe returns once the dialog's thread has moved the focus to the control.
            wine.move_focus(control)
            subprocess.run(["xdotool", "type", "--delay", "20", text], check=True, timeout=TIMEOUT)
            wait_typed(wine, control, text)

    def replace_fields(self, wine, texts):
        """Each field's text replaced by the given one ("" empties it)."""
        self.focus(wine)
        for control, text in zip((RESPONSE_FIELD, PIN_FIELD, CONFIRM_FIELD), texts):
            # xdotool types a character the keyboard map lacks (€) by remapping a key for a
            # moment; a busy Wine can read that key with the old map and drop the character.
            # Such a field is typed again, as the holder would; the count is still checked.
            for attempt in range(3):
                # Moving the focus there selects the field's text; BackSpace deletes it.
                wine.move_focus(control)
                wait_for("the focus on control %d" % control,
                         lambda: (wine.probe("focused") or "").split(" ")[0] == str(control))
                run("xdotool", "key", "BackSpace")
                if text:
                    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True,
                                   timeout=TIMEOUT)
                try:
                    wait_typed(wine, control, text)
                    break
                except Failure:
                    if attempt == 2 or text.isascii():
                        raise

    def unblock(self, wine):
        self.focus(wine)
        run("xdotool", "key", "Return")

    def close(self, wine):
        """Ends the program with Escape (the Exit button's key), as the holder would."""
        self.focus(wine)
        run("xdotool", "key", "Escape")
        check(self.wait_end() == 0, "Oskerin.exe failed at its end")

    def windows_process(self):
        """The Linux process that runs Oskerin.exe."""
        def find():
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/comm" % entry) as comm:
                        if comm.read().strip() == "Oskerin.exe":
                            return int(entry)
                except OSError:
                    continue
            return None
        return wait_for("the Oskerin.exe process", find)

    def wait_end(self):
        try:
            return self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("Oskerin.exe did not end")


def wait_typed(wine, control, text):
    """Waits until the keys typed into `control` have all arrived: it holds as many characters
    as `text`, the caret after them. A focus moved by the probe reaches the dialog before its
    pending keys (sent messages come before input), so it may move only after this."""
    typed = "%d %d %d %d" % (control, len(text), len(text), len(text))
    wait_for("control %d to hold %d characters" % (control, len(text)),
             lambda: wine.probe("focused") == typed)


def screenshot(config, name):
    if config.get("code_page", 932) != 932:
        name += "-cp%d" % config["code_page"]
    os.makedirs(config["shots"], exist_ok=True)
    run("import", "-window", "root", os.path.join(config["shots"], name + ".png"))


def start_with_challenge(config, wine):
    """Oskerin.exe started with the card in: it shows the card's challenge."""
    app = Oskerin(config)
    challenge = wine.challenge()
    check(challenge == card_challenge(), "shown %s, card issued %s" % (challenge, card_challenge()))
    return app, challenge


def new_challenge(wine, before):
    """The challenge shown once it differs from `before`: the card's latest."""
    after = wait_for("a new challenge",
                     lambda: (lambda shown: shown if shown != before else None)(wine.challenge()))
    check(after == card_challenge(), "shown %s, card issued %s" % (after, card_challenge()))
    return after


def press_button(app, wine, button):
    """Presses a button of the dialog as a keyboard user does: the focus on it, then Space."""
    app.focus(wine)
    wine.move_focus(button)
    run("xdotool", "key", "space")


def field_lengths(app, wine):
    """How many characters each of the three fields holds."""
    app.focus(wine)
    lengths = []
    for control in FIELDS:
        wine.move_focus(control)
        lengths.append(int((wine.probe("focused") or "x -1").split(" ")[-1]))
    return lengths


def module_missing(config, wine):
    module = os.path.join(system32_of(config), "zrxcdm32.dll")
    os.rename(module, module + ".away")
    try:
        app = Oskerin(config)
        wine.expect_message(33)
        check(app.wait_end() == 0, "Oskerin.exe failed after message 33")
        # The card not registered for the module as well: the start-up's worker meets that
        # while the module is looked for, and the module's message, which comes first, is
        # the one shown.
        key = r"HKLM\SOFTWARE\Microsoft\Cryptography\Calais\SmartCards\ZRX テストカード"
        done = run(config["wine"], "reg", "add", key, "/v", "80000001", "/t", "REG_SZ", "/d",
                   "othercm.dll", "/f")
        check(done.returncode == 0, "reg add failed: " + done.stderr)
        try:
            app = Oskerin(config)
            wine.expect_message(33)
            check(app.wait_end() == 0, "Oskerin.exe failed after message 33")
        finally:
            done = run(config["wine"], "reg", "add", key, "/v", "80000001", "/t", "REG_SZ",
                       "/d", "zrxcdm32.dll", "/f")
            check(done.returncode == 0, "reg add failed: " + done.stderr)
    finally:
        os.rename(module + ".away", module)
    print("module missing: message 33, also with the card not registered for it")


def no_card(config, wine):
    card("remove")
    app = Oskerin(config)
    wait_for("message 31", lambda: wine.probe("message"))
    screenshot(config, "no-card")
    card("insert")
    wine.expect_message(31, press=IDRETRY)
    challenge = wine.challenge()
    check(challenge == card_challenge(), "shown %s, card issued %s" % (challenge, card_challenge()))
    app.close(wine)
    print("no card: message 31, then the challenge after Retry")


def refused_input(config, wine):
    # Refused input: the focus goes to the field concerned, its whole text selected so that
    # typing replaces it; nothing reaches the card, the challenge stays.
    # Each field once, so that a field mixed up with another one shows.
    app, challenge = start_with_challenge(config, wine)
    refusals = (
        (("0123456789ABCDEF", "1234", ""), 34, CONFIRM_FIELD),
        (("XYZ", "1234", "1234"), 35, RESPONSE_FIELD),
        (("0123456789ABCDEF", "1234", "12345"), 36, PIN_FIELD),
        # A character that code page 932 lacks is not sent as '?': the PIN counts as missing.
        (("0123456789ABCDEF", "12€4", "12€4"), 34, PIN_FIELD),
    )
    admin_tries = card_state()["admin-tries"]
    for texts, number, field in refusals:
        app.replace_fields(wine, texts)
        app.unblock(wine)
        wine.expect_message(number)
        # "ID START END LENGTH": the field, all of its text selected.
        length = len(texts[FIELDS.index(field)])
        expected = "%d 0 %d %d" % (field, length, length)
        seen = []
        try:
            wait_for("the focus after message %d" % number,
                     lambda: seen.append(wine.probe("focused")) or seen[-1] == expected, timeout=10)
        except Failure:
            raise Failure("after message %d the focus is %r, expected %r" % (number, seen[-1], expected))
        check(wine.challenge() == challenge, "the challenge changed after message %d" % number)
    check(card_state()["admin-tries"] == admin_tries, "refused input reached the card")
    app.close(wine)
    print("refused input: messages 34, 35, 36, each with its field focused and selected")


def wrong_response(config, wine):
    app, challenge = start_with_challenge(config, wine)
    app.fill(wine, "0000000000000000", "5678", "5678")
    app.unblock(wine)
    wine.expect_message(38)
    # The new challenge follows the closed message, the fields emptied.
    after = new_challenge(wine, challenge)
    check(field_lengths(app, wine) == [0, 0, 0], "the fields were not emptied")
    app.close(wine)
    print("wrong response: message 38, new challenge", after)


def unblock(config, wine):
    # The challenge shows that the card was found: registered under a Japanese name, which
    # a code page without Japanese cannot spell.
    app, challenge = start_with_challenge(config, wine)
    title = wine.probe("title")
    check(title == wine.message_text(1), "the dialog is titled %r, expected %r" % (
        title, wine.message_text(1)))
    check(card_state()["pin-tries"] == "0", "the card should be blocked")
    # A PIN character that the code page lacks is not sent as '?': the PIN counts as missing.
    lacks = CODE_PAGES[config["code_page"]]["lacks"]
    pin = "56" + lacks + "8"
    app.replace_fields(wine, (helpdesk_response(challenge).lower(), pin, pin))
    app.unblock(wine)
    wine.expect_message(34)
    wait_for("the focus on the PIN field after message 34",
             lambda: wine.probe("focused") == "%d 0 4 4" % PIN_FIELD, timeout=10)
    check(card_state()["pin-tries"] == "0" and wine.challenge() == challenge,
          "the refused PIN reached the card")
    app.replace_fields(wine, (helpdesk_response(challenge).lower(), "5678", "5678"))
    screenshot(config, "filled")
    app.unblock(wine)
    wait_for("message 10", lambda: wine.probe("message"))
    screenshot(config, "success")
    wine.expect_message(10)
    check(app.wait_end() == 0, "Oskerin.exe failed after message 10")
    state = card_state()
    check(state["pin"] == "5678", "the card's PIN is %s" % state["pin"])
    check(state["pin-tries"] == state["pin-max-tries"], "PIN counter not reset: %s" % state)
    print("unblock (code page %d): title %r, %r refused with 34, message 10, the card's PIN "
          "is 5678" % (config["code_page"], title, lacks))


def clear(config, wine):
    app, challenge = start_with_challenge(config, wine)
    admin_tries = card_state()["admin-tries"]
    app.fill(wine, helpdesk_response(challenge), "5678", "5678")
    press_button(app, wine, CLEAR_BUTTON)
    after = new_challenge(wine, challenge)
    check(field_lengths(app, wine) == [0, 0, 0], "Clear left text in the fields")
    check(wine.probe("message") is None, "Clear showed a message")
    check(card_state()["admin-tries"] == admin_tries, "Clear sent something to the card")
    app.close(wine)
    print("clear: a new challenge", after, "and empty fields")


def exit_button(config, wine):
    app, _ = start_with_challenge(config, wine)
    app.fill(wine, "0123456789ABCDEF", "5678", "5678")
    admin_tries = card_state()["admin-tries"]
    press_button(app, wine, EXIT_BUTTON)
    check(app.wait_end() == 0, "Oskerin.exe failed after Exit")
    check(wine.probe("message") is None, "Exit left a message")
    check(card_state()["admin-tries"] == admin_tries, "Exit sent something to the card")
    print("exit: the program ended without a message")


def pin_memory(config, wine):
    pin = "73915286"
    app, challenge = start_with_challenge(config, wine)
    # A refused attempt first: the PIN fields are then edited in place (select, delete, type
    # again), which is what a field's undo history keeps. The confirmation first holds a
    # longer text that ends with the PIN: erased, it stays in the undo history beyond the
    # length of what the field holds at the end.
    app.fill(wine, "0000000000000000", pin, "00000000" + pin)
    app.unblock(wine)
    wine.expect_message(36)
    app.replace_fields(wine, ("0000000000000000", pin, pin))
    app.unblock(wine)
    wine.expect_message(38)
    new_challenge(wine, challenge)
    check(field_lengths(app, wine) == [0, 0, 0], "the fields were not emptied")
    found = scan_memory(app.windows_process(), pin)
    check(not found, "%d copies of the PIN left in Oskerin.exe: %s" % (len(found), "; ".join(found[:12])))
    app.close(wine)
    print("pin memory: no copy of the PIN, nor of any five characters of it")


def spelled(challenge):
    """The challenge as speech should hear it: every character a word, a comma after each
    group ("3C9A 07F1" -> "3 C 9 A, 0 7 F 1")."""
    return ", ".join(" ".join(group) for group in challenge.split(" ") if group)


def accessible(wine):
    """The accessible name and value of each control of the dialog, by the control's name in
    the dialog's data."""
    lines = wait_for("the dialog's accessible objects", lambda: wine.probe("accessible"))
    rows = [(line.split("\t") + ["", ""])[:3] for line in lines.split("\n")]
    check(len(rows) == len(CONTROLS),
          "%d controls answered, the dialog has %d" % (len(rows), len(CONTROLS)))
    for control, (control_id, _, _) in zip(CONTROLS, rows):
        check(control["id"] == -1 or int(control_id) == control["id"],
              "control %s has id %s" % (control["name"], control_id))
    return {control["name"]: (name, value) for control, (_, name, value) in zip(CONTROLS, rows)}


def accessible_names(config, wine):
    pin = "73915286"
    app, challenge = start_with_challenge(config, wine)
    named = accessible(wine)
    check(named["informationBanner"][0] == "PINブロック解除に必要な情報",
          "the banner is named %r" % named["informationBanner"][0])
    check(named["challengeDisplay"][0] == spelled(challenge),
          "the challenge %s is named %r" % (challenge, named["challengeDisplay"][0]))
    # A static without decoration is named by its text, as the system names it.
    prompt = next(c["text"] for c in CONTROLS if c["name"] == "challengePrompt")
    check(named["challengePrompt"][0] == prompt,
          "the prompt is named %r" % named["challengePrompt"][0])

    app.fill(wine, "0000000000000000", pin, pin)
    named = accessible(wine)
    # The probe reads values (the response field's is its text); a PIN field refuses its value,
    # and no name or value holds the PIN.
    check(named["responseField"][1] == "0000000000000000",
          "the response field's value is %r" % named["responseField"][1])
    for field in ("newPinField", "confirmField"):
        check(named[field][1].startswith("!"), "the %s gives a value: %r" % (field, named[field][1]))
    for control, (name, value) in named.items():
        for run_of_pin in {pin[i:i + 4] for i in range(len(pin) - 3)}:
            check(run_of_pin not in name and run_of_pin not in value,
                  "control %s exposes the PIN: name %r, value %r" % (control, name, value))

    # The new challenge is announced as a name change of the display's client object.
    watcher = subprocess.Popen(
        [wine.wine, wine.config["probe"], "namechange", str(CONTROL_ID["challengeDisplay"]),
         str(2 * TIMEOUT)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        check(watcher.stdout.readline().strip() == "watching", "the probe does not watch")
        app.unblock(wine)
        wine.expect_message(38)
        after = new_challenge(wine, challenge)
        wait_for("the new challenge's name",
                 lambda: accessible(wine)["challengeDisplay"][0] == spelled(after))
        # The probe gives up after 2 * TIMEOUT from its start.
        check(watcher.wait(2 * TIMEOUT + 10) == 0, "no name change was raised for the new challenge")
    finally:
        if watcher.poll() is None:
            watcher.kill()
        watcher.wait()
    app.close(wine)
    print("accessible names (code page %d): the banner %r, the challenge %r, then %r; no PIN"
          % (config["code_page"], named["informationBanner"][0], spelled(challenge),
             spelled(after)))


def pin_patterns(pin):
    """The PIN and each run of five of its characters, in UTF-8 (for digits also the form of
    code page 932) and UTF-16."""
    runs = {pin} | {pin[i:i + 5] for i in range(len(pin) - 4)}
    return {(text, encoding): text.encode(encoding)
            for text in runs for encoding in ("utf-8", "utf-16-le")}


def from_file(fields, start, address, pattern):
    """Whether the bytes at `address` of a mapping (a line of /proc/PID/maps, split) are the
    mapped file's own bytes there: digits that a font or a library happens to hold."""
    path = " ".join(fields[5:])
    if not path.startswith("/"):
        return False
    try:
        with open(path, "rb") as file:
            file.seek(int(fields[2], 16) + address - start)
            return file.read(len(pattern)) == pattern
    except OSError:
        return False


def scan_memory(pid, pin):
    """Where the readable memory of process `pid` holds the PIN or a run of it, other than
    in the bytes of a mapped file."""
    patterns = pin_patterns(pin)
    keep = max(len(p) for p in patterns.values()) - 1
    found = []
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as memory:
        for line in maps:
            fields = line.split()
            if fields[1][0] != "r" or fields[5:] == ["[vvar]"]:
                continue
            start, end = (int(value, 16) for value in fields[0].split("-"))
            tail = b""
            for offset in range(start, end, 1 << 20):
                try:
                    memory.seek(offset)
                    chunk = tail + memory.read(min(1 << 20, end - offset))
                except OSError:
                    tail = b""
                    continue
                for (text, encoding), pattern in patterns.items():
                    at = chunk.find(pattern)
                    while at >= 0:
                        address = offset - len(tail) + at
                        if not from_file(fields, start, address, pattern):
                            found.append("%r %s at 0x%x (%s)" % (
                                text, encoding, address, " ".join(fields[5:]) or "anonymous"))
                        at = chunk.find(pattern, at + 1)
                tail = chunk[-keep:]
    return sorted(set(found))


def exact(answer):
    """A text the probe gives in hexadecimal (clipboard, text), as it is; None for none."""
    return bytes.fromhex(answer).decode() if answer is not None else None


def put_clipboard(wine, text):
    """Another program's copy of `text` on the Windows clipboard."""
    check(wine.probe("put-clipboard", text.encode().hex()) is not None,
          "the probe could not put %r on the clipboard" % text)
    wait_for("%r on the clipboard" % text, lambda: exact(wine.probe("clipboard")) == text)


def expect_copied(wine, challenge, how, action):
    put_clipboard(wine, "before")
    action()
    wait_for("the challenge on the clipboard after " + how,
             lambda: exact(wine.probe("clipboard")) == challenge)


def copy_by_menu(app, wine):
    """A right click on the challenge display, and its menu's one entry by the keyboard."""
    app.focus(wine)
    x, y, w, h = (int(v) for v in wine.probe("rect", str(CHALLENGE_DISPLAY)).split())
    run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3")
    time.sleep(0.5)  # the menu takes the keyboard once it is up
    run("xdotool", "key", "Down", "Return")


def clipboard(config, wine):
    app, challenge = start_with_challenge(config, wine)
    app.focus(wine)
    expect_copied(wine, challenge, "Ctrl+C on the unblock button",
                  lambda: run("xdotool", "key", "ctrl+c"))
    wine.move_focus(RESPONSE_FIELD)
    expect_copied(wine, challenge, "Ctrl+Shift+C in the response field",
                  lambda: run("xdotool", "key", "ctrl+shift+c"))
    expect_copied(wine, challenge, "the display's menu", lambda: copy_by_menu(app, wine))

    def paste(text):
        app.focus(wine)
        wine.move_focus(RESPONSE_FIELD)  # selects the field's text
        run("xdotool", "key", "BackSpace")
        wait_typed(wine, RESPONSE_FIELD, "")
        put_clipboard(wine, text)
        run("xdotool", "key", "ctrl+v")
        return wait_for("the pasted text", lambda: exact(wine.probe("text", str(RESPONSE_FIELD))))

    response = helpdesk_response(challenge)
    for what, pasted, entered in chat_rows(response):
        got = paste(pasted)
        check(got == entered, "%s pasted as %r, expected %r" % (what, got, entered))
    # The field's text never goes to the clipboard.
    put_clipboard(wine, "before")
    wine.move_focus(RESPONSE_FIELD)
    run("xdotool", "key", "ctrl+c", "ctrl+x")
    time.sleep(0.5)
    check(exact(wine.probe("clipboard")) == "before",
          "the response field's text reached the clipboard")
    check(exact(wine.probe("text", str(RESPONSE_FIELD))) == entered,
          "cut took the response field's text")

    # A longer line: 35, nothing sent to the card.
    admin_tries = card_state()["admin-tries"]
    line = "応答: " + response
    check(paste(line) == line, "the longer line was changed")
    for control in (PIN_FIELD, CONFIRM_FIELD):
        wine.move_focus(control)
        subprocess.run(["xdotool", "type", "--delay", "20", "5678"], check=True, timeout=TIMEOUT)
        wait_typed(wine, control, "5678")
    app.unblock(wine)
    wine.expect_message(35)
    check(card_state()["admin-tries"] == admin_tries, "the longer line reached the card")
    check(wine.challenge() == challenge, "the challenge changed after message 35")

    paste("\u00a0".join(response.split(" ")) + "\r\n")
    app.unblock(wine)
    wine.expect_message(10)
    check(app.wait_end() == 0, "Oskerin.exe failed after message 10")
    check(card_state()["pin"] == "5678", "the card's PIN is %s" % card_state()["pin"])
    print("clipboard: the challenge copied three ways, %d pasted forms, 35 for a longer line, "
          "then unblocked" % len(chat_rows(response)))


def diagnose(config, wine):
    """oskerin-diagnose.exe under Wine on the rig's card: every step passes; with the card
    module away the module's step fails with message 33; beside a running Oskerin.exe it
    finds the instance's mutex and stops before the card, and the dialog still works."""
    def diagnosis():
        done = run(config["wine"], config["diagnose"], "--json")
        report = json.loads(done.stdout.decode("utf-8", "replace") if isinstance(done.stdout, bytes)
                            else done.stdout)
        return done.returncode, {step["step"]: step for step in report["steps"]}

    status, steps = diagnosis()
    check(status == 0 and all(step["result"] == "ok" for step in steps.values()),
          "all well: status %d, %s" % (status, steps))
    check("system32\\zrxcdm32.dll" in steps["card-module-file"]["detail"].lower(),
          "module path: %s" % steps["card-module-file"])
    module = os.path.join(system32_of(config), "zrxcdm32.dll")
    os.rename(module, module + ".away")
    try:
        status, steps = diagnosis()
    finally:
        os.rename(module + ".away", module)
    failed = steps["card-module-file"]
    check(status == 1 and failed["result"] == "failed" and failed["message"]["number"] == 33,
          "module missing: status %d, %s" % (status, failed))
    app, challenge = start_with_challenge(config, wine)
    status, steps = diagnosis()
    check(status == 1 and steps["card-free"]["result"] == "stopped" and
          steps["card-module-context"]["result"] == "stopped",
          "beside Oskerin.exe: status %d, %s" % (status, steps["card-free"]))
    check(wine.challenge() == challenge, "the challenge changed under the diagnosis")
    app.close(wine)
    print("diagnose: all well, module missing (33), stopped beside Oskerin.exe")


SCENARIOS = {
    "diagnose": diagnose,
    "module_missing": module_missing,
    "no_card": no_card,
    "refused_input": refused_input,
    "wrong_response": wrong_response,
    "unblock": unblock,
    "clear": clear,
    "exit": exit_button,
    "accessible_names": accessible_names,
    "pin_memory": pin_memory,
    "clipboard": clipboard,
}


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        config = json.load(file)
    what, _, code_page = sys.argv[2].partition(":")
    config["code_page"] = int(code_page or 932)
    if (what != "prefix" and what not in SCENARIOS) or config["code_page"] not in CODE_PAGES:
        print("unknown scenario", sys.argv[2], file=sys.stderr)
        return 2
    # The locale gives the scenario's wineserver and every Wine process its code page.
    os.environ.update(LC_ALL=CODE_PAGES[config["code_page"]]["locale"], WINEDEBUG="-all",
                      WINEPREFIX=config["prefix"], WINEDLLOVERRIDES="winscard=n;mscoree,mshtml=")
    xvfb = start_xvfb()
    bridge = start_bridge(config["bridge"])
    try:
        if what == "prefix":
            make_prefix(config)
            return 0
        wine = Wine(config)
        try:
            SCENARIOS[what](config, wine)
        finally:
            wine.stop()
        return 0
    except Failure as failure:
        screenshot(config, what + "-failure")
        print("FAILED:", what + ":", failure, file=sys.stderr)
        return 1
    finally:
        run("wineserver", "-k")
        bridge.kill()
        xvfb.kill()


if __name__ == "__main__":
    sys.exit(main())
