"""End-to-end fault scenarios: the installed Oskerin while the card, the card service or the
card module misbehave, driven like oskerin_e2e.py (tests/support/oskerin_dialog.py); each
scenario checks what the holder sees, that the program ends when it should and leaves no
process behind, and what the card holds afterwards.

    fault_scenarios.py OSKERIN GROUP     (run by ./session inside tests/support/rig)
"""

import os
import subprocess
import sys

from oskerin_dialog import (
    KEY_ESCAPE, UNBLOCK_BUTTON, X11Desktop, group_from_arguments, run_scenarios)
from oskerin_testkit import card, card_challenge, card_state, check, helpdesk_response, wait_for

READER = os.environ.get("OSKERIN_RIG_READER0", "Virtual PCD 00 00")
NEW_PIN = "5678"

E_NO_SERVICE = 0x8010001D
F_INTERNAL_ERROR = 0x80100001


# ---- what the holder sees

def unblock_with_help_desk(app, challenge, pin=NEW_PIN):
    app.unblock(helpdesk_response(challenge), pin)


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
    app.expect_end()
    expect_card(pin=NEW_PIN)


def unblock_fails_and_starts_over(app, challenge, what, pin=NEW_PIN):
    """The holder's unblock on `challenge` fails with message 47 (`what` names the cause); the
    tool starts over with a new challenge and the fields emptied, and the card's counters are
    untouched. Gives the error value 47 shows."""
    unblock_with_help_desk(app, challenge, pin)
    code = app.expect_failure(47)
    print("%s: message 47 with 0x%08x" % (what, code))
    app.new_challenge(challenge)
    app.expect_empty_fields()
    expect_card(pin_tries=0)
    return code


# ---- the rig

def pcscd(action):
    done = subprocess.run([os.environ["OSKERIN_RIG_SCRIPT"], "--pcscd", action],
                          capture_output=True, text=True)
    check(done.returncode == 0, "pcscd %s: %s" % (action, done.stderr.strip()))


def wait_card(presence):
    done = subprocess.run(["rig-pcsc", "wait-card", READER, presence, "15000"],
                          capture_output=True, text=True)
    check(done.returncode == 0, "the card is not %s: %s" % (presence, done.stderr.strip()))


# ---- the keep-alive worker, seen from outside

KEEP_ALIVE_POLL = "00B20164"  # READ RECORD 1 of short file 12 (Le follows: 00, or 10 on T=0)


def wait_keep_alive_polls(count):
    """Waits until the card has answered `count` more keep-alive polls from now: time has
    passed with the tool's transaction alive. While the dialog waits they are the only
    commands the card gets."""
    start = int(card_state()["commands"])

    def polled():
        state = card_state()
        return (int(state["commands"]) >= start + count
                and state["last-command"].upper().startswith(KEEP_ALIVE_POLL))
    wait_for("%d keep-alive polls on the card" % count, polled)


def keep_alive_worker(app):
    """The keep-alive thread of the waiting dialog (the program's unnamed threads)."""
    workers = app.unnamed_threads()
    check(workers, "no keep-alive thread among the program's threads")
    return workers


def wait_poll_meets_outage(app, workers):
    """A keep-alive poll has met the stopped service: the worker lets the card go and ends."""
    wait_for("a keep-alive poll to meet the outage (its thread ends)",
             lambda: not workers <= app.unnamed_threads())


# ---- the card reset while the dialog waits

def scenario_reset_by_other_client(app):
    """A second PC/SC client resets the card: the tool's transaction holds the reset off
    until the tool lets the card go, so the holder's unblock goes through."""
    challenge = app.challenge()
    other = subprocess.Popen(["rig-pcsc", "reset", READER], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    try:
        app.fill(helpdesk_response(challenge), NEW_PIN, NEW_PIN)
        wait_keep_alive_polls(2)  # the holder still reads; the polls go on, the reset waits
        check(other.poll() is None, "the other client's reset did not wait for the tool")
        check(card_challenge() == challenge, "the card was reset under the dialog")
        app.press_button(UNBLOCK_BUTTON)
        app.expect_message(10)
        app.expect_end()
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
    # The card's counters untouched: refused before the response counted.
    code = unblock_fails_and_starts_over(app, challenge, "challenge forgotten", pin="2468")
    check(code == F_INTERNAL_ERROR, "message 47 without 0x80100001")
    finish_unblock(app)


# ---- the card service stops and comes back

def scenario_pcscd_down(app):
    """The service stops while the dialog waits and is still down at the click."""
    app.challenge()
    app.fill("0000 0000 0000 0000", NEW_PIN, NEW_PIN)
    workers = keep_alive_worker(app)
    pcscd("stop")
    try:
        wait_poll_meets_outage(app, workers)
        app.press_button(UNBLOCK_BUTTON)
        code = app.expect_failure(47)
        print("service stopped: message 47 with 0x%08x" % code)
        check(app.expect_failure(40) == E_NO_SERVICE, "message 40 without the service's code")
        app.expect_end()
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
    workers = keep_alive_worker(app)
    pcscd("stop")
    try:
        wait_poll_meets_outage(app, workers)
        app.press_button(UNBLOCK_BUTTON)
        app.expect_failure(47, before_ok=lambda: (pcscd("start"), wait_card("present")))
    finally:
        if subprocess.run(["rig-pcsc", "wait-service", "0"], capture_output=True).returncode:
            pcscd("start")
    app.new_challenge(challenge)
    expect_card(pin_tries=0)
    finish_unblock(app)


def scenario_pcscd_back(app):
    """The service stops while the dialog waits and is back before the holder clicks: the
    attempt fails on the lost connection, the tool starts over on the new service."""
    block_card()
    challenge = app.challenge()
    workers = keep_alive_worker(app)
    pcscd("stop")
    try:
        wait_poll_meets_outage(app, workers)
    finally:
        pcscd("start")
    wait_card("present")
    unblock_fails_and_starts_over(app, challenge, "service restarted")
    finish_unblock(app)


# ---- the card leaves the reader

def scenario_card_reinserted(app):
    """Out and back in while the dialog waits: the old connection is gone, the click shows
    47 and the tool starts over on the card that came back."""
    challenge = app.challenge()
    card("reinsert", "1500")
    wait_card("absent")
    wait_card("present")
    unblock_fails_and_starts_over(app, challenge, "card re-inserted")
    finish_unblock(app)


def pulled_during_unblock(app, moment):
    challenge = app.challenge()
    card("remove-on-unblock", moment)
    unblock_with_help_desk(app, challenge)
    # The holder reads message 47 for longer than the service takes to notice the empty
    # reader; only then does the new start-up look for the card.
    code = app.expect_failure(47, before_ok=lambda: wait_card("absent"))
    print("card pulled out %s the unblock command: message 47 with 0x%08x" % (moment, code))
    app.expect_no_card_then_insert()
    app.new_challenge(challenge, "a new challenge after the card came back")
    app.expect_empty_fields()
    app.key(KEY_ESCAPE)
    app.expect_end()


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
    check(app.expect_failure(46) == F_INTERNAL_ERROR, "message 46 without 0x80100001")
    app.expect_end()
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


def main():
    binary, scenarios = group_from_arguments(GROUPS)
    return run_scenarios(scenarios, binary, X11Desktop())


if __name__ == "__main__":
    sys.exit(main())
