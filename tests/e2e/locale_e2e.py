"""The locale table: the installed Oskerin started in one locale after another, as holders'
sessions come (C, POSIX, LANG unset, a legacy 8-bit locale, EUC-JP, UTF-8), on the rig's
virtual card. In every row the program's own texts must reach the accessibility bus whole
(the title, the labels, messages 10, 34, 38 and a failure message with its codes), an unblock
with an ASCII PIN must succeed, and a PIN character the row's code set cannot encode must be
refused with message 34, the focus on the new PIN.

The driver, its tools (xdotool) and the session run in C.UTF-8 (tests/e2e/session); only the
program is started in the row's locale.

    locale_e2e.py OSKERIN GROUP     (run by ./session inside tests/support/rig)
"""

import subprocess
import sys
import time
import traceback

import pyatspi

from oskerin_dialog import (
    CAPTION, CHALLENGE_LABEL, CLEAR_BUTTON, CONFIRM_FIELD, KEY_RETURN, NEW_PIN_FIELD,
    RESPONSE_FIELD, UNBLOCK_BUTTON, Oskerin, X11Desktop, failure_text, group_from_arguments,
    screenshot)
from oskerin_testkit import card, card_challenge, card_state, check, helpdesk_response

SKIPPED = 77
# Every variable that chooses a locale; each row starts the program from none of them.
LOCALE_VARIABLES = ["LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_COLLATE",
                    "LC_NUMERIC", "LC_TIME", "LC_MONETARY"]

# (row, the locale variables the program gets, a character its code set lacks or None when
# it has them all). The locales besides C, POSIX and C.UTF-8 come from scripts/locales.txt.
LOCALES = [
    ("C", {"LC_ALL": "C"}, "é"),
    ("POSIX", {"LC_ALL": "POSIX"}, "あ"),
    ("LANG unset", {}, "é"),
    ("en_US.ISO-8859-1", {"LANG": "en_US.ISO-8859-1"}, "あ"),
    ("ja_JP.eucJP", {"LANG": "ja_JP.eucJP"}, "한"),
    ("ja_JP.UTF-8", {"LANG": "ja_JP.UTF-8"}, None),
    ("C.UTF-8", {"LC_ALL": "C.UTF-8"}, None),
]
GROUPS = {
    "legacy": LOCALES[:4],
    "japanese": LOCALES[4:],
}

# The instance lock cannot be placed: no runtime directory, and a cache directory whose parent
# does not exist, so mkdir gives ENOENT (2). Message 41 with place code 2.
NO_LOCK_PLACE = {"XDG_RUNTIME_DIR": None, "XDG_CACHE_HOME": "/nonexistent-oskerin-e2e/cache"}
LOCK_FAILED = failure_text(41, 2)


def normalized(name):
    """A locale's name as `locale -a` may spell it: ja_JP.eucJP is ja_JP.eucjp there."""
    return name.lower().replace("-", "").replace("_", "").replace(".", "")


def missing_locales(rows):
    present = {normalized(name) for name in subprocess.run(
        ["locale", "-a"], capture_output=True, text=True).stdout.split()}
    return [value for _, env, _ in rows for value in env.values()
            if normalized(value) not in present]


def environment_for(locale_env, extra=None):
    env = {name: None for name in LOCALE_VARIABLES}
    env.update(locale_env)
    env.update(extra or {})
    return env


def spoken(challenge):
    """The challenge as the dialog speaks it: each character a word, a comma after a group."""
    return ", ".join(" ".join(group) for group in challenge.split())


def row_failure_message(binary, desktop, env):
    """A start-up failure: message 41 with its codes, then the program ends."""
    app = Oskerin(binary, desktop, environment_for(env, NO_LOCK_PLACE))
    try:
        app.expect_message(41, text=LOCK_FAILED)
        app.wait_end()  # it ends by itself after the box
    finally:
        app.stop()


def row_dialog(binary, desktop, env, foreign):
    """The dialog's texts, messages 34 and 38, a foreign PIN character refused, an unblock."""
    app = Oskerin(binary, desktop, environment_for(env))
    try:
        challenge = app.challenge()
        dialog = app.dialog()
        check(dialog.name == CAPTION, "window title %r" % dialog.name)
        for name in (RESPONSE_FIELD, NEW_PIN_FIELD, CONFIRM_FIELD):
            app.field(name)
        for name in (UNBLOCK_BUTTON, CLEAR_BUTTON):
            app.find(pyatspi.ROLE_PUSH_BUTTON, name)
        description = dialog.description
        check(CHALLENGE_LABEL in description and description.endswith(spoken(challenge)),
              "the dialog's description %r" % description)

        app.type_into(RESPONSE_FIELD, "")
        app.key(KEY_RETURN)
        app.expect_message(34)
        app.expect_focus(RESPONSE_FIELD)

        response = helpdesk_response(challenge)
        if foreign is not None:
            pin = "56%s8" % foreign
            app.unblock(response, pin)
            app.expect_message(34)
            app.expect_focus(NEW_PIN_FIELD)
            check(app.challenge() == challenge, "the challenge changed after refused input")
            # The fields keep what was typed: Clear empties them (and fetches a challenge).
            app.press_button(CLEAR_BUTTON)
            challenge = app.new_challenge(challenge)
            app.expect_empty_fields()

        app.unblock("0000 0000 0000 0000", "5678")
        app.expect_message(38)
        challenge = app.new_challenge(challenge)
        check(challenge == card_challenge(), "shown %s, card issued %s"
              % (challenge, card_challenge()))

        app.unblock(helpdesk_response(challenge), "5678")
        app.expect_message(10)
        check(app.wait_end() == 0, "oskerin ended with a failure status")
        state = card_state()
        check(state["pin"] == "5678" and state["pin-tries"] == state["pin-max-tries"],
              "the card was not unblocked: %s" % state)
    finally:
        app.stop()


def reset_card():
    """The next row finds the card as this one did: blocked, the administrator key unused."""
    card("set", "pin-tries", "0")
    card("set", "admin-tries", card_state()["admin-max-tries"])


def main():
    binary, rows = group_from_arguments(GROUPS)
    missing = missing_locales(rows)
    if missing:
        print("skipped: the locales %s are not generated on this machine; scripts/test "
              "generates them as root (see scripts/locales.txt)" % ", ".join(missing))
        return SKIPPED
    desktop = X11Desktop()
    desktop.start()
    failed = 0
    try:
        for row, env, foreign in rows:
            started = time.monotonic()
            try:
                row_failure_message(binary, desktop, env)
                row_dialog(binary, desktop, env, foreign)
                print("PASS %s (%.1f s)" % (row, time.monotonic() - started))
            except Exception:
                failed += 1
                print("FAIL %s" % row)
                traceback.print_exc()
                screenshot("locale-" + row.replace(" ", "-"))
            reset_card()
    finally:
        desktop.stop()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
