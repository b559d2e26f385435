"""A real input method for the end-to-end tests: ibus-daemon with Debian's Mozc engine on a bus
of its own, Mozc switched on (kana input, as a Japanese holder types), and a monitor that
records every message on that bus the way any program of the same user could.

    ime = InputMethod(directory)          # inside ./session, as an ordinary user
    environment = ime.client_environment()
    ... start the program with it, then:
    ime.mark("pin typed")                 # a marker message in the record
    messages = ime.messages()             # [Message], in the order the bus carried them
    ime.stop()

Mozc refuses to run as root: the whole session runs as the holder.
"""

import os
import re
import subprocess

from oskerin_testkit import wait_for

ENGINE = "mozc-jp"
MARK = "oskerin-mark-"

# Mozc's IBus settings: the engine starts switched on (hiragana input), as after the holder
# pressed the kana key.
MOZC_IBUS_CONFIG = """engines {
  name : "mozc-jp"
  longname : "Mozc"
  layout : "default"
  layout_variant : ""
  layout_option : ""
  rank : 80
}
active_on_launch: True
"""


class Message:
    """One message as dbus-monitor printed it: its header line and its argument lines."""

    def __init__(self, header):
        self.header = header
        self.lines = []
        found = re.search(r"member=(\w+)", header)
        self.member = found.group(1) if found else ""

    @property
    def strings(self):
        return [m.group(1) for line in self.lines
                for m in [re.search(r'^\s*string "(.*)"$', line)] if m]

    @property
    def text(self):
        return "\n".join([self.header] + self.lines)


class InputMethod:
    def __init__(self, directory):
        self.directory = directory
        self.address = "unix:path=%s" % os.path.join(directory, "ibus")
        config = os.path.join(os.environ.get("XDG_CONFIG_HOME", directory), "mozc")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "ibus_config.textproto"), "w") as f:
            f.write(MOZC_IBUS_CONFIG)
        env = dict(os.environ, IBUS_ADDRESS=self.address)
        self.env = env
        self.record = os.path.join(directory, "ibus-bus.log")
        self.daemon = subprocess.Popen(
            ["ibus-daemon", "--panel=disable", "--emoji-extension=disable", "--config=disable",
             "--address=" + self.address],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = os.path.join(directory, "ibus")
        wait_for("ibus-daemon's bus", lambda: os.path.exists(socket))
        with open(self.record, "w") as out:
            self.monitor = subprocess.Popen(["dbus-monitor", "--address", self.address],
                                            env=env, stdout=out, stderr=subprocess.STDOUT)

        # The monitor listens once it has told the bus what it wants: until then, a mark
        # goes unrecorded and is sent again.
        def monitor_listens():
            self.mark("monitor")
            return any(m.strings == [MARK + "monitor"] for m in self.messages())

        wait_for("the monitor", monitor_listens, interval=0.2)
        # The engine's process starts on demand; until it has, setting it may report failure
        # and leave another engine in place, so it is set again until it holds.
        def engine_is_set():
            subprocess.run(["ibus", "engine", ENGINE], env=env, capture_output=True, timeout=30)
            return subprocess.run(["ibus", "engine"], env=env, capture_output=True, text=True,
                                  timeout=30).stdout.strip() == ENGINE

        wait_for("the %s engine" % ENGINE, engine_is_set, timeout=30, interval=0.5)

    def client_environment(self):
        """What a Qt program needs to use this input method."""
        return {"QT_IM_MODULE": "ibus", "IBUS_ADDRESS": self.address}

    def mark(self, name):
        """Puts a marker message on the bus, to split the record into phases."""
        subprocess.run(["dbus-send", "--bus=" + self.address, "--type=method_call",
                        "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", "string:" + MARK + name],
                       env=self.env, check=True, timeout=30, stdout=subprocess.DEVNULL)

    def wait_mark(self, name):
        wait_for("the mark %r in the record" % name,
                 lambda: any(m.strings == [MARK + name] for m in self.messages()))

    def messages(self, since=None, until=None):
        """The recorded messages, those between the marks `since` and `until` if given."""
        with open(self.record, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        messages = []
        for line in lines:
            if re.match(r"^(method call|method return|signal|error) ", line):
                messages.append(Message(line))
            elif messages:
                messages[-1].lines.append(line)
        if since is not None:
            start = [i for i, m in enumerate(messages) if m.strings == [MARK + since]]
            messages = messages[start[0] + 1:] if start else []
        if until is not None:
            end = [i for i, m in enumerate(messages) if m.strings == [MARK + until]]
            messages = messages[:end[0]] if end else messages
        return messages

    def stop(self):
        for process in (self.monitor, self.daemon):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        # The engine started Mozc's server, which outlives the daemon: end the one that serves
        # this session (found by this session's bus address in its environment).
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environment = f.read().split(b"\0")
                with open("/proc/%s/comm" % pid) as f:
                    name = f.read().strip()
            except OSError:
                continue
            if name.startswith("mozc") and \
                    ("IBUS_ADDRESS=" + self.address).encode() in environment:
                try:
                    os.kill(int(pid), 15)
                except OSError:
                    pass
