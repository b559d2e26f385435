"""Takes core images of the card holder's processes for the end-to-end drivers.

    core_agent.py SOCKET HOLDER_UID HOLDER_GID      (started as root by ./session --as-holder)

The program under test is not dumpable, so only root can take a core image of it; the
drivers run as the holder. This agent stays root and does that one thing: a request is a
process id on one line of at most 64 bytes, sent within 5 seconds; the answer is one line,
"ok" with the core image passed as an open file descriptor (the file itself is gone by then),
or "error: why". Each connection is served on its own, so a client that sends nothing holds
up nobody else. It ends when it is terminated.

Only a process that is wholly the holder's is dumped: all four user ids and all four group
ids the holder's, no other group, no capability (so no set-user-ID, set-group-ID or
file-capability program, even one that keeps the holder's real id). The process is held by
its /proc directory from the first check on, and the checks are made again once the image
is written: a process that ended, was replaced by another of the same pid, or ran another
program meanwhile is refused, and no partial image leaves the agent.

The agent reads the memory itself (/proc/PID/maps, smaps and mem); it runs no debugger and
parses no file the holder could have made. What it writes is an ELF core file holding only
the memory (one PT_LOAD segment per area, no notes), chosen as the kernel chooses by default:
private and shared anonymous memory and the written pages of private file mappings, never an
area the process marked MADV_DONTDUMP ("dd" in smaps) or an I/O mapping ("io"). The drivers
search its bytes for secrets.
"""

import os
import socket
import struct
import sys
import tempfile
import threading

MAX_REQUEST = 64
REQUEST_SECONDS = 5
MAX_CLIENTS = 16
CHUNK = 1 << 20


class Refused(Exception):
    pass


# ---- the process, held by its /proc directory

def read_at(directory, name):
    fd = os.open(name, os.O_RDONLY | os.O_CLOEXEC, dir_fd=directory)
    try:
        parts = []
        while True:
            part = os.read(fd, 1 << 16)
            if not part:
                return b"".join(parts)
            parts.append(part)
    finally:
        os.close(fd)


def identity(directory):
    """(start time, state) from stat: the fields after the command's closing parenthesis."""
    stat = read_at(directory, "stat")
    fields = stat[stat.rindex(b")") + 2:].split()
    return int(fields[19]), fields[0].decode()


def check_holder(directory, holder_uid, holder_gid):
    """Raises Refused unless every id of the process is the holder's and it has no
    capability and no other group."""
    status = {}
    for line in read_at(directory, "status").decode(errors="replace").splitlines():
        name, _, value = line.partition(":")
        status[name] = value.split()
    if status.get("Uid") != [str(holder_uid)] * 4:
        raise Refused("user ids %s are not all the holder's" % " ".join(status.get("Uid", [])))
    if status.get("Gid") != [str(holder_gid)] * 4:
        raise Refused("group ids %s are not all the holder's" % " ".join(status.get("Gid", [])))
    if any(group != str(holder_gid) for group in status.get("Groups", [])):
        raise Refused("the process has other groups")
    for name in ("CapPrm", "CapEff", "CapAmb"):
        if int(status.get(name, ["1"])[0], 16) != 0:
            raise Refused("the process has capabilities (%s)" % name)


def dumped_areas(directory):
    """[(start, end, flags)] of the areas a default core image holds."""
    areas, area = [], None
    for line in read_at(directory, "smaps").decode(errors="replace").splitlines():
        fields = line.split()
        if fields and "-" in fields[0] and not fields[0].endswith(":"):
            start, end = (int(x, 16) for x in fields[0].split("-"))
            path = line.split(None, 5)[5] if len(fields) > 5 else ""
            area = {"start": start, "end": end, "perms": fields[1], "path": path,
                    "anonymous": 0, "flags": []}
            areas.append(area)
        elif area is not None and fields and fields[0] == "Anonymous:":
            area["anonymous"] = int(fields[1])
        elif area is not None and fields and fields[0] == "VmFlags:":
            area["flags"] = fields[1:]
    chosen = []
    for a in areas:
        if a["perms"][0] != "r" or "dd" in a["flags"] or "io" in a["flags"]:
            continue
        path = a["path"]
        if path in ("[vvar]", "[vvar_vclock]", "[vsyscall]"):
            continue
        shared = a["perms"][3] == "s"
        anonymous = path == "" or path.startswith("[")
        if shared:
            # Shared memory without a name of its own (memfd, System V, deleted files).
            if not (anonymous or path.endswith("(deleted)") or path.startswith(
                    ("/dev/zero", "/SYSV", "/memfd:"))):
                continue
        elif not anonymous and a["anonymous"] == 0:
            continue  # a private file mapping never written: the file's own bytes
        chosen.append((a["start"], a["end"], a["perms"]))
    return chosen


# ---- the ELF core file

def elf_machine():
    with open("/proc/self/exe", "rb") as own:
        header = own.read(20)
    return struct.unpack_from("<H", header, 18)[0]


def write_core(out, memory, areas):
    """An ELF64 core file of `areas` read from the open /proc/PID/mem `memory` (what cannot
    be read is written as zeros). Returns an address that could be read, or None."""
    count = len(areas)
    header_size, entry_size = 64, 56
    offset = header_size + entry_size * count
    offset = (offset + 4095) & ~4095
    out.write(b"\x7fELF" + bytes([2, 1, 1, 0]) + bytes(8))
    out.write(struct.pack("<HHIQQQIHHHHHH", 4, elf_machine(), 1, 0, header_size, 0, 0,
                          header_size, entry_size, count, 0, 0, 0))
    position = offset
    for start, end, perms in areas:
        flags = (4 if perms[0] == "r" else 0) | (2 if perms[1] == "w" else 0) | \
                (1 if perms[2] == "x" else 0)
        size = end - start
        out.write(struct.pack("<IIQQQQQQ", 1, flags, position, start, 0, size, size, 4096))
        position += size
    out.write(bytes(offset - out.tell()))
    readable = None
    for start, end, _ in areas:
        address = start
        while address < end:
            length = min(CHUNK, end - address)
            try:
                data = os.pread(memory, length, address)
            except OSError:
                data = b""
            if data and readable is None:
                readable = address
            if len(data) < length:
                data += bytes(length - len(data))
            out.write(data)
            address += length
    return readable


def take_core(pid, holder_uid, holder_gid, directory):
    """An open file of a core image of `pid`, or raises Refused with the reason."""
    try:
        proc = os.open("/proc/%d" % pid, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        raise Refused("no process %d" % pid)
    try:
        try:
            started, state = identity(proc)
            check_holder(proc, holder_uid, holder_gid)
            if state in ("Z", "X"):
                raise Refused("process %d has ended" % pid)
            memory = os.open("mem", os.O_RDONLY | os.O_CLOEXEC, dir_fd=proc)
        except OSError as error:
            raise Refused("process %d: %s" % (pid, error.strerror))
        core = tempfile.TemporaryFile(dir=directory)
        try:
            try:
                # Checked again after mem is open: it is bound to the memory of the program
                # that runs now, and reads nothing once that program is gone.
                check_holder(proc, holder_uid, holder_gid)
                areas = dumped_areas(proc)
                if not areas:
                    raise Refused("process %d has no memory to dump" % pid)
                readable = write_core(core, memory, areas)
                # Still the same process, still the holder's, still running the same
                # program (mem reads nothing once the program it was opened on is gone).
                again, state = identity(proc)
                check_holder(proc, holder_uid, holder_gid)
                if again != started or state in ("Z", "X"):
                    raise Refused("process %d ended during the request" % pid)
                if readable is None or len(os.pread(memory, 1, readable)) != 1:
                    raise Refused("process %d ended or ran another program during the "
                                  "request" % pid)
            except OSError as error:
                raise Refused("process %d ended during the request (%s)" % (pid,
                                                                            error.strerror))
            finally:
                os.close(memory)
            core.flush()
            core.seek(0)
            return core
        except BaseException:
            core.close()
            raise
    finally:
        os.close(proc)


# ---- the requests

def read_request(connection):
    """The one line of a request, at most MAX_REQUEST bytes with its newline, within
    REQUEST_SECONDS; raises Refused otherwise."""
    connection.settimeout(REQUEST_SECONDS)
    data = b""
    try:
        while not data.endswith(b"\n"):
            part = connection.recv(MAX_REQUEST + 1 - len(data))
            if not part:
                raise Refused("no complete request")
            data += part
            if len(data) > MAX_REQUEST:
                raise Refused("request longer than one line of %d bytes" % MAX_REQUEST)
            if data.count(b"\n") > 1 or (b"\n" in data and not data.endswith(b"\n")):
                raise Refused("more than one line")
    except socket.timeout:
        raise Refused("no request within %d s" % REQUEST_SECONDS)
    text = data[:-1].decode("ascii", errors="replace").strip()
    if not text.isdigit() or int(text) <= 0:
        raise Refused("not a process id: %r" % text[:MAX_REQUEST])
    return int(text)


dump_lock = threading.Lock()  # one image at a time: memory and disk stay bounded


def serve(connection, holder_uid, holder_gid, directory, slots):
    try:
        with connection:
            try:
                pid = read_request(connection)
                with dump_lock:
                    core = take_core(pid, holder_uid, holder_gid, directory)
                with core:
                    connection.settimeout(REQUEST_SECONDS)
                    socket.send_fds(connection, [b"ok\n"], [core.fileno()])
            except Refused as refusal:
                connection.settimeout(REQUEST_SECONDS)
                connection.sendall(("error: %s\n" % refusal).encode())
    except OSError:
        pass  # the client went away
    except Exception as error:  # noqa: BLE001 - the agent goes on serving the others
        print("core agent: %r" % error, file=sys.stderr)
    finally:
        slots.release()


def main():
    path, holder_uid, holder_gid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    directory = tempfile.mkdtemp(prefix="core-agent.", dir=os.path.dirname(path))
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path + ".new")
    os.chown(path + ".new", holder_uid, holder_gid)
    os.chmod(path + ".new", 0o600)
    server.listen(MAX_CLIENTS)
    os.rename(path + ".new", path)  # appears once it takes requests
    slots = threading.BoundedSemaphore(MAX_CLIENTS)
    while True:
        connection, _ = server.accept()
        if not slots.acquire(blocking=False):
            connection.close()  # too many at once: the client tries again
            continue
        threading.Thread(target=serve, args=(connection, holder_uid, holder_gid, directory,
                                             slots), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
