"""End-to-end: the PIN and the response leave the installed program by no side channel.

    oskerin_secrets_e2e.py OSKERIN GROUP     (run by ./session inside tests/support/rig)

Groups:
  a11y  a listener on the session's accessibility bus records every event while a PIN is
        typed into both PIN fields and an attempt runs; the PIN fields are also asked for
        their text in every way the text interface offers. No event and no answer may hold a
        typed character, and the fields must still announce each character as the mask.
        The listener is also a keystroke listener for every key and modifier: while a PIN
        field has the focus it hears no PIN character, key symbol or key code, and still
        hears Tab, Enter, the Alt of Alt+C, Insert and a key typed with Insert (the screen
        reader's modifier) held (it hears the response's keys, so it does listen).
  dump  after an attempt the card refuses, a core image of the running program (taken by
        root) holds no copy of the PIN or the response; the program has no core size and is
        not dumpable, seen from outside: its /proc entries belong to root, and what another
        program of the same user tries against it (ptrace attach, reading its memory, gcore)
        fails while the same tries against an ordinary program of that user work.
        Runs as the holder (./session --as-holder).
        The core images are searched for traces (secret_traces.py): any five consecutive
        characters of a secret, also at a stride (UTF-16, arrays of one-character records).
  ime   with IBus and Mozc switched on (kana input, as a Japanese holder types), the response
        typed through the input method arrives in full-width forms and unblocks the card; a
        monitor on the IBus bus sees the response field's surrounding text and keys, and
        nothing of the PIN: no key, no surrounding text, no trace. Runs as the holder (Mozc
        refuses to run as root).
"""

import ctypes
import errno
import os
import socket
import subprocess
import sys
import tempfile
import time
import traceback

import pyatspi

from input_method import InputMethod
from oskerin_dialog import (
    CONFIRM_FIELD, KEY_ESCAPE, KEY_RETURN, MESSAGES, NEW_PIN_FIELD, RESPONSE_FIELD,
    UNBLOCK_BUTTON, AccessibilityListener, Oskerin, X11Desktop, focused)
from oskerin_testkit import card_state, check, helpdesk_response, wait_for
from secret_traces import describe, find_traces, spans

# Distinctive values: the PIN's digits and the response's text occur nowhere else. The
# response is wrong for every challenge, so the card refuses the attempt (message 38).
PIN = "73915286"
RESPONSE = "5C1E 9A07 D3B2 68F4"
MASK = "*"
# A key pressed with the screen reader's modifier held (no character of the PIN).
READER_COMMAND = "x"
PIN_FIELDS = (NEW_PIN_FIELD, CONFIRM_FIELD)


# ---- a11y

def text_answers(field):
    """What the text interface of `field` tells: (characters, [(query, text)], [(query, other)])
    where the texts may hold only the mask and the others (attributes, names) no PIN."""
    text = field.queryText()
    count = text.characterCount
    texts = [("getText", text.getText(0, -1)), ("getText", text.getText(0, count))]
    others = []
    for offset in range(count + 1):
        code = text.getCharacterAtOffset(offset)
        texts.append(("getCharacterAtOffset", chr(code) if code > 0 else ""))
        for boundary in (pyatspi.TEXT_BOUNDARY_CHAR, pyatspi.TEXT_BOUNDARY_WORD_START,
                         pyatspi.TEXT_BOUNDARY_SENTENCE_START, pyatspi.TEXT_BOUNDARY_LINE_START):
            for how in ("getTextAtOffset", "getTextBeforeOffset", "getTextAfterOffset"):
                texts.append((how, getattr(text, how)(offset, boundary)[0]))
        others.append(("getAttributeRun", repr(text.getAttributeRun(offset, True))))
        others.append(("getAttributes", repr(text.getAttributes(offset))))
    if text.getNSelections():
        text.setSelection(0, 0, count)
    else:
        text.addSelection(0, count)
    for i in range(text.getNSelections()):
        start, end = text.getSelection(i)
        texts.append(("selection", text.getText(start, end)))
    others += [("getDefaultAttributes", repr(text.getDefaultAttributes())),
               ("name", field.name), ("description", field.description)]
    return count, texts, others


def unmasked(value):
    """A text that holds anything but the mask."""
    return isinstance(value, str) and bool(value.strip(MASK))


def holds_pin(value):
    return isinstance(value, str) and PIN in value


def emptied(events, name):
    """Whether PIN field `name` announced that all its characters were removed."""
    return any(e["role"] == "password text" and e["name"] == name
               and e["type"] == "object:text-changed:delete" and e["detail2"] == len(PIN)
               for e in list(events))


def keys_between(listener, start, end):
    return [k for k in list(listener.keys) if start <= k["time"] <= end]


def check_keystrokes(response_keys, pin_keys):
    """The keystroke listener heard the response typed (with the PIN's digits among its
    characters) and, while the PIN fields had the focus, none of the PIN's characters, key
    symbols or key codes, but Tab, Enter and Alt+C."""
    heard = {k["text"]: (k["keysym"], k["keycode"]) for k in response_keys}
    missing = sorted(set(PIN) - set(heard))
    check(not missing, "the keystroke listener did not hear the response's keys %s: %r"
          % (missing, response_keys[:40]))
    keysyms = {heard[c][0] for c in PIN}
    keycodes = {heard[c][1] for c in PIN}
    leaked = [k for k in pin_keys if any(c in PIN for c in k["text"])
              or k["keysym"] in keysyms or k["keycode"] in keycodes]
    print("keystrokes: %d while the response was typed, %d while the PIN fields had the focus, "
          "%d of them a PIN key: %s" % (len(response_keys), len(pin_keys), len(leaked),
                                        [(k["key"], k["text"], hex(k["keysym"]), k["modifiers"]) for k in pin_keys]))
    check(not leaked, "a keystroke listener heard the PIN's keys:\n  " +
          "\n  ".join(map(repr, leaked[:20])))
    # Alt+C is the dialog's shortcut: Qt hands its C to the shortcut, never to the bus (with
    # or without a PIN field); the bus hears the Alt.
    alt_keysyms = (0xFFE9, 0xFFEA)  # Alt_L, Alt_R
    for name, wanted in (("Tab", lambda k: k["text"] == "Tab"),
                         ("Enter", lambda k: k["text"] == "Return"),
                         ("Insert", lambda k: k["text"] == "Insert"),
                         ("a key with Insert held", lambda k: k["text"] == READER_COMMAND),
                         ("Alt of Alt+C", lambda k: k["keysym"] in alt_keysyms)):
        check(any(k["key"] == "press" and wanted(k) for k in pin_keys),
              "the keystroke listener did not hear %s in a PIN field" % name)


def scenario_accessibility(app, listener):
    app.challenge()
    started = time.monotonic()
    app.type_into(RESPONSE_FIELD, RESPONSE)
    # The release of the response's last key reaches the listener before the PIN is typed.
    wait_for("the listener to hear the response's last key", lambda: any(
        k["key"] == "release" and k["text"] == RESPONSE[-1] and k["time"] >= started
        for k in list(listener.keys)))
    pin_started = time.monotonic()
    response_keys = keys_between(listener, started, pin_started)
    # In a PIN field: the PIN; a key with the screen reader's modifier (Insert) held, which is
    # the reader's command and reaches the bus (with no reader here the field takes it, and
    # Backspace takes it out again); Alt+C (the challenge said again) and Tab to the
    # confirmation, the PIN again there and Enter, which runs the default button.
    app.type_into(NEW_PIN_FIELD, PIN)
    app.activate()
    subprocess.run(["xdotool", "keydown", "Insert", "key", READER_COMMAND, "keyup", "Insert"],
                   check=True)
    field = app.field(NEW_PIN_FIELD)
    wait_for("the command key in the field",
             lambda: field.queryText().characterCount == len(PIN) + 1)
    app.key("BackSpace")
    wait_for("the command key out of the field",
             lambda: field.queryText().characterCount == len(PIN))
    app.key("alt+c")
    app.key("Tab")
    app.type_into(CONFIRM_FIELD, PIN)
    leaked = []
    for name in PIN_FIELDS:
        count, texts, others = text_answers(app.field(name))
        check(count == len(PIN), "%s holds %d characters, not %d" % (name, count, len(PIN)))
        leaked += ["%s %s -> %r" % (name, how, value) for how, value in texts if unmasked(value)]
        leaked += ["%s %s -> %r" % (name, how, value) for how, value in others if holds_pin(value)]
    app.expect_focus(CONFIRM_FIELD)
    app.key(KEY_RETURN)
    app.expect_message(38)
    pin_ended = time.monotonic()
    app.expect_empty_fields()
    # The fields' announcements that they were emptied come last.
    wait_for("both PIN fields to announce that they were emptied", lambda: all(
        emptied(listener.events, name) for name in PIN_FIELDS))
    events = listener.stop()
    check_keystrokes(response_keys, keys_between(listener, pin_started, pin_ended))

    # Text changes of a PIN field carry only the mask; its other events (names) none of the
    # PIN's characters; no event of any object the PIN.
    password = [e for e in events if e["role"] == "password text"]
    for e in password:
        data = e["data"]
        if (unmasked(data) if e["type"].startswith("object:text-changed")
                else isinstance(data, str) and any(c in PIN for c in data)):
            leaked.append("event %s on %s data %r" % (e["type"], e["name"], data))
    for e in events:
        if holds_pin(e["data"]) or holds_pin(e["name"]):
            leaked.append("event %s on %s data %r" % (e["type"], e["name"], e["data"]))
    print("events: %d, from the PIN fields: %d, leaking a typed character: %d" %
          (len(events), len(password), len(leaked)))
    check(not leaked, "the PIN reached the accessibility bus:\n  " + "\n  ".join(leaked[:40]))

    # A screen reader still hears every character typed (as the mask) and the emptying; the
    # new PIN field took the command key too.
    for name in PIN_FIELDS:
        inserted = "".join(e["data"] for e in password if e["name"] == name
                           and e["type"] == "object:text-changed:insert")
        typed = len(PIN) + (1 if name == NEW_PIN_FIELD else 0)
        check(inserted == MASK * typed,
              "%s announced %r while the PIN was typed" % (name, inserted))
        check(emptied(password, name), "%s did not announce that it was emptied" % name)
    app.key(KEY_ESCAPE)
    app.wait_end()


# ---- dump

def secret_forms():
    forms = {}
    for name, text in (("PIN", PIN), ("response", RESPONSE),
                       ("response digits", RESPONSE.replace(" ", ""))):
        forms[name + " UTF-8"] = text.encode("utf-8")
        forms[name + " UTF-16"] = text.encode("utf-16-le")
    return forms


def core_image(pid):
    """A core image of the running process `pid`, taken by root: through the session's core
    agent when the driver runs as the holder."""
    agent = os.environ.get("OSKERIN_E2E_CORE_AGENT")
    if agent:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(150)
            connection.connect(agent)
            connection.sendall(b"%d\n" % pid)
            answer, fds, _, _ = socket.recv_fds(connection, 1024, 1)
        check(answer == b"ok\n" and fds, "no core image: %r" % answer.decode().strip())
        with os.fdopen(fds[0], "rb") as core:
            return core.read()
    with tempfile.TemporaryDirectory() as directory:
        core_file = os.path.join(directory, "core")
        done = subprocess.run(["gdb", "-nx", "-batch", "-p", str(pid), "-ex",
                               "gcore " + core_file], capture_output=True, text=True,
                              timeout=120)
        check(os.path.exists(core_file), "gcore wrote nothing: %s" % done.stderr[-400:])
        with open(core_file, "rb") as f:
            return f.read()


def core_copies(image, forms):
    """How often each secret form occurs whole in a core image."""
    return {name: image.count(form) for name, form in forms.items()}


def core_traces(image, secrets, control):
    """The traces of each secret in a core image: runs of five of its characters, also at a
    stride, leaving out what the control image (taken before anything was typed) has too:
    the program's own data (symbol names, tables) that happens to hold them."""
    return {name: find_traces(image, secret, known=spans(find_traces(control, secret,
                                                                      limit=None)))
            for name, secret in secrets.items()}


# ---- what another program of the holder can try against a running process

PTRACE_ATTACH, PTRACE_DETACH = 16, 17
libc = ctypes.CDLL(None, use_errno=True)


def try_ptrace_attach(pid):
    """None when attaching works (it is undone at once), else the error's name."""
    if libc.ptrace(PTRACE_ATTACH, pid, None, None) == 0:
        os.waitpid(pid, getattr(os, "__WALL", 0x40000000))
        libc.ptrace(PTRACE_DETACH, pid, None, None)
        return None
    return errno.errorcode.get(ctypes.get_errno(), "?")


def try_read_memory(pid):
    """None when /proc/PID/mem opens for reading, else the error's name."""
    try:
        with open("/proc/%d/mem" % pid, "rb"):
            return None
    except OSError as error:
        return errno.errorcode.get(error.errno, "?")


def try_gcore(pid):
    """None when gdb, as this user, writes a core image of `pid`; else what gdb said."""
    with tempfile.TemporaryDirectory() as directory:
        core_file = os.path.join(directory, "core")
        done = subprocess.run(["gdb", "-nx", "-batch", "-p", str(pid), "-ex",
                               "gcore " + core_file], capture_output=True, text=True,
                              timeout=120)
        if os.path.exists(core_file) and os.path.getsize(core_file) > 0:
            return None
        return (done.stderr.strip().splitlines() or ["no core image"])[-1]


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as status:
        return next((line.split(":", 1)[1].split() for line in status
                     if line.startswith(name + ":")), None)


def ptrace_scope():
    """Yama's ptrace restriction: 0 where there is none (or no Yama)."""
    try:
        with open("/proc/sys/kernel/yama/ptrace_scope") as scope:
            return int(scope.read())
    except (OSError, ValueError):
        return 0


def same_user_attempts(pid):
    """{attempt: (against pid, against an ordinary program of this user)}, None where the
    attempt works, else why it failed. Both programs are this driver's children; gdb is
    their sibling, which Yama (scope 1 and up) refuses as such: there the ordinary program
    cannot show that gcore works, and its attempt is not compared."""
    control = subprocess.Popen(["sleep", "300"])
    scope = ptrace_scope()
    try:
        attempts = {}
        for name, attempt, needs_scope_0 in (
                ("ptrace attach", try_ptrace_attach, False),
                ("read /proc/PID/mem", try_read_memory, False),
                ("gcore", try_gcore, True)):
            ordinary = attempt(control.pid)
            if ordinary is not None and needs_scope_0 and scope > 0:
                ordinary = None  # Yama's refusal, not the program's: nothing to compare
            attempts[name] = (attempt(pid), ordinary)
        return attempts
    finally:
        control.kill()
        control.wait()


def scenario_dump(app):
    check(os.getuid() != 0, "the dump group runs as the holder (session --as-holder)")
    challenge = app.challenge()
    control = core_image(app.pid)
    app.unblock(RESPONSE, PIN)
    # While the card's refusal is shown, the attempt has run and the fields still hold what
    # was typed: only the 8-bit forms, which exist only on the way to the card, must be gone
    # by now.
    body, buttons = app.message()
    check(body == MESSAGES[38], "expected message 38, shown %r" % body)
    forms = secret_forms()
    eight_bit = {name: form for name, form in forms.items() if name.endswith("UTF-8")}
    image = core_image(app.pid)
    during = core_copies(image, eight_bit)
    # The PIN fields keep what they hold only in pages left out of core images: not even a
    # part of the PIN is in the image while they still hold it.
    pin_during = core_traces(image, {"PIN": PIN}, control)
    del image
    locked = status_field(app.pid, "VmLck")
    app.press(buttons["OK"])
    app.new_challenge(challenge)
    app.expect_empty_fields()
    # With the fields emptied no form may be left, whole or in part.
    image = core_image(app.pid)
    after = core_copies(image, forms)
    traces = core_traces(image, {"PIN": PIN, "response": RESPONSE,
                                 "response digits": RESPONSE.replace(" ", "")}, control)
    del image, control

    # The process seen from outside: it runs as this user, yet the kernel gives its /proc
    # entries to root (it is not dumpable), and it has no core size.
    uid = int(status_field(app.pid, "Uid")[0])
    entries = {name: os.stat("/proc/%d/%s" % (app.pid, name)).st_uid
               for name in ("status", "mem", "environ", "maps")}
    with open("/proc/%d/limits" % app.pid) as limits:
        core = " ".join(next(line for line in limits
                             if line.startswith("Max core file size")).split())
    attempts = same_user_attempts(app.pid)
    print("copies while message 38 is shown: %s; after: %s; %s; locked while 38 is shown: "
          "%s; uid %d, /proc entries owned by %s; same-user attempts (tool, ordinary "
          "program): %s" % (during, after, core, " ".join(locked or ["?"]), uid, entries,
                            attempts))
    print("traces of the PIN while message 38 is shown: %d; after: %s" % (
        len(pin_during["PIN"]), {name: len(found) for name, found in traces.items()}))
    check(not any(during.values()), "8-bit secrets in the core image: %s" % during)
    check(not pin_during["PIN"], "traces of the PIN in the core image while the fields "
          "hold it: %s" % describe(pin_during["PIN"]))
    check(not any(after.values()), "secrets in the core image: %s" % after)
    for name, found in traces.items():
        check(not found, "traces of the %s in the core image: %s" % (name, describe(found)))
    check(core.split()[4:6] == ["0", "0"], "core size limit: %s" % core)
    check(uid == os.getuid(), "oskerin runs as uid %d, not as the holder" % uid)
    check(all(owner == 0 for owner in entries.values()),
          "the process is dumpable: its /proc entries belong to %s" % entries)
    for name, (tool, ordinary) in attempts.items():
        check(ordinary is None, "%s fails even against an ordinary program: %s"
              % (name, ordinary))
        check(tool is not None, "%s works against oskerin" % name)
    app.key(KEY_ESCAPE)
    app.wait_end()

# ---- ime

def kana_mode_keys(text):
    """xdotool's keys that type the response `text` with Mozc in kana mode, committing each
    character with Return: a digit or a consonant b, c, d, f comes out full-width; the vowels
    a and e, which kana input would turn into kana, are typed with Shift; a space between the
    groups, typed with nothing to convert, comes out as the ideographic space."""
    keys = []
    for c in text:
        if c == " ":
            keys.append("space")
            continue
        keys.append("shift+" + c.lower() if c in "AE" else c.lower())
        keys.append(KEY_RETURN)
    return keys


def scenario_input_method(app, ime):
    check(os.getuid() != 0, "the ime group runs as the holder (session --as-holder)")
    challenge = app.challenge()
    response = helpdesk_response(challenge)

    # The response, typed with Mozc on: the keys go to the engine, which shows them as its
    # preedit; Return commits them to the field, in full-width forms.
    ime.mark("response")
    response_field = app.field(RESPONSE_FIELD)
    app.activate()
    response_field.queryComponent().grabFocus()
    wait_for("focus on the response field", lambda: focused(response_field))
    subprocess.run(["xdotool", "key", "--delay", "20"] + kana_mode_keys(response), check=True)
    wait_for("the committed response", lambda: response_field.queryText().characterCount
             == len(response))
    shown = response_field.queryText().getText(0, -1)
    wide = sum(1 for c in shown if 0xFF10 <= ord(c) <= 0xFF5A or c == "\u3000")
    print("the response field shows %r (%d full-width characters)" % (shown, wide))
    check(all(0xFF10 <= ord(c) <= 0xFF19 for c in shown if c.isdigit()),
          "the input method typed a digit in ASCII: %r" % shown)
    check(shown.count("\u3000") == 3, "no ideographic spaces: %r" % shown)

    # The PIN, typed into both PIN fields with Mozc still on.
    ime.mark("pin")
    app.type_into(NEW_PIN_FIELD, PIN)
    app.type_into(CONFIRM_FIELD, PIN)
    ime.mark("pin typed")
    ime.wait_mark("pin typed")

    # What the IBus bus carried: the response field's keys and surrounding text (so the
    # monitor sees what the program sends), and from the PIN fields nothing at all.
    response_phase = ime.messages(since="response", until="pin")
    pin_phase = ime.messages(since="pin", until="pin typed")
    keys = [m for m in response_phase if m.member == "ProcessKeyEvent"]
    surrounding = [m for m in response_phase if m.member == "SetSurroundingText"]
    print("on the IBus bus: %d messages while the response was typed (%d keys, %d surrounding "
          "texts), %d while the PIN was typed: %s" % (
              len(response_phase), len(keys), len(surrounding), len(pin_phase),
              sorted({m.member for m in pin_phase})))
    check(len(keys) >= len(response), "the monitor saw %d keys of the response" % len(keys))
    check(surrounding, "the monitor saw no surrounding text of the response field")
    # No key of the PIN fields went to the input method, and no text of theirs: a surrounding
    # text, if one is sent at all, is empty.
    type_names = ("IBusText", "IBusAttrList", "IBusAttribute")
    leaked = [m.text for m in pin_phase if m.member == "ProcessKeyEvent" or (
        m.member == "SetSurroundingText" and any(t not in type_names for t in m.strings if t))]
    # Traces of the PIN in any text the bus carried (headers hold times and serials: left out).
    carried = "\n".join(t for m in ime.messages() for t in m.strings)
    traces = find_traces(carried.encode("utf-8"), PIN)
    check(not leaked and not traces, "the PIN reached the IBus bus: %s; traces: %s" % (
        "\n".join(leaked[:6]), describe(traces)))

    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(10)
    check(app.wait_end() == 0, "oskerin ended with a failure status")
    state = card_state()
    check(state["pin"] == PIN, "the card's PIN is %s" % state["pin"])


def main():
    binary, group = sys.argv[1], sys.argv[2]
    if group not in ("a11y", "dump", "ime"):
        print("unknown group %s; groups: a11y dump ime" % group, file=sys.stderr)
        return 2
    desktop = X11Desktop()
    desktop.start()
    listener = AccessibilityListener() if group == "a11y" else None
    ime = None
    app = None
    try:
        if group == "ime":
            ime = InputMethod(tempfile.mkdtemp(prefix="ibus-", dir=os.environ.get("TMPDIR")))
            os.environ.update(ime.client_environment())
        app = Oskerin(binary, desktop)
        if group == "a11y":
            scenario_accessibility(app, listener)
        elif group == "ime":
            scenario_input_method(app, ime)
        else:
            scenario_dump(app)
        print("PASS " + group)
        return 0
    except Exception:
        print("FAIL " + group)
        traceback.print_exc()
        return 1
    finally:
        if app is not None:
            app.stop()
        if listener is not None:
            listener.kill()
        if ime is not None:
            ime.stop()
        desktop.stop()


if __name__ == "__main__":
    sys.exit(main())
