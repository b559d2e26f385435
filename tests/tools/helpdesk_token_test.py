#!/usr/bin/python3
"""helpdesk-response with the administrator key in a PKCS#11 token (SoftHSM2): responses
computed in the token agree with libcrypto's 3DES-ECB on the same key, every failure is
named plainly, the module is never looked for in the working directory, the token is
spared a login with an empty PIN, the prompt session ends cleanly on a signal, the token's
texts reach the terminal escaped, and the audit log and journal.

Runs under with-helpdesk-token:  with-helpdesk-token -- helpdesk_token_test.py TOOL [-k NAME]
The class Journal needs a journald of its own: with-private-journal -- with-helpdesk-token ...
(without one it checks that --audit-journal is refused).
"""

import fcntl
import json
import os
import pwd
import re
import resource
import secrets
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

TOOL = None
URI = os.environ.get("HELPDESK_KEY_URI", "")
MODULE = os.environ.get("HELPDESK_TOKEN_MODULE", "")
PIN_FILE = os.environ.get("HELPDESK_TOKEN_PIN_FILE", "")


def run(*arguments, input_text="", new_session=False):
    # start_new_session: no controlling terminal, so nobody can be asked for a PIN.
    return subprocess.run([TOOL, *arguments], input=input_text, capture_output=True, text=True,
                          timeout=60, start_new_session=new_session)


def uri(path="token=helpdesk;object=admin-key;type=secret-key", query=None):
    if query is None:
        query = "module-path=%s&pin-source=file:%s" % (MODULE, PIN_FILE)
    return "pkcs11:%s?%s" % (path, query)


SPY_MODULE = "pkcs11-spy.so"  # OpenSC's call tracer, in p11-kit's module directory


def wait_for(what, condition, limit=30):
    """Waits until condition() gives a true value and returns it; the limit only guards
    against a hang."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("never: " + what)
        time.sleep(0.05)


class Spy:
    """The token's module behind pkcs11-spy, which writes every PKCS#11 call to a file."""

    def __init__(self, directory):
        self.log = os.path.join(directory, "spy-%s.log" % secrets.token_hex(4))
        # pkcs11-spy leaks a little of its own; the sanitizer build's leak check is about the
        # tool's memory.
        suppressions = os.path.join(directory, "lsan-pkcs11-spy.supp")
        with open(suppressions, "w") as out:
            out.write("leak:pkcs11-spy.so\n")
        lsan = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), "suppressions=" + suppressions,
                                         "print_suppressions=0"]))
        self.env = dict(os.environ, PKCS11SPY=MODULE, PKCS11SPY_OUTPUT=self.log, LSAN_OPTIONS=lsan)

    def uri(self, pin_source=None):
        query = "module-path=" + SPY_MODULE
        if pin_source:
            query += "&pin-source=file:" + pin_source
        return uri(query=query)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, errors="replace") as trace:
            return re.findall(r"^\d+: (C_\w+)", trace.read(), re.MULTILINE)


def reference(challenge):
    """The response by libcrypto from the same key, read from its file."""
    done = run("--key-file", os.environ["HELPDESK_KEY_FILE"], challenge)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def token_pin():
    with open(PIN_FILE) as pin_file:
        return pin_file.read().strip()


def pkcs11_tool(*arguments):
    pin = token_pin()
    done = subprocess.run(["pkcs11-tool", "--module", MODULE, "--token-label", "helpdesk",
                           "--login", "--pin", pin, *arguments],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


class TokenKey(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        work = cls.work.name
        # Objects that a careless URI could reach: a key of another kind and a data object.
        with open(os.path.join(work, "aes.bin"), "wb") as out:
            out.write(secrets.token_bytes(16))
        pkcs11_tool("--write-object", os.path.join(work, "aes.bin"), "--type", "secrkey",
                    "--key-type", "AES:16", "--label", "aes-key", "--id", "02",
                    "--usage-decrypt", "--sensitive")
        with open(os.path.join(work, "note"), "w") as out:
            out.write("not a key")
        pkcs11_tool("--write-object", os.path.join(work, "note"), "--type", "data",
                    "--label", "note")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def private_file(self, name, text, mode=0o600):
        path = os.path.join(self.work.name, name)
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, mode)
        return path

    def test_key_is_kept_inside_the_token(self):
        listing = pkcs11_tool("--list-objects", "--type", "secrkey")
        block = listing[listing.index("label:      admin-key"):]
        self.assertIn("sensitive", block.split("\n\n")[0])
        self.assertNotIn("extractable", block.split("\n\n")[0])

    def test_responses_agree_with_libcrypto(self):
        challenges = ["0000000000000000", "FFFFFFFFFFFFFFFF", "0123456789ABCDEF",
                      "5468652071756663"] + [secrets.token_hex(8).upper() for _ in range(6)]
        # One call per challenge as a script makes it, and all of them in one prompt session.
        for challenge in challenges[:3]:
            done = run("--key-uri", uri(), challenge)
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            self.assertEqual(done.stdout.strip(), reference(challenge), challenge)
        spoken = [" ".join(c[i:i + 4] for i in range(0, 16, 4)).lower() for c in challenges]
        done = run("--key-uri", uri(), "--prompt", input_text="\n".join(spoken) + "\n")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(done.stdout.split("\n")[:-1], [reference(c) for c in challenges])
        for line in done.stdout.split("\n")[:-1]:
            self.assertRegex(line, r"^[0-9A-F]{4}( [0-9A-F]{4}){3}$")

    def test_failures_are_named(self):
        wrong_pin = self.private_file("wrong-pin", "99999999\n")
        open_pin = self.private_file("open-pin", token_pin(), 0o644)
        no_pin = "module-path=%s" % MODULE
        rows = [
            ("absent token", uri("token=elsewhere;object=admin-key"),
             'the token the key URI names is not there (present: "helpdesk")'),
            ("wrong PIN", uri(query="module-path=%s&pin-source=file:%s" % (MODULE, wrong_pin)),
             # SoftHSM2 marks the count low after a wrong PIN.
             'the PIN of the token "helpdesk" is wrong; few tries are left'),
            ("PIN file open to others", uri(query="module-path=%s&pin-source=file:%s" % (MODULE, open_pin)),
             "is open to other users (mode 0644)"),
            ("PIN source not a file", uri(query="module-path=%s&pin-source=env:PIN" % MODULE),
             "pin-source in the key URI must name a file"),
            ("no PIN and no terminal", uri(query=no_pin),
             "the token needs its PIN and there is no terminal to ask on"),
            ("PIN in the URI", uri(query=no_pin + "&pin-value=1234"),
             "the key URI holds the token PIN (pin-value)"),
            ("missing key", uri("token=helpdesk;object=nokey"), 'the token "helpdesk" holds no key "nokey"'),
            ("AES key", uri("token=helpdesk;object=aes-key"),
             'the object "aes-key" in the token "helpdesk" is not a triple-DES secret key'),
            ("data object", uri("token=helpdesk;object=note"), '"note" in the token "helpdesk" is not a triple-DES'),
            ("not a secret key type", uri("token=helpdesk;object=admin-key;type=private"),
             "names an object that is not a secret key"),
            ("no such module", uri(query="module-path=/nonexistent/module.so"),
             "cannot load the PKCS#11 module /nonexistent/module.so"),
            ("library that is no module", uri(query="module-path=/usr/lib/x86_64-linux-gnu/libm.so.6"),
             "cannot load the PKCS#11 module /usr/lib/x86_64-linux-gnu/libm.so.6: couldn't find "
             "C_GetFunctionList"),
            ("bad URI", "pkcs11:token=help%zz", "the key URI is not valid"),
            ("unknown attribute", uri("token=helpdesk;object=admin-key;colour=blue"),
             "the key URI has attributes this tool does not know"),
            ("not a PKCS#11 URI", "https://example.invalid/key", "the key URI is not valid"),
        ]
        pin = token_pin()
        for name, key_uri, message in rows:
            with self.subTest(name):
                done = run("--key-uri", key_uri, "0123456789ABCDEF", new_session=True)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertIn(message, done.stderr)
                self.assertNotIn(pin, done.stderr)

    def test_prompt_session_with_audit_log(self):
        log = os.path.join(self.work.name, "audit.log")
        lines = ["0123 4567 89ab cdef",   # as read out, in lower case
                 "0123 4567 89AB",        # a group missing
                 "0123 4567 89AB CDEF 0", # a digit too many
                 "0123 4567 89AB CDEO",   # the letter O
                 "",                      # an empty line is passed over
                 "  FEDC BA98 7654 3210  "]
        done = run("--key-uri", uri(), "--audit-log", log, "--prompt", input_text="\n".join(lines) + "\n")
        self.assertEqual(done.returncode, 1)  # some challenges were refused
        self.assertEqual(done.stdout.split("\n")[:-1],
                         [reference("0123456789ABCDEF"), reference("FEDCBA9876543210")])
        self.assertEqual(done.stderr.splitlines(), [
            "helpdesk-response: that is 12 digits; a challenge has 16 (four groups of four), "
            "a group is missing or short",
            "helpdesk-response: that is 17 digits; a challenge has 16 (four groups of four), "
            "there is a group too many",
            'helpdesk-response: "O" is not a hexadecimal digit; a challenge has only 0-9 and A-F'])

        self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o600)
        with open(log) as records:
            entries = records.read().splitlines()
        check_value = reference("0000000000000000").replace(" ", "")[:6]
        self.assertEqual(len(entries), 2)
        for entry, challenge in zip(entries, ["0123456789ABCDEF", "FEDCBA9876543210"]):
            self.assertRegex(entry, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ operator=\S+ challenge=%s "
                                    r"token=helpdesk object=admin-key kcv=%s$" % (challenge, check_value))
            self.assertNotIn(reference(challenge).replace(" ", ""), entry)
            self.assertNotIn(reference(challenge), entry)

        # A second call appends; lines before stay.
        self.assertEqual(run("--key-uri", uri(), "--audit-log", log, "1111111111111111").returncode, 0)
        with open(log) as records:
            self.assertEqual(records.read().splitlines()[:2], entries)

    def test_module_is_never_looked_for_in_the_working_directory(self):
        planted = os.environ["PLANTED_LIBRARY"]
        cwd = tempfile.mkdtemp(dir=self.work.name)
        os.makedirs(os.path.join(cwd, "lib"))
        for name in ("libplanted.so", "lib/libplanted.so"):
            shutil.copy(planted, os.path.join(cwd, name))
        marker = os.path.join(self.work.name, "planted-library-ran")
        relative = "must be an absolute path or the file name of a module in "
        rows = [
            ("dot path", "./libplanted.so", {}, relative),
            ("relative path", "lib/libplanted.so", {}, relative),
            ("parent path", "../" + os.path.basename(cwd) + "/libplanted.so", {}, relative),
            # A bare name is looked for in p11-kit's module directory only, whatever the
            # search path says (an empty entry stands for the working directory).
            ("bare name, empty LD_LIBRARY_PATH entry", "libplanted.so",
             {"LD_LIBRARY_PATH": ":/usr/lib"}, "cannot load the PKCS#11 module libplanted.so"),
            ("bare name, LD_LIBRARY_PATH '.'", "libplanted.so", {"LD_LIBRARY_PATH": "."},
             "cannot load the PKCS#11 module libplanted.so"),
        ]
        for name, path, extra, message in rows:
            with self.subTest(name):
                done = subprocess.run(
                    [TOOL, "--key-uri", uri(query="module-path=%s&pin-source=file:%s" % (path, PIN_FILE)),
                     "0123456789ABCDEF"],
                    cwd=cwd, env=dict(os.environ, PLANTED_LIBRARY_MARKER=marker, **extra),
                    capture_output=True, text=True, timeout=60)
                self.assertFalse(os.path.exists(marker), "the planted library was loaded")
                self.assertEqual((done.returncode, done.stdout), (1, ""), done.stderr)
                self.assertIn(message, done.stderr)
        # A bare name of a module that is in the module directory is found there.
        spy = Spy(self.work.name)
        done = subprocess.run([TOOL, "--key-uri", spy.uri(PIN_FILE), "0123456789ABCDEF"], cwd=cwd,
                              env=spy.env, capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(done.stdout.strip(), reference("0123456789ABCDEF"))

    def test_empty_pin_never_reaches_the_token(self):
        messages = 'the PIN for the token "helpdesk" is empty; nothing was sent to the token'
        for name, text in [("empty PIN file", ""), ("PIN file with an empty line", "\n")]:
            with self.subTest(name):
                spy = Spy(self.work.name)
                pin_file = self.private_file("pin-" + secrets.token_hex(4), text)
                done = subprocess.run([TOOL, "--key-uri", spy.uri(pin_file), "0123456789ABCDEF"],
                                      env=spy.env, capture_output=True, text=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertIn(messages, done.stderr)
                self.assertIn("C_OpenSession", spy.calls())
                self.assertNotIn("C_Login", spy.calls())
                self.assertEqual(spy.calls()[-2:], ["C_CloseSession", "C_Finalize"])

        with self.subTest("end of input at the terminal's PIN prompt"):
            spy = Spy(self.work.name)
            master, slave = os.openpty()

            def own_terminal():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

            tool = subprocess.Popen([TOOL, "--key-uri", spy.uri(), "0123456789ABCDEF"],
                                    stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                    preexec_fn=own_terminal, env=spy.env)
            os.close(slave)
            shown = b""

            def asked():
                nonlocal shown
                if select.select([master], [], [], 0.1)[0]:
                    shown += os.read(master, 1024)
                # Asked, and echo off: the question now reads what is typed.
                return (b"PIN of the token" in shown and
                        not termios.tcgetattr(master)[3] & termios.ECHO)
            try:
                wait_for("the PIN prompt", asked)
                os.write(master, b"\x04")  # Ctrl-D: the end of input
                _, errors = tool.communicate(timeout=60)
            finally:
                tool.kill()
                os.close(master)
            self.assertEqual(tool.returncode, 1)
            self.assertIn(messages, errors.decode())
            self.assertNotIn("C_Login", spy.calls())

    def test_pin_ending_in_a_blank_is_sent_whole(self):
        # A token of its own whose PIN ends in a blank, holding the same key. Only the line
        # end after the PIN is taken off, from a file or from the terminal.
        pin = "4321 "
        key = os.path.join(self.work.name, "blank-key.bin")
        with open(os.environ["HELPDESK_KEY_FILE"]) as text, open(key, "wb") as out:
            out.write(bytes.fromhex(text.read().strip()))
        made = subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", "blank-pin",
                               "--so-pin", "12345678", "--pin", pin],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        made = subprocess.run(["pkcs11-tool", "--module", MODULE, "--token-label", "blank-pin",
                               "--login", "--pin", pin, "--write-object", key, "--type", "secrkey",
                               "--key-type", "DES3:24", "--label", "admin-key", "--id", "01",
                               "--usage-decrypt", "--sensitive"],
                              capture_output=True, text=True, timeout=60)
        os.unlink(key)
        self.assertEqual(made.returncode, 0, made.stderr)
        expected = reference("0123456789ABCDEF")
        for name, text in [("line end", pin + "\n"), ("CR LF line end", pin + "\r\n"),
                           ("no line end", pin)]:
            with self.subTest(name):
                pin_file = self.private_file("blank-pin-" + secrets.token_hex(4), text)
                done = run("--key-uri", uri("token=blank-pin;object=admin-key",
                                            "module-path=%s&pin-source=file:%s" % (MODULE, pin_file)),
                           "0123456789ABCDEF", new_session=True)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(done.stdout.strip(), expected)
        with self.subTest("typed at the terminal"):
            master, slave = os.openpty()

            def own_terminal():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

            tool = subprocess.Popen([TOOL, "--key-uri", uri("token=blank-pin;object=admin-key",
                                                            "module-path=" + MODULE),
                                     "0123456789ABCDEF"],
                                    stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    preexec_fn=own_terminal)
            os.close(slave)
            shown = b""

            def asked():
                nonlocal shown
                if select.select([master], [], [], 0.1)[0]:
                    shown += os.read(master, 1024)
                return (b"PIN of the token" in shown and
                        not termios.tcgetattr(master)[3] & termios.ECHO)
            try:
                wait_for("the PIN prompt", asked)
                os.write(master, pin.encode() + b"\r")  # Enter
                out, errors = tool.communicate(timeout=60)
            finally:
                tool.kill()
                os.close(master)
            self.assertEqual((tool.returncode, errors.decode()), (0, ""))
            self.assertEqual(out.decode().strip(), expected)

    def test_prompt_ended_by_a_signal_closes_the_token_session(self):
        for ending in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(ending.name):
                spy = Spy(self.work.name)
                tool = subprocess.Popen([TOOL, "--key-uri", spy.uri(PIN_FILE), "--prompt"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=spy.env, text=True)
                try:
                    tool.stdin.write("0123 4567 89AB CDEF\n")
                    tool.stdin.flush()
                    # The response is out: the token's session is open and logged in, and the
                    # tool waits for the next challenge.
                    self.assertEqual(tool.stdout.readline().strip(), reference("0123456789ABCDEF"))
                    tool.send_signal(ending)
                    tool.wait(timeout=60)
                finally:
                    tool.kill()
                    tool.communicate()
                self.assertEqual(tool.returncode, -ending)
                self.assertEqual(spy.calls()[-3:], ["C_Logout", "C_CloseSession", "C_Finalize"])

    def test_signal_at_the_pin_question_closes_the_token_session(self):
        # Ctrl-C typed at the question, or a signal sent to the tool, with one challenge or
        # with --prompt: the echo is back on, the session is closed and the module finalized,
        # and the tool ends by that signal.
        rows = [("Ctrl-C", [], signal.SIGINT, b"\x03"),
                ("Ctrl-C, --prompt", ["--prompt"], signal.SIGINT, b"\x03"),
                ("SIGTERM", [], signal.SIGTERM, None),
                ("SIGHUP, --prompt", ["--prompt"], signal.SIGHUP, None)]
        for name, mode, ending, typed in rows:
            with self.subTest(name):
                spy = Spy(self.work.name)
                master, slave = os.openpty()

                def own_terminal():
                    os.setsid()
                    fcntl.ioctl(0, termios.TIOCSCTTY, 0)

                arguments = mode or ["0123456789ABCDEF"]
                tool = subprocess.Popen([TOOL, "--key-uri", spy.uri(), *arguments],
                                        stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                        preexec_fn=own_terminal, env=spy.env)
                os.close(slave)
                shown = b""

                def asked():
                    nonlocal shown
                    if select.select([master], [], [], 0.1)[0]:
                        shown += os.read(master, 1024)
                    return (b"PIN of the token" in shown and
                            not termios.tcgetattr(master)[3] & termios.ECHO)
                try:
                    wait_for("the PIN prompt", asked)
                    os.write(master, b"12")  # part of a PIN, then the signal
                    if typed:
                        os.write(master, typed)
                    else:
                        tool.send_signal(ending)
                    tool.wait(timeout=60)
                    echo = termios.tcgetattr(master)[3] & termios.ECHO
                finally:
                    tool.kill()
                    tool.communicate()
                    os.close(master)
                self.assertEqual(tool.returncode, -ending)
                self.assertTrue(echo, "the terminal's echo is still off")
                self.assertIn("C_OpenSession", spy.calls())
                self.assertNotIn("C_Login", spy.calls())
                self.assertEqual(spy.calls()[-2:], ["C_CloseSession", "C_Finalize"])

    def test_texts_of_the_token_reach_the_terminal_escaped(self):
        label = "\x1b]0;owned\x07\x1b[2J"
        made = subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", label,
                               "--so-pin", "12345678", "--pin", "12345678"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        rows = [
            ("token label in the list of tokens present", uri("token=absent;object=admin-key"),
             '"\\x1B]0;owned\\x07\\x1B[2J"'),
            ("object name from the URI", uri("token=helpdesk;object=%1B%5B31mkey"),
             'holds no key "\\x1B[31mkey"'),
        ]
        for name, key_uri, shown in rows:
            with self.subTest(name):
                done = run("--key-uri", key_uri, "0123456789ABCDEF")
                self.assertEqual(done.returncode, 1)
                self.assertIn(shown, done.stderr)
                self.assertNotIn("\x1b", done.stderr)
                self.assertNotIn("\x07", done.stderr)

    def test_cut_short_audit_line_is_ended_before_the_next(self):
        log = os.path.join(self.work.name, "short.log")
        key_file = os.environ["HELPDESK_KEY_FILE"]
        line = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ operator=\S+ challenge=([0-9A-F]{16}) "
                          r"key-file=\S+ kcv=[0-9A-F]{6}$")
        self.assertEqual(run("--key-file", key_file, "--audit-log", log, "1111111111111111").returncode, 0)
        room = os.path.getsize(log) + 30

        def little_room():
            # The file may grow by 30 bytes: the line is cut short. Past the limit write(2)
            # fails instead of the process being ended.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (room, room))

        done = subprocess.run([TOOL, "--key-file", key_file, "--audit-log", log, "2222222222222222"],
                              preexec_fn=little_room, capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (1, ""))  # no response without its line
        self.assertIn("the line was cut short after 30 of", done.stderr)
        self.assertEqual(run("--key-file", key_file, "--audit-log", log, "3333333333333333").returncode, 0)
        with open(log) as records:
            lines = records.read().split("\n")
        self.assertEqual(len(lines), 4, lines)  # two lines, the fragment, and the end
        self.assertEqual(line.match(lines[0]).group(1), "1111111111111111")
        self.assertIsNone(line.match(lines[1]))
        self.assertEqual(len(lines[1]), 30)
        self.assertEqual(line.match(lines[2]).group(1), "3333333333333333")
        self.assertEqual(lines[3], "")

    def test_audit_log_that_is_not_safe_to_write_gives_no_response(self):
        target = self.private_file("elsewhere", "")
        link = os.path.join(self.work.name, "link.log")
        os.symlink(target, link)
        rows = [("symbolic link", link, "it is a symbolic link"),
                ("directory", self.work.name, "cannot open the audit log")]
        if os.geteuid() == 0:
            theirs = self.private_file("theirs.log", "", 0o660)
            os.chown(theirs, 65534, os.getgid())
            rows.append(("another user's file, even one open to the group", theirs,
                         "it belongs to another user (uid 65534); each operator keeps a log of their own"))
        for name, path, message in rows:
            with self.subTest(name):
                done = run("--key-uri", uri(), "--audit-log", path, "0123456789ABCDEF")
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertIn(message, done.stderr)
        self.assertEqual(os.path.getsize(target), 0)


CLIENT_MODULE = "p11-kit-client.so"  # p11-kit's client module, in p11-kit's module directory


class SocketRelay:
    """A local socket whose connections are carried to another one byte for byte, as an SSH
    forward of a unix socket carries them to the machine the token is on."""

    def __init__(self, path, target):
        import socket
        import threading
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(4)
        self.target = target
        self.carried = 0
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        import socket
        import threading
        while True:
            try:
                near, _ = self.listener.accept()
            except OSError:
                return
            far = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            far.connect(self.target)
            self.carried += 1
            for source, sink in ((near, far), (far, near)):
                threading.Thread(target=self.pipe, args=(source, sink), daemon=True).start()

    @staticmethod
    def pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        finally:
            # The other direction's thread finds its ends closed and ends too.
            for end in (source, sink):
                try:
                    end.shutdown(2)
                except OSError:
                    pass
            source.close()

    def close(self):
        self.listener.close()


class ServedToken(unittest.TestCase):
    """The token on one machine, served by `p11-kit server`; the operators' machines reach it
    through p11-kit's client module over a forwarded socket (here a relay of the test's own
    standing in for ssh -L). The response is computed in the token; the client side holds no
    token, no token configuration and no key."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        server_socket = os.path.join(cls.work.name, "served")
        cls.server = subprocess.Popen(["p11-kit", "server", "--foreground", "--sh",
                                       "--provider", MODULE, "--name", server_socket,
                                       "pkcs11:token=helpdesk"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        announced = cls.server.stdout.readline()
        assert ("P11_KIT_SERVER_ADDRESS=unix:path=%s;" % server_socket) in announced, announced
        cls.forwarded = os.path.join(cls.work.name, "forwarded")
        cls.relay = SocketRelay(cls.forwarded, server_socket)
        # The operator's side: the client module and the socket, nothing of the token.
        cls.client_env = {name: value for name, value in os.environ.items()
                          if name != "SOFTHSM2_CONF"}
        cls.client_env["P11_KIT_SERVER_ADDRESS"] = "unix:path=" + cls.forwarded

    @classmethod
    def tearDownClass(cls):
        cls.relay.close()
        cls.server.terminate()
        cls.server.wait(timeout=30)
        cls.work.cleanup()

    def client_run(self, *arguments, input_text=""):
        return subprocess.run([TOOL, *arguments], input=input_text, capture_output=True,
                              text=True, timeout=60, env=self.client_env)

    def test_response_is_computed_in_the_served_token(self):
        served = uri(query="module-path=%s&pin-source=file:%s" % (CLIENT_MODULE, PIN_FILE))
        challenges = ["0123456789ABCDEF", secrets.token_hex(8).upper()]
        for challenge in challenges:
            done = self.client_run("--key-uri", served, challenge)
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            self.assertEqual(done.stdout.strip(), reference(challenge))
        # A prompt session over the same socket, and the module by its Debian path.
        absolute = uri(query="module-path=/usr/lib/%s/pkcs11/%s&pin-source=file:%s"
                       % (multiarch(), CLIENT_MODULE, PIN_FILE))
        done = self.client_run("--key-uri", absolute, "--prompt",
                               input_text="\n".join(challenges) + "\n")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(done.stdout.split("\n")[:-1], [reference(c) for c in challenges])
        self.assertGreaterEqual(self.relay.carried, 3)

    def test_key_cannot_be_read_through_the_socket(self):
        done = subprocess.run(["pkcs11-tool", "--module", client_module_path(), "--login",
                               "--pin", token_pin(), "--token-label", "helpdesk",
                               "--read-object", "--type", "secrkey", "--label", "admin-key"],
                              capture_output=True, timeout=60, env=self.client_env)
        self.assertNotEqual(done.returncode, 0)
        with open(os.environ["HELPDESK_KEY_FILE"]) as key_file:
            key = bytes.fromhex(key_file.read().strip())
        self.assertNotIn(key, done.stdout)

    def test_without_the_server_nothing_is_computed(self):
        env = dict(self.client_env, P11_KIT_SERVER_ADDRESS="unix:path=" +
                   os.path.join(self.work.name, "nobody-listens"))
        done = subprocess.run([TOOL, "--key-uri", uri(query="module-path=%s&pin-source=file:%s"
                                                      % (CLIENT_MODULE, PIN_FILE)),
                               "0123456789ABCDEF"],
                              capture_output=True, text=True, timeout=60, env=env)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertTrue(done.stderr.strip())


def multiarch():
    return subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                          text=True, check=True).stdout.strip()


def client_module_path():
    return "/usr/lib/%s/pkcs11/%s" % (multiarch(), CLIENT_MODULE)


class Journal(unittest.TestCase):
    """--audit-journal: the record in the system journal, field by field."""

    def test_record_is_sent_to_the_journal(self):
        challenge = secrets.token_hex(8).upper()
        done = run("--key-uri", uri(), "--audit-journal", challenge)
        if not os.path.exists("/run/systemd/journal/socket"):
            # No journal here: refused before the token is opened, no response.
            self.assertEqual((done.returncode, done.stdout), (1, ""))
            self.assertIn("no system journal takes entries here", done.stderr)
            return
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        response = done.stdout.strip()

        def entries():
            read = subprocess.run(["journalctl", "--no-pager", "-o", "json",
                                   "HELPDESK_CHALLENGE=" + challenge],
                                  capture_output=True, text=True, timeout=60)
            return [json.loads(line) for line in read.stdout.splitlines() if line.strip()]
        found = wait_for("the record in the journal", entries)
        self.assertEqual(len(found), 1)
        entry = found[0]
        check_value = reference("0000000000000000").replace(" ", "")[:6]
        operator = pwd.getpwuid(os.getuid()).pw_name
        self.assertEqual({name: value for name, value in entry.items() if name.startswith("HELPDESK_")}, {
            "HELPDESK_TIME": entry["HELPDESK_TIME"],
            "HELPDESK_OPERATOR": operator,
            "HELPDESK_OPERATOR_UID": str(os.getuid()),
            "HELPDESK_CHALLENGE": challenge,
            "HELPDESK_TOKEN": "helpdesk",
            "HELPDESK_OBJECT": "admin-key",
            "HELPDESK_KCV": check_value,
        })
        self.assertRegex(entry["HELPDESK_TIME"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(entry["MESSAGE"], "%s operator=%s challenge=%s token=helpdesk "
                         "object=admin-key kcv=%s" % (entry["HELPDESK_TIME"], operator, challenge,
                                                      check_value))
        self.assertEqual((entry["SYSLOG_IDENTIFIER"], entry["PRIORITY"]), ("helpdesk-response", "5"))
        self.assertRegex(entry["MESSAGE_ID"], r"^[0-9a-f]{32}$")
        self.assertEqual(entry["_UID"], str(os.getuid()))  # set by the journal, not the sender
        text = json.dumps(entry)
        self.assertNotIn(response.replace(" ", ""), text)
        self.assertNotIn(response, text)

    def test_documented_query_leaves_out_look_alikes(self):
        # The query from the manual page, run as it is written there, for this operator.
        page = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                            "docs", "man", "helpdesk-response.1")
        with open(page) as text:
            line = next(l for l in text if l.startswith("journalctl MESSAGE_ID="))
        query = line.replace("\\-", "-").replace("\\fIuid\\fP", str(os.getuid())).split()
        if not os.path.exists("/run/systemd/journal/socket"):
            self.skipTest("no journal here")
        genuine = secrets.token_hex(8).upper()
        self.assertEqual(run("--key-uri", uri(), "--audit-journal", genuine).returncode, 0)
        # Another user sends the same identifier, MESSAGE_ID and fields, naming this operator,
        # and tries to set the journal's own fields too.
        message_id = next(a for a in query if a.startswith("MESSAGE_ID=")).split("=", 1)[1]
        forged = secrets.token_hex(8).upper()
        operator = pwd.getpwuid(os.getuid()).pw_name
        entry = "\n".join([
            "MESSAGE=forged operator=%s challenge=%s" % (operator, forged),
            "MESSAGE_ID=" + message_id, "PRIORITY=5", "SYSLOG_IDENTIFIER=helpdesk-response",
            "HELPDESK_OPERATOR=" + operator, "HELPDESK_OPERATOR_UID=%d" % os.getuid(),
            "HELPDESK_CHALLENGE=" + forged, "HELPDESK_TOKEN=helpdesk",
            "HELPDESK_OBJECT=admin-key", "_UID=%d" % os.getuid(), "_EXE=" + TOOL]) + "\n"
        sent = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               "logger", "--journald"], input=entry, capture_output=True,
                              text=True, timeout=60)
        if sent.returncode != 0:
            self.skipTest("cannot send as another user here: " + sent.stderr.strip())

        def challenges(*arguments):
            read = subprocess.run(["journalctl", "--no-pager", *arguments, "-o", "json"],
                                  capture_output=True, text=True, timeout=60)
            return [json.loads(l) for l in read.stdout.splitlines() if l.strip()]
        # Both arrived: MESSAGE_ID alone lists the look-alike too.
        wait_for("both entries", lambda: {genuine, forged} <= {
            e.get("HELPDESK_CHALLENGE") for e in challenges("MESSAGE_ID=" + message_id)})
        found = challenges(*query[1:])
        self.assertEqual([e["HELPDESK_CHALLENGE"] for e in found], [genuine], query)
        for e in found:
            self.assertEqual(e["HELPDESK_OPERATOR_UID"], e["_UID"])
            self.assertIn(e.get("_EXE", TOOL), (TOOL, os.path.realpath(TOOL)))


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    if not URI:
        sys.exit("run this under with-helpdesk-token")
    unittest.main(verbosity=2)
