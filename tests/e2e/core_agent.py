"""Takes core images of the card holder's processes for the end-to-end drivers.

    core_agent.py SOCKET HOLDER_UID HOLDER_GID      (started as root by ./session --as-holder)

The program under test is not dumpable, so only root can take a core image of it; the
drivers run as the holder. This agent stays root and does that one thing: a request is a
process id on a line; the answer is one line, "ok" with the core image passed as an open
file descriptor (the file itself is gone by then), or "error: why". It takes images of the
holder's processes only, and ends when it is terminated.
"""

import os
import socket
import subprocess
import sys
import tempfile


def owner(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("Uid:"):
                return int(line.split()[1])
    return None


def take_core(pid, directory):
    """An open file of a core image of `pid`, or raises with the reason."""
    path = os.path.join(directory, "core")
    done = subprocess.run(["gdb", "-nx", "-batch", "-p", str(pid), "-ex", "gcore " + path],
                          capture_output=True, text=True, timeout=120)
    if not os.path.exists(path):
        raise RuntimeError("gcore wrote nothing: %s" % done.stderr.strip()[-400:])
    core = open(path, "rb")
    os.unlink(path)
    return core


def serve(connection, holder_uid, directory):
    request = connection.makefile("r").readline().strip()
    try:
        pid = int(request)
        if owner(pid) != holder_uid:
            raise RuntimeError("process %s is not the holder's" % request)
        with take_core(pid, directory) as core:
            socket.send_fds(connection, [b"ok\n"], [core.fileno()])
    except Exception as error:  # the driver reports it
        connection.sendall(("error: %s\n" % error).encode())


def main():
    path, holder_uid, holder_gid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    directory = tempfile.mkdtemp(prefix="core-agent.", dir=os.path.dirname(path))
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path + ".new")
    os.chown(path + ".new", holder_uid, holder_gid)
    os.chmod(path + ".new", 0o600)
    server.listen(4)
    os.rename(path + ".new", path)  # appears once it takes requests
    while True:
        connection, _ = server.accept()
        with connection:
            serve(connection, holder_uid, directory)


if __name__ == "__main__":
    sys.exit(main())
