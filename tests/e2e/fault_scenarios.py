"""End-to-end fault scenarios: the installed Oskerin while the card, the card service or the
card module misbehave. Driven like oskerin_e2e.py (whose helpers and groups it uses); each
scenario checks what the holder sees, that the program ends when it should and leaves no
process behind, and what the card holds afterwards.

    fault_scenarios.py OSKERIN GROUP     (run by ./session inside tests/support/rig)
"""

import os
import re
import subprocess
import sys
import time

import pyatspi

import oskerin_e2e as e2e
from oskerin_e2e import (MESSAGES, UNBLOCK_BUTTON, card, card_challenge, card_state, check,
                         gone, helpdesk_response, wait_for)

READER = os.environ.get("OSKERIN_RIG_READER0", "Virtual PCD 00 00")
NEW_PIN = "5678"
# The failure messages 40 to 47: the place code (message number - 39) and the error value.
FAILURE_FORM = re.compile(re.escape(e2e.FAILURE) + r"（0x([0-9a-f]{8}):0x([0-9a-f]{8})）")

E_NO_SERVICE = 0x8010001D
F_INTERNAL_ERROR = 0x80100001


# ---- what the holder sees

def expect_failure(app, number, before_ok=None):
    """Checks that failure message `number` (40 to 47) is open with OK alone, runs
    `before_ok` (what happens while the holder reads), presses OK and gives the error value
    it shows."""
    body, buttons = app.message()
    shown = FAILURE_FORM.fullmatch(body)
    check(shown is not None and int(shown.group(1), 16) == number - 39,
          "expected failure message %d, shown %r" % (number, body))
    check(sorted(buttons) == ["OK"], "message %d buttons %r" % (number, sorted(buttons)))
    box = app.windows(pyatspi.ROLE_ALERT)[0]
    if before_ok:
        before_ok()
    app.press(buttons["OK"])
    wait_for("message %d to close" % number, lambda: gone(box))
    return int(shown.group(2), 16)


def unblock_with_help_desk(app, challenge, pin=NEW_PIN):
    app.fill(helpdesk_response(challenge), pin, pin)
    app.press_button(UNBLOCK_BUTTON)


def oskerin_processes():
    """Programs named oskerin in the rig's process namespace."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as comm:
                if comm.read().strip() == "oskerin":
                    found.append(int(entry))
        except OSError:
            continue
    return found


def expect_end(app, status=0):
    """The program ends by itself with `status` and leaves no process of its own behind."""
    check(app.wait_end() == status, "oskerin ended with status %r" % app.process.returncode)
    wait_for("no oskerin process left", lambda: not oskerin_processes())


def expect_card(pin="1234", pin_tries=None, admin_tries=None):
    """The card's PIN and counters (None: the counter's maximum)."""
    state = card_state()
    check(state["pin"] == pin, "the card's PIN is %s, expected %s" % (state["pin"], pin))
    want_pin_tries = state["pin-max-tries"] if pin_tries is None else str(pin_tries)
    want_admin_tries = state["admin-max-tries"] if admin_tries is None else str(admin_tries)
    check(state["pin-tries"] == want_pin_tries and state["admin-tries"] == want_admin_tries,
          "card counters: %s" % state)


def block_card():
    """The card as the group started it: PIN 1234, blocked (for a scenario after one that
    unblocked it; the tool never reads these)."""
    card("set", "pin", "1234")
    card("set", "pin-tries", "0")


def finish_unblock(app):
    """A correct unblock on the challenge shown now: message 10, the program ends, the card
    holds the new PIN."""
    challenge = app.challenge()
    check(challenge == card_challenge(), "shown %s, card issued %s" % (challenge, card_challenge()))
    unblock_with_help_desk(app, challenge)
    app.expect_message(10)
    expect_end(app)
    expect_card(pin=NEW_PIN)


# ---- the rig

def pcscd(action):
    done = subprocess.run([os.environ["OSKERIN_RIG_SCRIPT"], "--pcscd", action],
                          capture_output=True, text=True)
    check(done.returncode == 0, "pcscd %s: %s" % (action, done.stderr.strip()))


def wait_card(presence):
    done = subprocess.run(["rig-pcsc", "wait-card", READER, presence, "15000"],
                          capture_output=True, text=True)
    check(done.returncode == 0, "the card is not %s: %s" % (presence, done.stderr.strip()))


# ---- the card reset while the dialog waits

def scenario_reset_by_other_client(app):
    """A second PC/SC client resets the card: the tool's transaction holds the reset off
    until the tool lets the card go, so the holder's unblock goes through."""
    challenge = app.challenge()
    other = subprocess.Popen(["rig-pcsc", "reset", READER], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    try:
        app.fill(helpdesk_response(challenge), NEW_PIN, NEW_PIN)
        time.sleep(1)  # (the holder still reads; the keep-alive polls go on)
        check(other.poll() is None, "the other client's reset did not wait for the tool")
        check(card_challenge() == challenge, "the card was reset under the dialog")
        app.press_button(UNBLOCK_BUTTON)
        app.expect_message(10)
        expect_end(app)
        check(other.wait(timeout=15) == 0,
              "the other client's reset failed: %s" % other.stderr.read().strip())
    finally:
        if other.poll() is None:
            other.kill()
            other.wait()
    expect_card(pin=NEW_PIN)


def scenario_card_forgets_challenge(app):
    """The card resets on its own (its challenge is gone; the service sees nothing): the
    unblock fails with 47 and the tool starts over with a new challenge."""
    block_card()
    challenge = app.challenge()
    card("reset")
    unblock_with_help_desk(app, challenge, pin="2468")
    check(expect_failure(app, 47) == F_INTERNAL_ERROR, "message 47 without 0x80100001")
    wait_for("a new challenge", lambda: app.challenge() != challenge)
    app.expect_empty_fields()
    expect_card(pin_tries=0)  # untouched: refused before the response counted
    finish_unblock(app)


# ---- the card service stops and comes back

def scenario_pcscd_down(app):
    """The service stops while the dialog waits and is still down at the click."""
    app.challenge()
    app.fill("0000 0000 0000 0000", NEW_PIN, NEW_PIN)
    pcscd("stop")
    try:
        time.sleep(1.5)  # the outage: at least one keep-alive poll meets it
        app.press_button(UNBLOCK_BUTTON)
        code = expect_failure(app, 47)
        print("service stopped: message 47 with 0x%08x" % code)
        check(expect_failure(app, 40) == E_NO_SERVICE, "message 40 without the service's code")
        expect_end(app)
    finally:
        pcscd("start")
    wait_card("present")
    expect_card(pin_tries=0)


def scenario_pcscd_back_while_47_is_read(app):
    """Stopped at the click, back while the holder reads message 47: the new start-up finds
    the card on the new service."""
    block_card()
    challenge = app.challenge()
    app.fill(helpdesk_response(challenge), NEW_PIN, NEW_PIN)
    pcscd("stop")
    try:
        time.sleep(1.5)
        app.press_button(UNBLOCK_BUTTON)
        expect_failure(app, 47, before_ok=lambda: (pcscd("start"), wait_card("present")))
    finally:
        if subprocess.run(["rig-pcsc", "wait-service", "0"], capture_output=True).returncode:
            pcscd("start")
    wait_for("a new challenge", lambda: app.challenge() != challenge)
    expect_card(pin_tries=0)
    finish_unblock(app)


def scenario_pcscd_back(app):
    """The service stops while the dialog waits and is back before the holder clicks: the
    attempt fails on the lost connection, the tool starts over on the new service."""
    block_card()
    challenge = app.challenge()
    pcscd("stop")
    try:
        time.sleep(1.5)
    finally:
        pcscd("start")
    wait_card("present")
    unblock_with_help_desk(app, challenge)
    code = expect_failure(app, 47)
    print("service restarted: message 47 with 0x%08x" % code)
    wait_for("a new challenge", lambda: app.challenge() != challenge)
    expect_card(pin_tries=0)
    finish_unblock(app)


# ---- the card leaves the reader

def scenario_card_reinserted(app):
    """Out and back in while the dialog waits: the old connection is gone, the click shows
    47 and the tool starts over on the card that came back."""
    challenge = app.challenge()
    card("reinsert", "1500")
    wait_card("absent")
    wait_card("present")
    unblock_with_help_desk(app, challenge)
    code = expect_failure(app, 47)
    print("card re-inserted: message 47 with 0x%08x" % code)
    wait_for("a new challenge", lambda: app.challenge() != challenge)
    app.expect_empty_fields()
    expect_card(pin_tries=0)
    finish_unblock(app)


def pulled_during_unblock(app, moment):
    challenge = app.challenge()
    card("remove-on-unblock", moment)
    unblock_with_help_desk(app, challenge)
    # The holder reads message 47 for longer than the service takes to notice the empty
    # reader; only then does the new start-up look for the card.
    code = expect_failure(app, 47, before_ok=lambda: wait_card("absent"))
    print("card pulled out %s the unblock command: message 47 with 0x%08x" % (moment, code))
    body, buttons = app.message()
    check(body == MESSAGES[31] and sorted(buttons) == ["Cancel", "Retry"],
          "expected message 31 with Retry/Cancel, shown %r %r" % (body, sorted(buttons)))
    card("insert")
    app.press(buttons["Retry"])
    wait_for("a new challenge after the card came back", lambda: app.challenge() != challenge)
    app.expect_empty_fields()
    app.key(e2e.KEY_ESCAPE)
    expect_end(app)


def scenario_pulled_before_unblock(app):
    pulled_during_unblock(app, "before")
    expect_card(pin_tries=0)


def scenario_pulled_after_unblock(app):
    # The card took the new PIN but its answer never came: the holder is told that the
    # unblock failed, and the new PIN works all the same.
    pulled_during_unblock(app, "after")
    expect_card(pin=NEW_PIN)


# ---- the card module hands back challenge blocks of odd lengths

def scenario_challenge_refused(app):
    """0 bytes (no block at all) or 4 bytes: no challenge of the card's can be shown, so the
    start-up cannot go on; nothing reaches the card's counters."""
    check(expect_failure(app, 46) == F_INTERNAL_ERROR, "message 46 without 0x80100001")
    expect_end(app)
    expect_card(pin_tries=0)


def scenario_challenge_long(app):
    """16 or 4096 bytes: the first 8 are the challenge; the unblock goes through."""
    finish_unblock(app)


GROUPS = {
    "card-reset": [scenario_reset_by_other_client, scenario_card_forgets_challenge],
    "pcscd-restart": [scenario_pcscd_down, scenario_pcscd_back_while_47_is_read,
                      scenario_pcscd_back],
    "card-reinserted": [scenario_card_reinserted],
    "card-pulled": [scenario_pulled_before_unblock, scenario_pulled_after_unblock],
    "challenge-0": [scenario_challenge_refused],
    "challenge-4": [scenario_challenge_refused],
    "challenge-16": [scenario_challenge_long],
    "challenge-4096": [scenario_challenge_long],
}


if __name__ == "__main__":
    e2e.GROUPS.update(GROUPS)
    sys.exit(e2e.main())
