"""End-to-end: the PIN and the response leave the installed program by no side channel.

    oskerin_secrets_e2e.py OSKERIN GROUP     (run by ./session inside tests/support/rig)

Groups:
  a11y  a listener on the session's accessibility bus records every event while a PIN is
        typed into both PIN fields and an attempt runs; the PIN fields are also asked for
        their text in every way the text interface offers. No event and no answer may hold a
        typed character, and the fields must still announce each character as the mask.
  dump  after an attempt the card refuses, a core image of the running program (gcore, as
        root) holds no copy of the PIN or the response, and the program reports itself
        non-dumpable with no core size.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oskerin_e2e as e2e  # noqa: E402
import pyatspi  # noqa: E402

# Distinctive values: the PIN's digits and the response's text occur nowhere else. The
# response is wrong for every challenge, so the card refuses the attempt (message 38).
PIN = "73915286"
RESPONSE = "5C1E 9A07 D3B2 68F4"
MASK = "*"
PIN_FIELDS = (e2e.NEW_PIN_FIELD, e2e.CONFIRM_FIELD)


# ---- a11y

def start_listener():
    listener = subprocess.Popen(
        [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                      "atspi_listener.py")],
        stdout=subprocess.PIPE, text=True)
    line = listener.stdout.readline()
    e2e.check(line.strip() == "ready", "the listener did not start: %r" % line)
    return listener


def stop_listener(listener):
    listener.terminate()
    out, _ = listener.communicate(timeout=e2e.TIMEOUT)
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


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


def scenario_accessibility(app, listener):
    app.challenge()
    app.fill(RESPONSE, PIN, PIN)
    leaked = []
    for name in PIN_FIELDS:
        count, texts, others = text_answers(app.field(name))
        e2e.check(count == len(PIN), "%s holds %d characters, not %d" % (name, count, len(PIN)))
        leaked += ["%s %s -> %r" % (name, how, value) for how, value in texts if unmasked(value)]
        leaked += ["%s %s -> %r" % (name, how, value) for how, value in others if holds_pin(value)]
    app.press_button(e2e.UNBLOCK_BUTTON)
    app.expect_message(38)
    app.expect_empty_fields()
    time.sleep(1.0)  # the last events reach the listener
    events = stop_listener(listener)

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
    e2e.check(not leaked, "the PIN reached the accessibility bus:\n  " + "\n  ".join(leaked[:40]))

    # A screen reader still hears every character typed (as the mask) and the emptying.
    for name in PIN_FIELDS:
        inserted = "".join(e["data"] for e in password if e["name"] == name
                           and e["type"] == "object:text-changed:insert")
        e2e.check(inserted == MASK * len(PIN),
                  "%s announced %r while the PIN was typed" % (name, inserted))
        e2e.check(any(e["name"] == name and e["type"] == "object:text-changed:delete"
                      and e["detail2"] == len(PIN) for e in password),
                  "%s did not announce that it was emptied" % name)
    app.key(e2e.KEY_ESCAPE)
    app.wait_end()


# ---- dump

def secret_forms():
    forms = {}
    for name, text in (("PIN", PIN), ("response", RESPONSE),
                       ("response digits", RESPONSE.replace(" ", ""))):
        forms[name + " UTF-8"] = text.encode("utf-8")
        forms[name + " UTF-16"] = text.encode("utf-16-le")
    return forms


def gdb(pid, *commands):
    args = ["gdb", "-nx", "-batch", "-p", str(pid)]
    for command in commands:
        args += ["-ex", command]
    return subprocess.run(args, capture_output=True, text=True, timeout=120)


def core_copies(pid, forms):
    """How often each secret form occurs in a core image of the running process (gcore)."""
    with tempfile.TemporaryDirectory() as directory:
        core_file = os.path.join(directory, "core")
        done = gdb(pid, "gcore " + core_file)
        e2e.check(os.path.exists(core_file), "gcore wrote nothing: %s" % done.stderr[-400:])
        with open(core_file, "rb") as f:
            image = f.read()
    return {name: image.count(form) for name, form in forms.items()}


def scenario_dump(app):
    challenge = app.challenge()
    app.fill(RESPONSE, PIN, PIN)
    app.press_button(e2e.UNBLOCK_BUTTON)
    # While the card's refusal is shown, the attempt has run and the fields still hold what
    # was typed (as UTF-16): only the 8-bit forms, which exist only on the way to the card,
    # must be gone by now.
    body, buttons = app.message()
    e2e.check(body == e2e.MESSAGES[38], "expected message 38, shown %r" % body)
    forms = secret_forms()
    eight_bit = {name: form for name, form in forms.items() if name.endswith("UTF-8")}
    during = core_copies(app.pid, eight_bit)
    app.press(buttons["OK"])
    e2e.wait_for("a new challenge", lambda: app.challenge() != challenge)
    app.expect_empty_fields()
    # With the fields emptied no form may be left.
    after = core_copies(app.pid, forms)

    # The process about itself: no core size, and not dumpable (asked inside it).
    with open("/proc/%d/limits" % app.pid) as limits:
        core = " ".join(next(line for line in limits
                             if line.startswith("Max core file size")).split())
    answer = re.search(r"\$1 = (-?\d+)",
                       gdb(app.pid, "print (int) prctl(3, 0, 0, 0, 0)").stdout)  # PR_GET_DUMPABLE
    dumpable = answer.group(1) if answer else "?"
    print("copies while message 38 is shown: %s; after: %s; %s; PR_GET_DUMPABLE %s" %
          (during, after, core, dumpable))
    e2e.check(not any(during.values()), "8-bit secrets in the core image: %s" % during)
    e2e.check(not any(after.values()), "secrets in the core image: %s" % after)
    e2e.check(core.split()[4:6] == ["0", "0"], "core size limit: %s" % core)
    e2e.check(dumpable == "0", "the process is dumpable (PR_GET_DUMPABLE %s)" % dumpable)
    app.key(e2e.KEY_ESCAPE)
    app.wait_end()


def main():
    binary, group = sys.argv[1], sys.argv[2]
    if group not in ("a11y", "dump"):
        print("unknown group %s; groups: a11y dump" % group, file=sys.stderr)
        return 2
    server = e2e.start_xvfb()
    listener = start_listener() if group == "a11y" else None
    app = None
    try:
        app = e2e.Oskerin(binary)
        if group == "a11y":
            scenario_accessibility(app, listener)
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
        if listener is not None and listener.poll() is None:
            listener.kill()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
