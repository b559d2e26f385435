"""End-to-end with a real screen reader: Orca, as a blind card holder meets the installed Oskerin.

    screen_reader_e2e.py OSKERIN GROUP     (run by ./session inside tests/support/rig)

Orca speaks through a private speech-dispatcher whose only output module hands every
utterance to a recorder instead of a synthesizer (nothing is played), and writes what it puts
on the braille display to its debug log ("BRAILLE LINE"). The program is used by key presses
only, at typing speed, waiting for what Orca says before the next key, as a holder would.

Group orca: the dialog opens (the instruction and the challenge are spoken); flat review from
the top (the challenge is spoken and brailled, the header as its words only); Tab through the
controls; a wrong response with a PIN typed into both PIN fields; message 38 and the new
challenge spoken; Alt+C says it again; Clear, and its new challenge spoken with the focus left
on the button; the right response; message 10. Checked throughout: the PIN never reaches
speech or braille in any form, and each PIN field tells speech and braille how many
characters it holds.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import traceback

import pyatspi

from oskerin_dialog import (
    CLEAR_BUTTON, CONFIRM_FIELD, MESSAGES, NEW_PIN_FIELD, RESPONSE_FIELD, Oskerin, X11Desktop)
from oskerin_testkit import (
    TIMEOUT, Failure, card_challenge, card_state, check, helpdesk_response, wait_for)

PIN = "73915286"
WRONG_RESPONSE = "0000 0000 0000 0000"
TYPING_DELAY_MS = "150"  # between keys: an ordinary typist
INSTRUCTION = "ヘルプデスクに通知するチャレンジを確認してください。"
HEADER_WORDS = "PINブロック解除に必要な情報"
HEADER_DECORATION = "\u25a0"
MASK = "*"
# What a mask character may reach the synthesizer as (speech-dispatcher names symbols).
MASK_WORDS = {"*", "star", "asterisk", "アスタリスク", "スター", "星"}
# Forms in which a digit may be spoken: English words, Japanese readings (kana and kanji) and
# full-width digits. Any of them as an utterance of its own is a key echo.
DIGIT_FORMS = {
    "0": ["zero", "ゼロ", "ぜろ", "れい", "〇", "零", "０"],
    "1": ["one", "いち", "イチ", "一", "１"],
    "2": ["two", "に", "ニ", "二", "２"],
    "3": ["three", "さん", "サン", "三", "３"],
    "4": ["four", "よん", "ヨン", "し", "四", "４"],
    "5": ["five", "ご", "ゴ", "五", "５"],
    "6": ["six", "ろく", "ロク", "六", "６"],
    "7": ["seven", "なな", "ナナ", "しち", "七", "７"],
    "8": ["eight", "はち", "ハチ", "八", "８"],
    "9": ["nine", "きゅう", "キュウ", "く", "九", "９"],
}
DIGIT = re.compile(r"[0-9０-９〇一二三四五六七八九]")


def japanese(text):
    """Only the kana and kanji of a text: what stays the same whether speech-dispatcher and
    Orca name the punctuation and spaces or not."""
    return "".join(c for c in text if "\u3040" <= c <= "\u30ff" or "\u4e00" <= c <= "\u9fff")


def spells(utterance, challenge):
    """True when the utterance reads the 16 characters of `challenge` ("0123 4567 ...") one by
    one: each a word of its own, in order."""
    wanted = [c.lower() for c in challenge.replace(" ", "")]
    words = [w.lower() for w in re.findall(r"[0-9A-Za-z]+", utterance)]
    return any(words[i:i + len(wanted)] == wanted for i in range(len(words) - len(wanted) + 1))


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# ---- speech: a private speech-dispatcher with a recording output module

class SpeechRecorder:
    SEPARATOR = "\x1e"

    def __init__(self, directory):
        self.log = os.path.join(directory, "speech.log")
        config = os.path.join(directory, "speechd")
        os.makedirs(os.path.join(config, "modules"))
        open(self.log, "w").close()
        record = os.path.join(directory, "record-utterance")
        with open(record, "w") as script:
            script.write("#!/bin/sh\nprintf '%%s\\036' \"$1\" >> '%s'\n" % self.log)
        os.chmod(record, 0o755)
        with open(os.path.join(config, "speechd.conf"), "w") as conf:
            conf.write('LogLevel 3\nLogDir "%s"\n' % directory +
                       'AddModule "recorder" "sd_generic" "recorder.conf"\n'
                       'DefaultModule recorder\n'
                       # The module opens an audio device even though it plays nothing.
                       'AudioOutputMethod "alsa"\nAudioALSADevice "null"\n'
                       # As Debian's own configuration: symbols are named as they would be.
                       'SymbolsPreproc "char"\n'
                       'SymbolsPreprocFile "gender-neutral.dic"\n'
                       'SymbolsPreprocFile "font-variants.dic"\n'
                       'SymbolsPreprocFile "symbols.dic"\n'
                       'SymbolsPreprocFile "emojis.dic"\n'
                       'SymbolsPreprocFile "orca.dic"\n'
                       'SymbolsPreprocFile "orca-chars.dic"\n')
        with open(os.path.join(config, "modules", "recorder.conf"), "w") as conf:
            # One call per message, however long, and never split at punctuation.
            conf.write('GenericExecuteSynth "%s \'$DATA\'"\n' % record +
                       'GenericMaxChunkLength 1000000\n'
                       'GenericDelimiters ""\n'
                       'GenericLanguage "en" "en" "utf-8"\n'
                       'GenericLanguage "ja" "ja" "utf-8"\n'
                       'AddVoice "en" "MALE1" "recorder"\n'
                       'AddVoice "ja" "MALE1" "recorder"\n'
                       'DefaultVoice "recorder"\n')
        self.socket = os.path.join(directory, "speechd.sock")
        self.process = subprocess.Popen(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", config,
             "--communication-method", "unix_socket", "--socket-path", self.socket,
             "--pid-file", os.path.join(directory, "speechd.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("speech-dispatcher's socket", lambda: os.path.exists(self.socket))
        os.environ["SPEECHD_ADDRESS"] = "unix_socket:" + self.socket

    def utterances(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return [u for u in f.read().split(self.SEPARATOR) if u.strip()]

    def stop(self):
        stop_process(self.process)


# ---- Orca, with its debug log for braille

class Orca:
    def __init__(self, directory):
        self.debug_log = os.path.join(directory, "orca-debug.log")
        prefs = os.path.join(directory, "orca")
        os.makedirs(prefs)
        # Orca writes its debug log through a block-buffered file and never flushes it: the
        # last braille lines would sit in its buffer until later output pushed them out, and
        # the log would lag the display by as much. Orca loads this file from its preferences
        # at start-up; from then on each line is on disk as soon as it is written.
        with open(os.path.join(prefs, "orca-customizations.py"), "w") as custom:
            custom.write("import orca.debug\n"
                         "if orca.debug.debugFile is not None:\n"
                         "    orca.debug.debugFile.reconfigure(line_buffering=True)\n")
        self.process = subprocess.Popen(
            ["orca", "--user-prefs", prefs, "--debug-file", self.debug_log],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def braille_lines(self):
        # Complete lines only: a line still being written has no newline yet.
        try:
            with open(self.debug_log, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        text = text[:text.rfind("\n") + 1]
        return re.findall(r"BRAILLE LINE:  '(.*)'$", text, re.MULTILINE)

    def stop(self):
        stop_process(self.process)


START = (0, 0)  # the beginning of both logs


class ScreenReader:
    """Orca and its speech, read from outside: what has been spoken and brailled so far."""

    def __init__(self, directory):
        self.speech = SpeechRecorder(directory)
        self.orca = Orca(directory)
        self.wait_spoken("Orca to start", lambda u: "screen reader on" in u.lower(), START,
                         timeout=60)

    def mark(self):
        """A point in the speech and braille logs, for what comes after it."""
        return len(self.speech.utterances()), len(self.orca.braille_lines())

    def spoken(self, since=START):
        return self.speech.utterances()[since[0]:]

    def brailled(self, since=START):
        return self.orca.braille_lines()[since[1]:]

    def wait_spoken(self, what, predicate, since, timeout=TIMEOUT):
        """Waits until an utterance after `since` satisfies `predicate`; returns it."""
        found = []

        def probe():
            found[:] = [u for u in self.spoken(since) if predicate(u)]
            return found
        try:
            wait_for(what + " spoken", probe, timeout=timeout)
        except Failure:
            raise Failure("%s not spoken; spoken since: %r"
                          % (what, self.spoken(since)[-30:]))
        return found[0]

    def wait_brailled(self, what, predicate, since):
        found = []

        def probe():
            found[:] = [line for line in self.brailled(since) if predicate(line)]
            return found
        try:
            wait_for(what + " brailled", probe)
        except Failure:
            raise Failure("%s not brailled; brailled since: %r"
                          % (what, self.brailled(since)[-20:]))
        return found[0]

    def stop(self):
        self.orca.stop()
        self.speech.stop()


# ---- the holder's keyboard

def keys(app, *names):
    app.activate()
    subprocess.run(["xdotool", "key", "--delay", TYPING_DELAY_MS] + list(names), check=True)


def type_text(app, text):
    app.activate()
    subprocess.run(["xdotool", "type", "--delay", TYPING_DELAY_MS, text], check=True)


def orca_key(app, name):
    """A key with Orca's modifier (Insert) held."""
    app.activate()
    subprocess.run(["xdotool", "keydown", "Insert", "key", name, "keyup", "Insert"], check=True)


def focused(app):
    return pyatspi.findDescendant(app.dialog(), lambda a: a.getState().contains(
        pyatspi.STATE_FOCUSED))


def focused_name(app):
    found = focused(app)
    return found.name if found else None


# A control whose name holds another control's name: told apart by what it must not say.
LONGER_NAMES = {NEW_PIN_FIELD: CONFIRM_FIELD}


def wait_focus_spoken(reader, name, since):
    """Orca's announcement of the focus on `name`."""
    longer = LONGER_NAMES.get(name)
    return reader.wait_spoken(
        "the focus on %s" % name,
        lambda u: japanese(name) in japanese(u) and not (longer and japanese(longer) in
                                                        japanese(u)), since)


def tab(reader, app):
    """One Tab; returns once the focus has moved and Orca has announced where it is. Keys
    pressed before that would be echoed for the control Orca still believes focused."""
    before = focused_name(app)
    mark = reader.mark()
    keys(app, "Tab")
    now = wait_for("the focus to move from %s" % before, lambda: (
        lambda name: name if name != before else None)(focused_name(app)))
    wait_focus_spoken(reader, now, mark)
    return now


def tab_to(reader, app, name):
    for _ in range(8):
        if focused_name(app) == name:
            return
        tab(reader, app)
    raise Failure("Tab never reached %s" % name)


# ---- checks on what was said

def spelled(challenge):
    """The challenge as the dialog gives it to speech: "0 1 2 3, 4 5 6 7, ..."."""
    return ", ".join(" ".join(group) for group in challenge.split())


def compact(text):
    return re.sub(r"[\s,]", "", text)


# The response field's text on a braille line: after the field's label, up to the end of the
# line's region (" $l") or of the line. Panned or caught mid-edit it may be any piece of what
# was typed there, with blanks where the rest was.
RESPONSE_TEXT = re.compile(re.escape(RESPONSE_FIELD) + r" ([0-9A-Fa-f ]*?)(?= \$l|$)")


def without_known(text, known):
    """The text without the challenges and responses of the run, which have digits of their
    own: in the dialog's context on each braille line, and the response field's lines (whole,
    or a piece of a response where Orca caught the field mid-edit or panned) until the focus
    left it. A piece is taken for known only in the response field's own text, never elsewhere
    on a line: a PIN field's text is never excused."""
    for value in known:
        for form in [spelled(value), value] + value.split():
            text = text.replace(form, "")

    def known_piece(match):
        piece = compact(match.group(1))
        if any(piece in compact(value) for value in known):
            return RESPONSE_FIELD + " "
        return match.group(0)
    return RESPONSE_TEXT.sub(known_piece, text)


def check_no_digit(phase_name, spoken, brailled, known):
    spoken = [without_known(u, known) for u in spoken]
    brailled = [without_known(line, known) for line in brailled]
    for u in spoken:
        stripped = u.strip().lower()
        check(not DIGIT.search(u), "%s: a digit spoken: %r" % (phase_name, u))
        for digit in PIN:
            check(stripped not in DIGIT_FORMS[digit] and stripped != digit,
                  "%s: the PIN character %s spoken as %r" % (phase_name, digit, u))
    for line in brailled:
        check(not DIGIT.search(line), "%s: a digit brailled: %r" % (phase_name, line))


def is_mask(utterance):
    return utterance.strip().lower() in MASK_WORDS


def type_listening(reader, app, text, echo):
    """Types `text` a character at a time, each once Orca has echoed the one before, as a
    holder listening to each key does. echo(character) tells its echo."""
    for character in text:
        mark = reader.mark()
        type_text(app, character)
        reader.wait_spoken("the echo of %r" % character, echo(character), mark)


def echo_of(character):
    """A typed character's echo in an ordinary field: its name."""
    name = "space" if character == " " else character.lower()
    return lambda u: u.strip().lower() == name


def type_pin(reader, app, field, known):
    """Tabs into a PIN field and types the PIN, a character at a time once Orca has echoed the
    one before, as a holder listening to each key would; checks what speech and braille made
    of it. Returns True once braille is left showing the count, or the Failure of waiting
    for it."""
    phase = reader.mark()  # from the Tab on: an echo that lags the focus counts too
    check(tab(reader, app) == field, "Tab did not lead to %s" % field)
    try:
        type_listening(reader, app, PIN, lambda character: is_mask)
    except Failure:
        check_no_digit(field, reader.spoken(phase), reader.brailled(phase), known)
        raise
    # What the display is left showing for the field once the last character has been echoed:
    # its text on the last braille line that holds the field, exactly one mask per character.
    shown = re.compile(re.escape(field) + r" (.*?) \$l$")
    last_field_text = []

    def shows_count():
        texts = [m.group(1) for m in map(shown.search, reader.brailled(phase)) if m]
        last_field_text[:] = texts[-1:]
        return texts and texts[-1] == MASK * len(PIN)
    try:
        wait_for("%s brailled with %d mask characters" % (field, len(PIN)), shows_count)
        count_brailled = True
    except Failure as failure:
        # What braille is made of: the field's text as assistive technology reads it.
        text = focused(app).queryText()
        count_brailled = Failure(
            "%s holds %d characters and gives its text as %r; its last braille line shows %r; %s"
            % (field, text.characterCount, text.getText(0, -1), last_field_text, failure))
    spoken, brailled = reader.spoken(phase), reader.brailled(phase)
    masks = [u for u in spoken if is_mask(u)]
    check(len(masks) == len(PIN), "%s: %d masks spoken for %d characters: %r"
          % (field, len(masks), len(PIN), spoken))
    check_no_digit(field, spoken, brailled, known)
    return count_brailled


def check_never_the_pin(reader):
    spaced = [PIN, " ".join(PIN), ", ".join(PIN)]
    for u in reader.spoken():
        check(not any(form in u for form in spaced), "the PIN spoken: %r" % u)
    for line in reader.brailled():
        check(not any(form in line for form in spaced), "the PIN brailled: %r" % line)


# ---- the scenario

def start_as_holder(binary, desktop):
    """The installed program started as a holder starts it: its accessibility comes on
    because a screen reader runs, with no switch of ours."""
    return Oskerin(binary, desktop, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": None})


def wait_challenge_spoken(reader, challenge, since, what):
    return reader.wait_spoken("%s (%s)" % (what, challenge), lambda u: spells(u, challenge),
                              since)


def flat_review(reader, app, challenge):
    """From the top of the window down, line by line, to the header: the challenge is spoken
    and brailled, the header spoken as its words only."""
    mark = reader.mark()
    orca_key(app, "KP_Home")  # flat review: the top of the window
    reader.wait_spoken("the first line of the window",
                       lambda u: japanese(INSTRUCTION) in japanese(u), mark)
    for _ in range(6):
        line_mark = reader.mark()
        keys(app, "KP_Page_Up")  # the next line
        said = reader.wait_spoken("a line in flat review", lambda u: True, line_mark)
        if japanese(HEADER_WORDS) in japanese(said):
            break
    else:
        raise Failure("flat review never reached the header: %r" % reader.spoken(mark))
    spoken = reader.spoken(mark)
    check(any(spells(u, challenge) or challenge.replace(" ", "") in u.replace(" ", "")
              for u in spoken), "flat review did not speak the challenge: %r" % spoken)
    reader.wait_brailled("the challenge", lambda line: spells(line, challenge)
                         or challenge in line, mark)
    keys(app, "KP_Subtract")  # leave flat review


def scenario_orca(binary, desktop, reader):
    app = start_as_holder(binary, desktop)
    try:
        challenge = app.challenge()
        # The dialog opens: its instruction and its challenge, with no key pressed.
        opened = wait_challenge_spoken(reader, challenge, START,
                                       "the challenge when the dialog opens")
        check(japanese(INSTRUCTION) in japanese(opened),
              "the instruction is not part of the announcement: %r" % opened)
        print("spoken when the dialog opened: %r" % opened)

        flat_review(reader, app, challenge)

        # Tab to the response field, through the buttons; a wrong response.
        tab_to(reader, app, RESPONSE_FIELD)
        type_listening(reader, app, WRONG_RESPONSE, echo_of)
        known = [challenge, WRONG_RESPONSE]
        braille_counts = [type_pin(reader, app, NEW_PIN_FIELD, known),
                          type_pin(reader, app, CONFIRM_FIELD, known)]

        # Enter runs the default button: the card refuses, message 38, a new challenge.
        mark = reader.mark()
        keys(app, "Return")
        reader.wait_spoken("message 38", lambda u: japanese(MESSAGES[38]) in japanese(u),
                           mark)
        keys(app, "Return")  # OK
        new_challenge = wait_for("a new challenge", lambda: (
            lambda c: c if c != challenge else None)(app.challenge()))
        check(new_challenge == card_challenge(), "shown %s, the card issued %s"
              % (new_challenge, card_challenge()))
        said = wait_challenge_spoken(reader, new_challenge, mark, "the new challenge")
        print("spoken after message 38: %r" % said)

        # Alt+C says the challenge again, wherever the focus is.
        mark = reader.mark()
        keys(app, "alt+c")
        wait_challenge_spoken(reader, new_challenge, mark, "the challenge on Alt+C")

        # Clear: a new challenge, announced while the focus stays on the button.
        tab_to(reader, app, CLEAR_BUTTON)
        mark = reader.mark()
        keys(app, "space")
        cleared = wait_for("a new challenge after Clear", lambda: (
            lambda c: c if c != new_challenge else None)(app.challenge()))
        said = wait_challenge_spoken(reader, cleared, mark, "the challenge after Clear")
        print("spoken after Clear: %r" % said)
        check(focused_name(app) == CLEAR_BUTTON, "Clear moved the focus")

        # The right response; message 10.
        tab_to(reader, app, RESPONSE_FIELD)
        right_response = helpdesk_response(cleared)
        type_listening(reader, app, right_response, echo_of)
        known = [challenge, new_challenge, cleared, right_response]
        braille_counts += [type_pin(reader, app, NEW_PIN_FIELD, known),
                           type_pin(reader, app, CONFIRM_FIELD, known)]
        mark = reader.mark()
        keys(app, "Return")
        reader.wait_spoken("message 10", lambda u: japanese(MESSAGES[10]) in japanese(u),
                           mark)
        keys(app, "Return")
        check(app.wait_end() == 0, "oskerin ended with a failure status")
        check(card_state()["pin"] == PIN, "the card's PIN is not the one typed")

        check_never_the_pin(reader)
        everything = reader.spoken()
        squares = [u for u in everything if HEADER_DECORATION in u or "black square" in u.lower()]
        check(not squares, "the header's decoration spoken: %r" % squares[:3])
        missing = [c for c in braille_counts if isinstance(c, Failure)]
        check(not missing, "the count of typed PIN characters did not reach braille "
              "(%d of 4 times): %s" % (len(missing), missing[0] if missing else ""))
    finally:
        app.stop()


def main():
    binary, group = sys.argv[1], sys.argv[2]
    if group != "orca":
        print("unknown group %s; groups: orca" % group, file=sys.stderr)
        return 2
    directory = tempfile.mkdtemp(prefix="screen-reader-")
    desktop = X11Desktop()
    desktop.start()
    reader = None
    started = time.monotonic()
    try:
        reader = ScreenReader(directory)
        scenario_orca(binary, desktop, reader)
        print("PASS orca (%.1f s)" % (time.monotonic() - started))
        return 0
    except Exception:
        print("FAIL orca")
        traceback.print_exc()
        if reader is not None:
            print("last utterances: %r" % reader.spoken()[-40:])
            print("last braille lines: %r" % reader.brailled()[-20:])
            keep = os.environ.get("OSKERIN_E2E_SHOTS")
            if keep:
                subprocess.run(["cp", reader.orca.debug_log, reader.speech.log, keep],
                               check=False)
        return 1
    finally:
        if reader is not None:
            reader.stop()
        desktop.stop()


if __name__ == "__main__":
    sys.exit(main())
