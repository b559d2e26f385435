"""Records every accessibility event on the session's bus, one JSON object per line.

    atspi_listener.py      (inside ./session; prints "ready" once it listens)

It listens the way a screen reader does: registering for events makes the registry tell
every application to send them. It ends when it is terminated.
"""

import json
import signal
import sys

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


def main():
    signal.signal(signal.SIGTERM, lambda *_: pyatspi.Registry.stop())
    pyatspi.Registry.registerEventListener(on_event, "object", "window", "focus", "document")
    print("ready", flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
