"""oskerin-diagnose on the rig: each start-up fault the holder can meet, set up in the rig's
real pcscd, virtual card, smart card database and card module directory, and the line the
diagnosis prints for it with the message number the holder's tool shows.

    diagnose_rig_test.py DIAGNOSE REGISTER_CARD_TYPE DATABASE MODULE_DIR ROWS
                         TEST_MODULE FAULT_MODULE NO_ENTRY_MODULE STALLING_MODULE

DATABASE and MODULE_DIR are the directories the rig mounts over the configured paths; the
rows fill them (and nothing else) as each needs. ROWS: "reader" (the rig has a reader and a
card) or "no-reader" (a rig without reader). The modules: the test card module for the virtual card, the fault
card module (scripted by ATRs of at least 18 bytes, it answers CardAcquireContext for the
virtual card's shorter one with "unknown card"), the same without CardAcquireContext, and one
whose CardAcquireContext does not come back for a minute."""

import json
import os
import shutil
import subprocess
import sys

diagnose, register, database, module_dir, rows_wanted = sys.argv[1:6]
MODULES = dict(zip(["test", "fault", "no-entry", "stalling"], sys.argv[6:10]))
READER = os.environ.get("OSKERIN_RIG_READER0", "")
MODULE_FILE = "libzrxcdm32.so"
ATR = "3B85015A52580001D5"
ALL_STEPS = ["pcsc-service", "readers", "card", "card-state", "card-type", "card-module-file",
             "card-module-load", "card-free", "card-connect", "card-name", "transaction",
             "card-module-context"]
failures = []


def empty(directory):
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def registered(*entries):
    """The database holds exactly `entries`: (card type, module file, ATR, mask)."""
    def setup():
        empty(database)
        for entry in entries:
            subprocess.run([register, database, *entry], check=True, capture_output=True)
    return setup


def module(kind):
    """The card module directory holds the module `kind` (MODULES), or nothing for None."""
    def setup():
        empty(module_dir)
        if kind is not None:
            shutil.copy(MODULES[kind], os.path.join(module_dir, MODULE_FILE))
    return setup


def card(command):
    def setup():
        subprocess.run(["virtual-card-ctl", command], check=True, capture_output=True)
    return setup


def pcscd(action):
    def setup():
        subprocess.run([os.environ["OSKERIN_RIG_SCRIPT"], "--pcscd", action], check=True,
                       capture_output=True)
        if action == "start":
            subprocess.run(["rig-pcsc", "wait-card", READER, "present", "15000"], check=True,
                           capture_output=True)
    return setup


class Holder:
    """Another PC/SC client that holds the card in a transaction for as long as the row
    runs: the diagnosis must not wait for it."""
    process = None

    @classmethod
    def start(cls):
        cls.process = subprocess.Popen(["rig-pcsc", "hold", READER], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        line = cls.process.stdout.readline().strip()
        if line != "held":
            raise RuntimeError("rig-pcsc hold: %r" % line)

    @classmethod
    def stop(cls):
        cls.process.stdin.close()
        cls.process.wait(timeout=15)


GOOD_DB = registered(("ZRX Test Card", MODULE_FILE, ATR, "FF" * 9))

# name, set-up, clean-up, expected exit status, {step: (result, message number or None)},
# a text the failing line must hold. Steps not named must be "ok" when the status is 0.
ROWS = {
    "reader": [
        ("all well", [GOOD_DB, module("test")], [], 0, {}, None),
        ("no card in the reader", [card("remove")], [card("insert")], 1,
         {"card": ("failed", 31), "card-type": ("skipped", None),
          "card-module-load": ("ok", None), "card-connect": ("skipped", None)},
         "no reader holds a card"),
        ("card type not registered", [registered(("Other Card", MODULE_FILE, "3B021122",
                                                  "FFFFFFFF"))], [GOOD_DB], 1,
         {"card-type": ("failed", 32)}, "registers ATR " + ATR),
        ("card type registered for another module",
         [registered(("ZRX Test Card", "other-module.so", ATR, "FF" * 9))], [GOOD_DB], 1,
         {"card-type": ("failed", 32), "card-module-context": ("skipped", None)},
         'names "other-module.so"'),
        ("card module missing", [module(None)], [module("test")], 1,
         {"card-module-file": ("failed", 33), "card-module-load": ("skipped", None),
          "card-connect": ("ok", None), "card-module-context": ("skipped", None)},
         os.path.join("/", MODULE_FILE)),
        ("card module without CardAcquireContext", [module("no-entry")], [module("test")], 1,
         {"card-module-load": ("failed", 33), "card-module-context": ("skipped", None)},
         "no export CardAcquireContext"),
        ("card module does not serve the card", [module("fault")], [module("test")], 1,
         {"card-module-context": ("failed", 32)}, "0x8010000d"),
        ("card steps that do not come back in time", [module("stalling")], [module("test")], 1,
         {"card-module-load": ("ok", None), "card-connect": ("stopped", None),
          "card-module-context": ("stopped", None)}, None),
        ("card in use by another program", [Holder.start], [Holder.stop], 1,
         {"card-free": ("stopped", None), "card-connect": ("stopped", None),
          "card-module-context": ("stopped", None), "card-module-load": ("ok", None)},
         "in use by another program"),
        ("PC/SC service stopped", [pcscd("stop")], [pcscd("start")], 1,
         {"pcsc-service": ("failed", 40), "readers": ("skipped", None)},
         "0x8010001d"),
        ("all well again", [], [], 0, {}, None),
    ],
    "no-reader": [
        ("no reader", [GOOD_DB, module("test")], [], 1,
         {"readers": ("failed", 30), "card": ("skipped", None),
          "card-module-load": ("ok", None)}, "lists no reader"),
    ],
}


# A row's own arguments: the stalling card module is given up on after 3 s, not the default.
ROW_ARGUMENTS = {"card steps that do not come back in time": ["--card-time-limit", "3"]}


def run_diagnose(*args):
    # The diagnosis never waits on the card: a row whose card another client holds ends as
    # quickly as any other, well within this limit. A UTF-8 locale, so that the holder's
    # Japanese messages can be shown in the text form.
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    return subprocess.run([diagnose, *args], capture_output=True, text=True, timeout=30,
                          env=environment)


def check_row(name, status, expected, text):
    extra = ROW_ARGUMENTS.get(name, [])
    done = run_diagnose(*extra)
    as_json = run_diagnose(*extra, "--json")
    problems = []
    if done.returncode != status or as_json.returncode != status:
        problems.append("exit status %d/%d, expected %d" % (done.returncode,
                                                          as_json.returncode, status))
    lines = {line.split()[0]: line for line in done.stdout.splitlines() if line.strip()}
    report = json.loads(as_json.stdout)
    steps = {step["step"]: step for step in report["steps"]}
    if list(steps) != ALL_STEPS or list(lines) != ALL_STEPS:
        problems.append("steps %s" % list(lines))
    if report["status"] != status:
        problems.append("JSON status %s" % report["status"])
    for step in ALL_STEPS:
        result, number = expected.get(step, ("ok", None) if status == 0 else (None, None))
        if result is None:
            continue
        got = steps.get(step, {})
        line = lines.get(step, "")
        if got.get("result") != result or line.split()[1:2] != [result]:
            problems.append("%s: %r / %r, expected %s" % (step, got.get("result"), line, result))
        if number is not None:
            if got.get("message", {}).get("number") != number or \
                    ("the holder sees message %d" % number) not in line:
                problems.append("%s: message %r / %r, expected %d"
                                % (step, got.get("message"), line, number))
            # The holder's text, with the place code and error value where it has them.
            holder_text = got.get("message", {}).get("text", "")
            if not holder_text or holder_text.split("\n")[0] not in line:
                problems.append("%s: holder's text %r not in the line" % (step, holder_text))
            if 40 <= number <= 47 and ("0x%08x:0x" % (number - 39)) not in holder_text:
                problems.append("%s: no place code in %r" % (step, holder_text))
            if not got.get("action") or "| to do: " not in line:
                problems.append("%s: no action" % step)
        if result == "failed" and text is not None and text not in line:
            problems.append("%s: %r lacks %r" % (step, line, text))
    if problems:
        failures.append("%s: %s\n%s" % (name, "; ".join(problems), done.stdout))
    print("%-45s %s" % (name, "FAILED" if problems else "ok"))


def main():
    for wrong in (["--no-such-option"], ["--card-time-limit", "0"], ["--card-time-limit"],
                  ["--card-time-limit", "2x"]):
        usage = run_diagnose(*wrong)
        if usage.returncode != 2 or usage.stdout:
            failures.append("usage %s: status %d, output %r" % (wrong, usage.returncode,
                                                                usage.stdout))
    for name, setup, cleanup, status, expected, text in ROWS[rows_wanted]:
        for step in setup:
            step()
        try:
            check_row(name, status, expected, text)
        finally:
            for step in cleanup:
                step()
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


sys.exit(main())
