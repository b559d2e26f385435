"""Benchmarks of the installed Oskerin on the rig, beside their floors measured in the same run.

    oskerin_bench.py OSKERIN BARE_DIALOG RESULT_FILE [WAIT_SECONDS]

Runs inside tests/support/rig and a private desktop session (bench/run sets both up). Uses
the end-to-end driver (tests/e2e/oskerin_e2e.py) to start the program and read its windows.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import oskerin_e2e as e2e  # noqa: E402
import pyatspi  # noqa: E402

RUNS = 5


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def proc_status(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pcsc_challenge_time():
    reader = os.environ["OSKERIN_RIG_READER0"]
    started = time.monotonic()
    subprocess.run(["rig-pcsc", "transmit", reader, "0084000008"], check=True,
                   stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def stop_oskerin(app):
    """Kills the program and lets pcscd finish with its dead connection: its clean-up resets
    the card, which would otherwise hit the next run's connection."""
    app.stop()
    time.sleep(1.0)


def start_oskerin(binary):
    started = time.monotonic()
    app = e2e.Oskerin(binary)
    app.challenge()
    return app, time.monotonic() - started


def start_bare(binary):
    started = time.monotonic()
    app = e2e.Oskerin(binary)
    e2e.wait_for("the bare dialog", lambda: app.windows(pyatspi.ROLE_DIALOG))
    return app, time.monotonic() - started


def unblock_times(binary):
    """Click to result message, and click to the unblock command reaching the card."""
    app, _ = start_oskerin(binary)
    try:
        time.sleep(1.5)  # the keep-alive thread is between polls
        app.fill("0000 0000 0000 0000", "5678", "5678")
        commands = int(e2e.card_state()["commands"])
        button = app.find(pyatspi.ROLE_PUSH_BUTTON, e2e.UNBLOCK_BUTTON)
        started = time.monotonic()
        app.press(button)
        reached = None
        while reached is None:
            state = e2e.card_state()
            if int(state["commands"]) > commands and not state["last-command"].startswith("00B2"):
                reached = time.monotonic() - started
            commands = int(state["commands"])
            if time.monotonic() - started > 15:
                raise e2e.Failure("the unblock command never reached the card")
        e2e.wait_for("the result message", lambda: app.windows(pyatspi.ROLE_ALERT))
        shown = time.monotonic() - started
        app.expect_message(38)
        # Keep the administrator key usable for the next run.
        e2e.card("set", "admin-tries", "3")
        return shown, reached
    finally:
        stop_oskerin(app)


def main():
    binary, bare, result_file = sys.argv[1:4]
    wait_s = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    server = e2e.start_xvfb()
    rows = []
    try:
        floor_pcsc = median([pcsc_challenge_time() for _ in range(RUNS)])

        starts, bare_starts, hwm, bare_hwm = [], [], [], []
        for _ in range(RUNS):
            app, t = start_oskerin(binary)
            starts.append(t)
            hwm.append(proc_status(app.pid, "VmHWM"))
            stop_oskerin(app)
            app, t = start_bare(bare)
            bare_starts.append(t)
            bare_hwm.append(proc_status(app.pid, "VmHWM"))
            app.stop()

        shown, reached = zip(*[unblock_times(binary) for _ in range(RUNS)])

        # Waiting: both programs idle side by side for the same time.
        app, _ = start_oskerin(binary)
        floor_app, _ = start_bare(bare)
        time.sleep(1)
        cpu0, floor_cpu0 = cpu_seconds(app.pid), cpu_seconds(floor_app.pid)
        time.sleep(wait_s)
        cpu, floor_cpu = cpu_seconds(app.pid) - cpu0, cpu_seconds(floor_app.pid) - floor_cpu0
        peak = max(max(hwm), proc_status(app.pid, "VmHWM"))
        floor_peak = max(max(bare_hwm), proc_status(floor_app.pid, "VmHWM"))
        stop_oskerin(app)
        floor_app.stop()

        floor_start = median(bare_starts) + floor_pcsc
        rows = [
            ("start to challenge shown", median(starts), "s",
             "bare Qt dialog start + PC/SC challenge", floor_start),
            ("unblock click to result message", median(shown), "s",
             "PC/SC challenge round trip", floor_pcsc),
            ("keep-alive stop (click to unblock APDU)", median(reached), "s",
             "PC/SC challenge round trip", floor_pcsc),
            ("peak RSS", peak / 1024.0, "MiB", "bare Qt dialog", floor_peak / 1024.0),
            ("CPU while waiting %d s" % wait_s, cpu, "s", "bare Qt dialog", floor_cpu),
        ]
    finally:
        server.terminate()
        server.wait()

    lines = ["%-42s %10s %-4s %-40s %10s %8s" % ("measure", "oskerin", "", "floor", "floor",
                                                    "ratio")]
    for name, value, unit, floor_name, floor in rows:
        ratio = "%.2f" % (value / floor) if floor > 0 else "n/a"
        lines.append("%-42s %10.3f %-4s %-40s %10.3f %8s" % (name, value, unit, floor_name,
                                                             floor, ratio))
    lines.append("(medians of %d runs; the start times include the accessibility bridge, "
                 "the same for both)" % RUNS)
    table = "\n".join(lines)
    print(table)
    with open(result_file, "w") as out:
        out.write(table + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
