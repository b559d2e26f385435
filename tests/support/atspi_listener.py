"""Records every accessibility event on the session's bus, one JSON object per line.

    atspi_listener.py      (inside ./session; prints "ready" once it listens; run by
                           oskerin_dialog.AccessibilityListener)

It listens the way a screen reader does: registering for events makes the registry tell
every application to send them. It also registers a keystroke listener for every key with
every combination of modifiers, and records each key press and release the registry hands
it: its text, key symbol and key code, with the time it arrived (CLOCK_MONOTONIC, which the
driver reads too). It ends when it is terminated.
"""

import json
import signal
import sys
import time

import pyatspi


def describe(value):
    """Texts and numbers as they are; other data (accessible objects) by their type only, so
    that no address is mistaken for text."""
    if value is None or isinstance(value, (str, int, float, bool)):
        return value
    return "<%s>" % type(value).__name__


def on_event(event):
    try:
        role, name = event.source.getRoleName(), event.source.name
    except Exception:  # the source may be gone by now
        role, name = None, None
    print(json.dumps({"type": event.type, "role": role, "name": name,
                      "detail1": event.detail1, "detail2": event.detail2,
                      "data": describe(event.any_data)}, ensure_ascii=False), flush=True)


def on_key(event):
    print(json.dumps({"key": "press" if event.type == pyatspi.KEY_PRESSED_EVENT else "release",
                      "text": event.event_string, "keysym": event.id, "keycode": event.hw_code,
                      "modifiers": event.modifiers, "time": time.monotonic()},
                     ensure_ascii=False), flush=True)
    return False  # not consumed: the application gets the key as usual


def main():
    signal.signal(signal.SIGTERM, lambda *_: pyatspi.Registry.stop())
    pyatspi.Registry.registerEventListener(on_event, "object", "window", "focus", "document")
    pyatspi.Registry.registerKeystrokeListener(
        on_key, mask=list(pyatspi.allModifiers()),
        kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT))
    print("ready", flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
