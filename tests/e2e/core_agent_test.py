"""The root core agent (core_agent.py) dumps the holder's own processes and nothing else.

    core_agent_test.py        (as root; skipped with status 77 otherwise)

A table of targets, each asked for through the agent's socket, with a holder uid and gid of
the test's choosing (nobody's). A holder process is dumped: its memory is in the image, an
area it marked MADV_DONTDUMP is not. Refused: a set-user-ID su waiting at its password
prompt (started by the holder), a process of another uid, one of the holder's uid in
another group, root's, a process that ended before or during the request, no process, a
line that is too long. A client that connects and sends nothing holds up no one else.
"""

import fcntl
import os
import pty
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

AGENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "core_agent.py")
HOLDER_UID = HOLDER_GID = 65534
OTHER_ID = 65533
SKIPPED = 77

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def as_ids(uid, gid, command, **kwargs):
    return subprocess.Popen(["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid,
                             "--clear-groups", "--"] + command, **kwargs)


def ask(agent, request, timeout=120):
    """(answer line, image bytes or None)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(timeout)
        connection.connect(agent)
        connection.sendall(request)
        answer, fds, _, _ = socket.recv_fds(connection, 1024, 1)
    image = None
    for fd in fds:
        with os.fdopen(fd, "rb") as core:
            image = core.read()
    return answer.decode(errors="replace").strip(), image


# A holder process: one marker in ordinary memory, another in an area left out of core
# images. Both are given reversed and turned round in place, so that neither appears in
# its arguments or as a Python string.
HOLDER_PROGRAM = r"""
import mmap, sys
kept = bytearray(sys.argv[1].encode()); kept.reverse()
hidden = mmap.mmap(-1, 4096)
hidden.madvise(mmap.MADV_DONTDUMP)
secret = sys.argv[2]
for i in range(len(secret)):
    hidden[len(secret) - 1 - i] = ord(secret[i])
ballast = bytearray(int(sys.argv[3]) << 20)
for i in range(0, len(ballast), 4096):
    ballast[i] = 1
print("ready", flush=True)
sys.stdin.read()
"""


def holder_process(kept, hidden, ballast_mib=0):
    process = as_ids(HOLDER_UID, HOLDER_GID,
                     ["/usr/bin/python3", "-c", HOLDER_PROGRAM, kept[::-1], hidden[::-1],
                      str(ballast_mib)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     text=True)
    check(process.stdout.readline().strip() == "ready", "the holder process did not start")
    return process


def su_at_prompt():
    """A set-user-ID su started by the holder, waiting for a password on its terminal."""
    master, slave = pty.openpty()

    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    process = as_ids(HOLDER_UID, HOLDER_GID, ["su", "root", "-c", "true"], stdin=slave,
                     stdout=slave, stderr=slave, preexec_fn=controlling_terminal)
    os.close(slave)
    seen, deadline = b"", time.monotonic() + 20
    while b"assword" not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                seen += os.read(master, 1024)
            except OSError:
                break
    check(b"assword" in seen, "su did not reach its prompt: %r" % seen)
    return process, master


def zombie():
    """A holder process that has ended and is not reaped yet."""
    process = as_ids(HOLDER_UID, HOLDER_GID, ["/bin/true"])
    while True:
        with open("/proc/%d/stat" % process.pid) as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                return process
        time.sleep(0.05)


def stop(process):
    if process.poll() is None:
        process.kill()
    process.wait()


def main():
    if os.geteuid() != 0:
        print("needs root (the agent and the holder's uid); skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory() as directory:
        os.chmod(directory, 0o711)
        path = os.path.join(directory, "agent.sock")
        agent = subprocess.Popen([sys.executable, AGENT, path, str(HOLDER_UID),
                                  str(HOLDER_GID)])
        try:
            for _ in range(200):
                if os.path.exists(path):
                    break
                time.sleep(0.05)
            run_table(path)
        finally:
            agent.terminate()
            agent.wait()
    for failure in failures:
        print("FAIL: " + failure)
    print("core agent: %s" % ("all cases passed" if not failures else
                              "%d failures" % len(failures)))
    return 1 if failures else 0


def run_table(agent):
    kept, hidden = "KEPT-7d1c0a55e3", "HIDDEN-93be4410f2"
    holder = holder_process(kept, hidden)
    big = holder_process("BIG-0c94d3a1", "BIG-HIDDEN-551e", ballast_mib=96)
    su, su_terminal = su_at_prompt()
    other = as_ids(OTHER_ID, OTHER_ID, ["sleep", "300"])
    other_group = as_ids(HOLDER_UID, OTHER_ID, ["sleep", "300"])
    ended = zombie()
    gone = as_ids(HOLDER_UID, HOLDER_GID, ["/bin/true"])
    gone.wait()
    try:
        # The holder's process: an ELF core image with its memory, without the area it
        # left out of core images.
        answer, image = ask(agent, b"%d\n" % holder.pid)
        check(answer == "ok" and image is not None, "holder's process: %r" % answer)
        if image:
            check(image[:4] == b"\x7fELF" and struct.unpack_from("<H", image, 16)[0] == 4,
                  "holder's process: not an ELF core image")
            check(kept.encode() in image, "holder's process: its memory is not in the image")
            check(hidden.encode() not in image,
                  "holder's process: the MADV_DONTDUMP area is in the image")
        print("holder's process: %s, %d bytes" % (answer, len(image or b"")))

        refused = [
            ("set-user-ID su at its prompt", su.pid),
            ("another uid's process", other.pid),
            ("the holder's uid in another group", other_group.pid),
            ("root's process", os.getpid()),
            ("a process that has ended (not reaped)", ended.pid),
            ("no such process", gone.pid),
        ]
        for name, pid in refused:
            answer, image = ask(agent, b"%d\n" % pid)
            print("%s: %s" % (name, answer))
            check(answer.startswith("error:") and image is None,
                  "%s: not refused: %r" % (name, answer))

        # A process that ends during the request: killed as soon as the request is sent,
        # while the agent checks or reads it; no image, whole or partial.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(120)
            connection.connect(agent)
            connection.sendall(b"%d\n" % big.pid)
            big.kill()
            answer, fds, _, _ = socket.recv_fds(connection, 1024, 1)
        for fd in fds:
            os.close(fd)
        answer = answer.decode(errors="replace").strip()
        print("a process that ends during the request: %s" % answer)
        check(answer.startswith("error:") and not fds,
              "a process that ends during the request: not refused: %r" % answer)

        for name, request in (("a line over 64 bytes", b"1" * 80 + b"\n"),
                              ("two lines", b"%d\n%d\n" % (holder.pid, holder.pid)),
                              ("not a number", b"self\n")):
            answer, image = ask(agent, request)
            print("%s: %s" % (name, answer))
            check(answer.startswith("error:") and image is None,
                  "%s: not refused: %r" % (name, answer))

        # Idle clients: one sends nothing, one half a line. Another is served while both
        # still wait for their answer; they are then answered with a refusal.
        idle = []
        for request in (b"", b"%d" % holder.pid):
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(agent)
            connection.sendall(request)
            idle.append(connection)
        time.sleep(0.2)
        answer, image = ask(agent, b"%d\n" % holder.pid)
        check(answer == "ok" and image is not None,
              "with idle clients connected: %r" % answer)
        for connection in idle:
            connection.setblocking(False)
            try:
                early = connection.recv(1024)
            except BlockingIOError:
                early = None
            check(early is None, "an idle client was answered before the others: %r" % early)
        for connection in idle:
            connection.settimeout(30)
            late = connection.recv(1024).decode(errors="replace").strip()
            check(late.startswith("error:"), "an idle client: %r" % late)
            connection.close()
        print("with idle clients connected: %s" % answer)
    finally:
        for process in (holder, big, su, other, other_group, ended):
            stop(process)
        os.close(su_terminal)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
