"""What the end-to-end drivers and the benchmarks share: failures and waiting, the rig's
virtual card and help desk, a virtual X display, and a reader for a program's output.

    from oskerin_testkit import Failure, check, wait_for, card, card_state, ...

(this directory on PYTHONPATH: CTest sets it for the tests, bench/run for the benchmarks).
Runs inside tests/support/rig: virtual-card-ctl and helpdesk-response are on the PATH, and
the environment names the card's control socket and the administrator key's file.

Scripts start their X server through it too:

    oskerin_testkit.py xvfb [WIDTHxHEIGHTxDEPTH]
        starts Xvfb on a free display, writes the display's name (":N") on a line, and keeps
        the server until it is terminated (SIGTERM, SIGINT) or the server ends.
"""

import os
import signal
import subprocess
import sys
import threading
import time

TIMEOUT = 10.0


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_for(what, probe, timeout=TIMEOUT, interval=0.05):
    """Polls probe() until it gives something true; returns it.

    An exception from probe() counts as "not yet" (an accessibility tree or a window list
    changes under the probe while windows come and go); the last one is named if the wait
    times out, so a fault in the probe itself does not pass for a slow program."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
        except Exception as error:
            value, last_error = None, error
        if value:
            return value
        if time.monotonic() > deadline:
            detail = " (last error: %r)" % last_error if last_error is not None else ""
            raise Failure("timed out waiting for %s%s" % (what, detail))
        time.sleep(interval)


def run(*command, timeout=30, **options):
    """Runs a command to its end; its output as text."""
    return subprocess.run(command, capture_output=True, text=True, errors="replace",
                          timeout=timeout, **options)


# ---- the virtual card (virtual-card-ctl on the rig's control socket)

def card(*command):
    done = run("virtual-card-ctl", *command)
    check(done.returncode == 0, "virtual card refused %s: %s" % (command, done.stderr.strip()))
    return done.stdout.strip()


def card_state():
    return dict(item.split("=", 1) for item in card("state").split() if "=" in item)


def grouped(hex16):
    """16 hex digits as the dialog shows a challenge: "0123 4567 89AB CDEF"."""
    return " ".join(hex16[i:i + 4] for i in range(0, 16, 4))


def card_challenge():
    """The challenge the card issued last, grouped as the dialog shows it."""
    return grouped(card_state()["challenge"])


def helpdesk_response(challenge):
    """The help desk's response to `challenge`: with the key in a token when the run has one
    (tests/tools/with-helpdesk-token), else with the rig's key file."""
    key = (["--key-uri", os.environ["HELPDESK_KEY_URI"]] if os.environ.get("HELPDESK_KEY_URI")
           else ["--key-file", os.environ["OSKERIN_RIG_ADMIN_KEY_FILE"]])
    done = run("helpdesk-response", *key, challenge)
    check(done.returncode == 0, "helpdesk-response failed: %s" % done.stderr.strip())
    return done.stdout.strip()


# ---- the X server

def start_xvfb(screen="1024x768x24"):
    """Starts Xvfb on a free display (it picks one and says which), sets DISPLAY and returns
    the server's process."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               screen, "-nolisten", "tcp", "-noreset"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    try:
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                server.kill()
                server.wait()
                raise Failure("Xvfb did not start")
            number += chunk
    finally:
        os.close(read_end)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    return server


# ---- a program's output

class OutputReader:
    """Reads a program's output pipe while the program runs, so a program that writes much
    never stalls on a full pipe; text() gives what it wrote once the pipe has closed."""

    def __init__(self, stream):
        self._stream = stream
        self._chunks = []
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for chunk in iter(lambda: self._stream.read1(65536), b""):
            self._chunks.append(chunk)
        self._stream.close()

    def text(self, timeout=TIMEOUT):
        """Everything read, once the pipe has closed (the program and its children ended);
        what was read so far if that takes longer than `timeout`."""
        self._thread.join(timeout)
        return b"".join(self._chunks).decode(errors="replace")


# ---- run as a program

def serve_xvfb(screen="1024x768x24"):
    """The `xvfb` command: Xvfb until this program is terminated or the server ends."""
    stopping = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stopping.set())
    try:
        server = start_xvfb(screen)
    except Failure as failure:
        print("oskerin_testkit: %s" % failure, file=sys.stderr)
        return 1
    try:
        print(os.environ["DISPLAY"], flush=True)
        while not stopping.is_set() and server.poll() is None:
            stopping.wait(0.2)
    finally:
        if server.poll() is None:
            server.terminate()
        server.wait()
    return 0


if __name__ == "__main__":
    if len(sys.argv) in (2, 3) and sys.argv[1] == "xvfb":
        sys.exit(serve_xvfb(*sys.argv[2:]))
    print("usage: oskerin_testkit.py xvfb [WIDTHxHEIGHTxDEPTH]", file=sys.stderr)
    sys.exit(2)
