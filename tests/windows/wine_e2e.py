"""End-to-end run of Oskerin.exe under Wine on the rig: the rig's pcscd and virtual card
reached through the test winscard.dll and its bridge, a virtual X display, xdotool for the
keyboard and oskerin-probe.exe to read the windows.

   wine_e2e.py CONFIG.json      (written by CMake: paths of the programs and the prefix)

Scenarios, in one Wine prefix: module missing (33), no card (31, then Retry with the card
inserted), refused input (34, 35, 36: the focus on the field concerned with its whole text
selected, the challenge kept), wrong response (38, then a new challenge), a complete unblock
(10, the card's PIN changed). Screenshots go to the directory named in the configuration."""

import functools
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import oskerin_testkit as kit  # noqa: E402
from oskerin_testkit import (  # noqa: E402
    Failure, card, card_challenge, card_state, check, helpdesk_response, start_xvfb)

# Wine starts its processes slowly: longer waits, polled less often, than the Linux driver's.
TIMEOUT = 30
wait_for = functools.partial(kit.wait_for, timeout=TIMEOUT, interval=0.3)


def run(*command, timeout=TIMEOUT, **options):
    return kit.run(*command, timeout=timeout, **options)


IDOK, IDRETRY = 1, 4
RESPONSE_FIELD, PIN_FIELD, CONFIRM_FIELD = 1000, 1001, 1002  # ui/win32/resource.h


class Wine:
    def __init__(self, config):
        self.config = config
        self.wine = config["wine"]

    def probe(self, *arguments):
        try:
            done = run(self.wine, self.config["probe"], *arguments, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout.replace("\r", "").strip() if done.returncode == 0 else None

    def read_messages(self, numbers):
        """The texts of Oskerin.exe's string table, read before any scenario starts."""
        self.messages = {}
        for number in numbers:
            # Right after wineboot the first Wine processes may be slow to start: retry.
            self.messages[number] = wait_for("string %d of Oskerin.exe" % number, lambda: self.probe(
                "string", str(number), self.config["exe_wine"]), timeout=3 * TIMEOUT)

    def message_text(self, number):
        return self.messages[number]

    def expect_message(self, number, press=IDOK):
        expected = self.message_text(number)
        shown = wait_for("message %d" % number, lambda: self.probe("message"))
        # Messages with codes carry them after the table's text; compare the first line.
        check(shown.split("\n")[0] == expected.split("\n")[0],
              "expected message %d %r, shown %r" % (number, expected, shown))
        check(self.probe("press", str(press)) is not None, "no button %d on message %d" % (press, number))
        wait_for("message %d to close" % number, lambda: self.probe("message") is None)

    def challenge(self):
        def shown():
            text = self.probe("challenge")
            return text if text and "X" not in text else None
        return wait_for("the challenge", shown)


def start_bridge(path):
    bridge = subprocess.Popen([path], stdout=subprocess.PIPE, text=True)
    check(bridge.stdout.readline().strip() == "ready", "the bridge did not start")
    return bridge


def make_prefix(config):
    prefix = config["prefix"]
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    os.environ["WINEPREFIX"] = prefix
    wine = config["wine"]
    check(run(wine, "wineboot", "--init", timeout=90).returncode == 0, "wineboot failed")
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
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
    return system32


class Oskerin:
    def __init__(self, config):
        self.process = subprocess.Popen([config["wine"], config["exe"]],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def focus(self, wine):
        # Without a window manager the dialog has no frame; it is the largest visible window
        # of the program (message boxes are smaller and closed by now).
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
        self.focus(wine)
        for control, text in ((RESPONSE_FIELD, response), (PIN_FIELD, pin), (CONFIRM_FIELD, confirmation)):
            # The probe returns once the dialog's thread has moved the focus to the control.
            check(wine.probe("focus", str(control)) is not None, "no focus on control %d" % control)
            subprocess.run(["xdotool", "type", "--delay", "20", text], check=True, timeout=TIMEOUT)

    def replace_fields(self, wine, texts):
        """Each field's text replaced by the given one ("" empties it)."""
        self.focus(wine)
        for control, text in zip((RESPONSE_FIELD, PIN_FIELD, CONFIRM_FIELD), texts):
            # Moving the focus there selects the field's text; BackSpace deletes it.
            check(wine.probe("focus", str(control)) is not None, "no control %d" % control)
            wait_for("the focus on control %d" % control,
                     lambda: (wine.probe("focused") or "").split(" ")[0] == str(control))
            run("xdotool", "key", "BackSpace")
            if text:
                subprocess.run(["xdotool", "type", "--delay", "20", text], check=True, timeout=TIMEOUT)
            wait_for("control %d to hold %d characters" % (control, len(text)),
                     lambda: (wine.probe("focused") or "").split(" ")[-1] == str(len(text)))

    def unblock(self, wine):
        self.focus(wine)
        run("xdotool", "key", "Return")

    def wait_end(self):
        try:
            return self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("Oskerin.exe did not end")


def screenshot(config, name):
    os.makedirs(config["shots"], exist_ok=True)
    run("import", "-window", "root", os.path.join(config["shots"], name + ".png"))


def scenarios(config, wine, system32):
    # The module missing: message 33, and the program ends.
    module = os.path.join(system32, "zrxcdm32.dll")
    os.rename(module, module + ".away")
    app = Oskerin(config)
    wine.expect_message(33)
    check(app.wait_end() == 0, "Oskerin.exe failed after message 33")
    os.rename(module + ".away", module)
    print("module missing: message 33")

    # No card: message 31; Retry with the card back shows its challenge.
    card("remove")
    app = Oskerin(config)
    wait_for("message 31", lambda: wine.probe("message"))
    screenshot(config, "no-card")
    card("insert")
    wine.expect_message(31, press=IDRETRY)
    challenge = wine.challenge()
    check(challenge == card_challenge(), "shown %s, card issued %s" % (challenge, card_challenge()))
    print("no card: message 31, then the challenge after Retry")

    # Refused input: the focus goes to the field concerned, its whole text selected so that
    # typing replaces it; nothing reaches the card, the challenge stays.
    # Each field once, so that a field mixed up with another one shows.
    refusals = (
        (("0123456789ABCDEF", "1234", ""), 34, CONFIRM_FIELD),
        (("XYZ", "1234", "1234"), 35, RESPONSE_FIELD),
        (("0123456789ABCDEF", "1234", "12345"), 36, PIN_FIELD),
    )
    admin_tries = card_state()["admin-tries"]
    for texts, number, field in refusals:
        app.replace_fields(wine, texts)
        app.unblock(wine)
        wine.expect_message(number)
        # "ID START END LENGTH": the field, all of its text selected.
        length = len(texts[field - RESPONSE_FIELD])
        expected = "%d 0 %d %d" % (field, length, length)
        seen = []
        try:
            wait_for("the focus after message %d" % number,
                     lambda: seen.append(wine.probe("focused")) or seen[-1] == expected, timeout=10)
        except Failure:
            raise Failure("after message %d the focus is %r, expected %r" % (number, seen[-1], expected))
        check(wine.challenge() == challenge, "the challenge changed after message %d" % number)
    check(card_state()["admin-tries"] == admin_tries, "refused input reached the card")
    print("refused input: messages 34, 35, 36, each with its field focused and selected")

    # A wrong response: message 38 and a new challenge.
    app.replace_fields(wine, ("0000000000000000", "5678", "5678"))
    app.unblock(wine)
    wine.expect_message(38)
    # The new challenge follows the closed message.
    after = wait_for("a new challenge", lambda: (lambda shown: shown if shown != challenge else None)(wine.challenge()))
    check(after == card_challenge(), "shown %s, card issued %s" % (after, card_challenge()))
    print("wrong response: message 38, new challenge", after)

    # The unblock.
    check(card_state()["pin-tries"] == "0", "the card should be blocked")
    app.fill(wine, helpdesk_response(after).lower(), "5678", "5678")
    screenshot(config, "filled")
    app.unblock(wine)
    wait_for("message 10", lambda: wine.probe("message"))
    screenshot(config, "success")
    wine.expect_message(10)
    check(app.wait_end() == 0, "Oskerin.exe failed after message 10")
    state = card_state()
    check(state["pin"] == "5678", "the card's PIN is %s" % state["pin"])
    check(state["pin-tries"] == state["pin-max-tries"], "PIN counter not reset: %s" % state)
    print("unblock: message 10, the card's PIN is 5678")


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        config = json.load(file)
    os.environ.update(LC_ALL="ja_JP.UTF-8", WINEDEBUG="-all",
                      WINEDLLOVERRIDES="winscard=n;mscoree,mshtml=")
    xvfb = start_xvfb()
    bridge = start_bridge(config["bridge"])
    try:
        system32 = make_prefix(config)
        wine = Wine(config)
        wine.read_messages((10, 31, 33, 34, 35, 36, 38))
        scenarios(config, wine, system32)
        return 0
    except Failure as failure:
        screenshot(config, "failure")
        print("FAILED:", failure, file=sys.stderr)
        return 1
    finally:
        run("wineserver", "-k")
        bridge.kill()
        xvfb.kill()


if __name__ == "__main__":
    sys.exit(main())
