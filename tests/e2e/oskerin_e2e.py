"""End-to-end scenarios: the installed Oskerin in a real X window, on the rig's virtual card,
driven and read from outside (tests/support/oskerin_dialog.py). What happened on the card is
read from the virtual card's control socket.

    oskerin_e2e.py OSKERIN GROUP     (run by ./session inside tests/support/rig)
"""

import json
import os
import signal
import subprocess
import sys
import time

import pyatspi

from oskerin_dialog import (
    CLEAR_BUTTON, CONFIRM_FIELD, KEY_RETURN, MESSAGES, NEW_PIN_FIELD, RESPONSE_FIELD,
    UNBLOCK_BUTTON, Oskerin, X11Desktop, group_from_arguments, oskerin_processes, run_scenarios,
    screenshot)
from oskerin_testkit import card, card_challenge, card_state, check, helpdesk_response, wait_for


# ---- scenarios; each starts the program afresh on the group's card

def scenario_success(app):
    challenge = app.challenge()
    check(challenge == card_challenge(), "shown %s, card issued %s" % (challenge, card_challenge()))
    check(card_state()["pin-tries"] == "0", "the card should come blocked")
    response = helpdesk_response(challenge)
    # The response typed in lower case: the field shows it in upper case.
    app.fill(response.lower(), "5678", "5678")
    check(app.field(RESPONSE_FIELD).queryText().getText(0, -1) == response,
          "the response field does not show the response in upper case")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(10)
    check(app.wait_end() == 0, "oskerin ended with a failure status")
    state = card_state()
    check(state["pin"] == "5678", "the card's PIN is %s" % state["pin"])
    check(state["pin-tries"] == state["pin-max-tries"], "PIN counter not reset: %s" % state)


def expect_card_refusal(app, number):
    """Message `number` for an attempt the card refused; then the dialog shows a challenge
    with its fields emptied, and the card's PIN stays blocked. Gives that challenge."""
    app.expect_message(number)
    shown = app.challenge()
    app.expect_empty_fields()
    check(card_state()["pin-tries"] == "0", "the PIN must stay blocked")
    return shown


def scenario_wrong_response(app):
    for attempt in range(3):
        before = app.challenge()
        app.unblock("0000 0000 0000 0000", "5678")
        after = expect_card_refusal(app, 38)
        check(after != before, "the challenge did not change after a wrong response")
        check(after == card_challenge(), "shown %s, card issued %s" % (after, card_challenge()))
    state = card_state()
    check(state["admin-tries"] == "0", "administrator key should be blocked: %s" % state)
    # Even the right response is refused now.
    app.unblock(helpdesk_response(app.challenge()), "5678")
    expect_card_refusal(app, 39)
    app.escape()


def scenario_input_checks(app):
    """Refused input: a warning, the focus on the field concerned, nothing sent to the card."""
    challenge = app.challenge()
    # An empty form: Enter runs the default button.
    app.type_into(RESPONSE_FIELD, "")
    app.key(KEY_RETURN)
    app.expect_message(34)
    app.expect_focus(RESPONSE_FIELD)

    app.type_into(RESPONSE_FIELD, "0123")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(34)
    app.expect_focus(NEW_PIN_FIELD)

    app.type_into(NEW_PIN_FIELD, "1234")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(34)
    app.expect_focus(CONFIRM_FIELD)

    # Malformed response with different PINs: 35 only.
    app.type_into(CONFIRM_FIELD, "12345")
    app.press_button(UNBLOCK_BUTTON)
    app.expect_message(35)
    app.expect_focus(RESPONSE_FIELD)

    app.escape()
    # Keep-alive polls are the only commands the card saw beyond the challenge.
    state = card_state()
    check(state["challenge"] == challenge.replace(" ", ""), "a new challenge was fetched")
    check(state["pin-tries"] == "0" and state["admin-tries"] == state["admin-max-tries"],
          "the input checks touched the card's counters: %s" % state)


def scenario_pins_differ(app):
    challenge = app.challenge()
    app.unblock(helpdesk_response(challenge), "1234", "12345")
    app.expect_message(36)
    app.expect_focus(NEW_PIN_FIELD)
    check(app.challenge() == challenge, "the challenge changed after refused input")
    texts = app.field_texts()
    check(texts[RESPONSE_FIELD][0] == helpdesk_response(challenge) and
          texts[NEW_PIN_FIELD][1] == 4 and texts[CONFIRM_FIELD][1] == 5,
          "the fields lost their texts: %r" % texts)
    # A PIN field tells how many characters it holds (a braille display shows them), not which.
    check(texts[NEW_PIN_FIELD][0] == "*" * 4 and texts[CONFIRM_FIELD][0] == "*" * 5,
          "a PIN field gives away its text: %r" % texts)
    app.escape()


def scenario_pin_refused(app):
    challenge = app.challenge()
    app.unblock(helpdesk_response(challenge), "12")  # too short for the card
    check(expect_card_refusal(app, 37) != challenge,
          "no new challenge after the card refused the PIN")
    app.escape()


def scenario_clear(app):
    challenge = app.challenge()
    app.fill("0123", "1111", "2222")
    app.press_button(CLEAR_BUTTON)
    app.new_challenge(challenge)
    check(app.challenge() == card_challenge(), "shown challenge is not the card's last")
    app.expect_empty_fields()
    app.escape()


def scenario_second_start(app):
    app.challenge()
    second = Oskerin(app.binary, app.desktop)
    check(second.wait_end() == 0, "the second start did not end by itself")
    check(app.process.poll() is None, "the first instance ended")
    wait_for("the first dialog active", lambda: app.dialog().getState().contains(
        pyatspi.STATE_ACTIVE))
    app.escape()


def scenario_signal_during_startup(app):
    """A signal while the card's side of the start-up runs (before the dialog exists): the
    program ends, pcscd lets its card go, and the next start shows the challenge."""
    time.sleep(0.05)
    app.process.send_signal(signal.SIGTERM)
    check(app.wait_end() == -signal.SIGTERM, "oskerin did not end on SIGTERM")
    again = Oskerin(app.binary, app.desktop)
    try:
        check(again.challenge() == card_challenge(), "shown challenge is not the card's")
        again.escape()
    except Exception:
        # What the restarted program shows instead, seen before it is stopped: a message box,
        # nothing yet, or nothing at all because it ended (as a second instance would).
        state = ("running" if again.process.poll() is None
                 else "ended with status %r" % again.process.returncode)
        box = again.message()[0] if again.windows(pyatspi.ROLE_ALERT) else None
        print("the restarted oskerin: %s; its message box: %r; oskerin processes: %r" % (
            state, box, oskerin_processes()))
        screenshot("signal_during_startup-restarted")
        print("its stderr:\n%s" % again.errors.text()[-4000:])
        raise
    finally:
        again.stop()


def scenario_second_start_during_startup(app):
    """A second start while the first one's start-up shows message 30: the second brings
    that box to the front and ends by itself, without a message of its own."""
    body, _ = app.message()
    check(body == MESSAGES[30], "expected message 30, shown %r" % body)
    second = Oskerin(app.binary, app.desktop)
    try:
        check(second.wait_end() == 0, "the second start did not end by itself")
    finally:
        second.stop()
    check(app.process.poll() is None, "the first instance ended")
    app.expect_message(30, buttons=("Retry", "Cancel"), press="Cancel")
    check(app.wait_end() == 0, "oskerin did not end after Cancel")


def scenario_no_reader(app):
    app.expect_message(30, buttons=("Retry", "Cancel"), press="Retry")
    app.expect_message(30, buttons=("Retry", "Cancel"), press="Cancel")
    check(app.wait_end() == 0, "oskerin did not end after Cancel")


def scenario_no_card(app):
    app.expect_no_card_then_insert()
    challenge = app.challenge()
    check(challenge == card_challenge(), "shown challenge is not the card's")
    app.escape()


def scenario_unregistered(app):
    app.expect_message(32, buttons=("Retry", "Cancel"), press="Cancel")
    check(app.wait_end() == 0, "oskerin did not end after Cancel")


def scenario_module_missing(app):
    app.expect_message(33)
    check(app.wait_end() == 0, "oskerin did not end after message 33")


def scenario_card_removed(app):
    challenge = app.challenge()
    # The keep-alive thread (the program's one unnamed thread besides the main thread) ends
    # at its first poll after the card has gone; the button is pressed after that.
    keep_alive = app.unnamed_threads()
    check(keep_alive, "no keep-alive thread among the program's threads")
    card("remove")
    wait_for("the keep-alive thread to end", lambda: not keep_alive <= app.unnamed_threads())
    app.unblock(helpdesk_response(challenge), "5678")
    app.expect_failure(47)
    app.expect_no_card_then_insert()
    app.new_challenge(challenge, "a new challenge after the card came back")
    check(card_state()["pin-tries"] == "0", "the PIN must stay blocked")
    app.escape()


def scenario_diagnose_beside(app):
    """oskerin-diagnose while the dialog waits: it finds the running instance's lock, says so
    and stops before every step that talks to the card; the dialog's challenge still unblocks
    the card."""
    challenge = app.challenge()
    done = subprocess.run([os.environ["OSKERIN_DIAGNOSE"], "--json"], capture_output=True,
                          text=True, timeout=30)
    check(done.returncode == 1, "oskerin-diagnose ended with %d: %s" % (done.returncode,
                                                                        done.stderr))
    steps = {step["step"]: step for step in json.loads(done.stdout)["steps"]}
    free = steps["card-free"]
    check(free["result"] == "stopped" and "instance lock" in free["detail"] and
          str(app.pid) in free["detail"], "card-free: %s" % free)
    for name in ("card-connect", "card-name", "transaction", "card-module-context"):
        check(steps[name]["result"] == "stopped", "%s: %s" % (name, steps[name]))
    for name in ("pcsc-service", "readers", "card", "card-state", "card-type",
                 "card-module-file", "card-module-load"):
        check(steps[name]["result"] == "ok", "%s: %s" % (name, steps[name]))
    check(app.challenge() == challenge, "the challenge changed under the diagnosis")
    app.unblock(helpdesk_response(challenge), "5678")
    app.expect_message(10)
    check(app.wait_end() == 0, "oskerin ended with a failure status")
    check(card_state()["pin"] == "5678", "the card was not unblocked")


def rss_and_fds(pid):
    with open("/proc/%d/status" % pid) as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    return rss, len(os.listdir("/proc/%d/fd" % pid))


def scenario_cycles(app):
    """Many wrong unblocks and clears (OSKERIN_E2E_CYCLES, default 200): after a warm-up,
    memory and descriptors must stay flat."""
    cycles = int(os.environ.get("OSKERIN_E2E_CYCLES", "200"))
    warm_up = 20
    check(cycles > 2 * warm_up, "too few cycles to judge: %d" % cycles)
    app.challenge()
    start = rss_and_fds(app.pid)  # the dialog up, before the first cycle
    samples = []  # (cycle, RSS kB, fds) from the end of the warm-up on, every 20 cycles
    for i in range(cycles):
        if i % 2 == 0:
            app.unblock("0000 0000 0000 0000", "5678")
            app.expect_message(38)
            card("set", "admin-tries", "3")  # keep the administrator key usable
        else:
            before = app.challenge()
            app.press_button(CLEAR_BUTTON)
            app.new_challenge(before)
        if (i >= warm_up and (i - warm_up) % 20 == 0) or i == cycles - 1:
            samples.append((i + 1,) + rss_and_fds(app.pid))
    (_, rss0, fds0), (_, rss1, fds1) = samples[0], samples[-1]
    _, rss_mid, _ = samples[len(samples) // 2]
    print("soak: %d cycles; RSS kB at start %d, after warm-up %d, at end %d; "
          "fds at start %d, after warm-up %d, at end %d"
          % (cycles, start[0], rss0, rss1, start[1], fds0, fds1))
    print("soak: RSS kB every 20 cycles: %s" % " ".join(str(rss) for _, rss, _ in samples))
    grown = [(n, fds) for n, _, fds in samples if fds != fds0]
    check(not grown, "file descriptors changed from %d: %r" % (fds0, grown))
    check(rss1 - rss0 < 2048, "RSS grew by %d kB from cycle %d" % (rss1 - rss0, warm_up))
    check(rss1 - rss_mid < 1024, "RSS grew by %d kB over the second half" % (rss1 - rss_mid))
    app.escape()


GROUPS = {
    "success": [scenario_success],
    "wrong-response": [scenario_wrong_response],
    "dialog": [scenario_input_checks, scenario_pins_differ, scenario_pin_refused,
               scenario_clear, scenario_second_start, scenario_signal_during_startup],
    "no-reader": [scenario_no_reader, scenario_second_start_during_startup],
    "no-card": [scenario_no_card],
    "unregistered": [scenario_unregistered],
    "module-missing": [scenario_module_missing],
    "module-missing-unregistered": [scenario_module_missing],
    "card-removed": [scenario_card_removed],
    "cycles": [scenario_cycles],
    "diagnose": [scenario_diagnose_beside],
}


def main():
    binary, scenarios = group_from_arguments(GROUPS)
    return run_scenarios(scenarios, binary, X11Desktop())


if __name__ == "__main__":
    sys.exit(main())
