#!/usr/bin/python3
"""helpdesk-response with the administrator key in a PKCS#11 token (SoftHSM2): responses
computed in the token agree with libcrypto's 3DES-ECB on the same key, every failure is
named plainly, the operator's prompt session, and the audit log.

Runs under with-helpdesk-token:  with-helpdesk-token -- helpdesk_token_test.py TOOL
"""

import os
import re
import secrets
import stat
import subprocess
import sys
import tempfile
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
            ("library that is no module", uri(query="module-path=libm.so.6"),
             "the library libm.so.6 is not a PKCS#11 module"),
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

    def test_audit_log_that_is_not_safe_to_write_gives_no_response(self):
        target = self.private_file("elsewhere", "")
        link = os.path.join(self.work.name, "link.log")
        os.symlink(target, link)
        rows = [("symbolic link", link, "it is a symbolic link"),
                ("directory", self.work.name, "cannot open the audit log")]
        if os.geteuid() == 0:
            theirs = self.private_file("theirs.log", "")
            os.chown(theirs, 65534, 65534)
            rows.append(("another user's file", theirs, "it belongs to another user (uid 65534)"))
        for name, path, message in rows:
            with self.subTest(name):
                done = run("--key-uri", uri(), "--audit-log", path, "0123456789ABCDEF")
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertIn(message, done.stderr)
        self.assertEqual(os.path.getsize(target), 0)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    if not URI:
        sys.exit("run this under with-helpdesk-token")
    unittest.main(verbosity=2)
