"""Benchmarks of the installed Oskerin on the rig, beside their floor, measured the same way in
the same run.

    oskerin_bench.py OSKERIN BARE_DIALOG TIMELINE_LIB XDRIVER RESULT_DIR RUNS WAIT_SECONDS [CASE]

CASE names the card: "card" (default: the virtual card as it is) or a text that bench/run
uses for a slower one (e.g. "slow card, 400 ms power-up"); the results go to
results.txt, or results-slow.txt for any other case, which measures start-up and the Return
key only (no cold table, no idle CPU).

Runs inside tests/support/rig and a private desktop session (bench/run sets both up). Nothing
here polls the program: a running X driver (bench-xdriver) injects the keys through XTest and
reports each window as it is mapped, and the program's PC/SC calls are timed from inside it by
a preloaded library (libpcsc-timeline.so). Every time is CLOCK_MONOTONIC, so the three
sources line up.

One run of a program (Oskerin or the floor, bare-dialog, alternately):
  start              the process is started ... its dialog is mapped (the challenge is set
                     before the dialog is shown, in both)
  key -> card        the Return key on the unblock button is sent ... the unblock command
                     is handed to PC/SC (and its answer is back)
  key -> box         the same key ... the result message box is mapped
  peak RSS           VmHWM once the box is shown
  overlap limit      (the floor's runs) the larger of its toolkit's start (process start to
                     its first PC/SC call) and its card's side (first PC/SC call to the GET
                     CHALLENGE command: context, readers, power-up, transaction), plus the
                     rest (the challenge's APDU, the dialog mapped): the start-up of the
                     floor's own work with the toolkit and the card overlapped perfectly
and, once, both waiting side by side for the holder (one poll a second): their CPU time.
The Return key is pressed at a random phase of the keep-alive's one-second poll, the same
random delay for the two programs' runs of the same index; runs in which a poll was in
flight between the key and the unblock command (the command waits for it) are reported
apart. A cold table starts each program with the page cache dropped before each start
(root only; otherwise skipped with a note).
Before each start the card is in the same state: the previous program was killed holding the
card in a transaction, pcscd cleaned up after it, and both wait the same settle time.
"""

import os
import queue
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time

from oskerin_testkit import Failure, card, card_state, start_xvfb

READER = os.environ.get("OSKERIN_RIG_READER0", "Virtual PCD 00 00")
READER1 = os.environ.get("OSKERIN_RIG_READER1", "Virtual PCD 00 01")
WRONG_RESPONSE = "0000 0000 0000 0000"  # a wrong response: the card answers 63 Cx
NEW_PIN = "5678"
SETTLE_S = 3.0  # after a kill: pcscd's clean-up and its power-down of the unused card
TIMEOUT_S = 20.0
UNBLOCK_INS = "002C"
POLL_HEADER = "00B20164"
CHALLENGE_HEADER = "00840000"
TYPED_SETTLE_S = 0.5  # after typing, before the random phase: no backlog in the measured path
# The floor polls first one period after its challenge, Oskerin at once: the random phase
# starts no earlier than this after the window is mapped, when both are polling.
POLLING_AFTER_MAP_S = 1.2
SEED = 20261217


def now_ns():
    return time.monotonic_ns()


# ---- the X server and the driver

class XDriver:
    """bench-xdriver: commands in, answers and map events out (read by a thread of ours)."""

    def __init__(self, binary):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.answers = queue.Queue()
        self.maps = []  # (ns, window, pid)
        self.mapped = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        if self.answers.get(timeout=TIMEOUT_S) != "ready":
            raise Failure("bench-xdriver did not start")

    def _read(self):
        for line in self.process.stdout:
            line = line.strip()
            if line.startswith("map "):
                _, ns, window, pid = line.split()
                with self.mapped:
                    self.maps.append((int(ns), int(window), int(pid)))
                    self.mapped.notify_all()
            else:
                self.answers.put(line)
        self.answers.put("error bench-xdriver ended")

    def command(self, line):
        self.process.stdin.write(line + "\n")
        answer = self.answers.get(timeout=TIMEOUT_S)
        if answer.startswith("error"):
            raise Failure("bench-xdriver: %s: %s" % (line, answer))
        return answer

    def key(self, name):
        return int(self.command("key " + name).split()[1])

    def wait_map(self, process, after_ns):
        """The first window of process mapped after after_ns: (ns, window)."""
        deadline = time.monotonic() + TIMEOUT_S
        with self.mapped:
            while True:
                for ns, window, owner in self.maps:
                    if owner == process.pid and ns > after_ns:
                        return ns, window
                if process.poll() is not None:
                    raise Failure("%s ended with status %d: %s" % (
                        process.args[0], process.returncode, process.stderr.read().strip()))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("no window of %s was mapped" % process.args[0])
                self.mapped.wait(min(left, 0.2))

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=TIMEOUT_S)


# ---- one program

def read_timeline(path):
    """[(ns, tid, event, details)] from a timeline file, and {ns: the calling thread's CPU
    time then}."""
    events, cpu = [], {}
    with open(path) as lines:
        for line in lines:
            fields = line.split()
            if len(fields) >= 4:
                events.append((int(fields[0]), int(fields[1]), fields[3], fields[4:]))
                cpu[int(fields[0])] = int(fields[2])
    return events, cpu


def proc_status(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise Failure("no %s for process %d" % (field, pid))


def cpu_seconds(pid):
    """CPU time of all the process's threads, in nanoseconds' resolution (schedstat) rather
    than /proc/PID/stat's clock ticks."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                total += int(stat.read().split()[0])
        except FileNotFoundError:  # a thread that has just ended
            pass
    return total / 1e9


class Program:
    def __init__(self, name, command):
        self.name = name
        self.command = command

    def start(self, timeline_lib=None, timeline=None):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        if timeline_lib:
            env["LD_PRELOAD"] = timeline_lib
            env["BENCH_TIMELINE_FILE"] = timeline
        started = now_ns()
        process = subprocess.Popen(self.command, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        return started, process


def stop(process):
    """Kills the program the same way for both: SIGKILL, holding the card in a transaction."""
    if process.poll() is None:
        process.kill()
    process.wait(timeout=TIMEOUT_S)
    process.stderr.close()


def settle():
    """The same card state before every start: the administrator key's tries back at their
    maximum, and pcscd done with the killed program's connection (it resets the card) and
    with powering the unused card down."""
    card("set", "admin-tries", "3")
    time.sleep(SETTLE_S)


def drop_page_cache():
    """Empties the page cache (root only): True when it was dropped."""
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as control:
            control.write("1\n")
        return True
    except OSError:
        return False


def card_side(events, started, mapped):
    """From one start-up's timeline: (toolkit, card side, rest) in ns, or None: process start
    to the first PC/SC call, first PC/SC call to the GET CHALLENGE command, that command to
    the window mapped."""
    calls = [(ns, details) for ns, _, event, details in events
             if event.startswith("SCard") and details and details[0] == "begin" and ns < mapped]
    challenge = next((ns for ns, details in calls
                      if len(details) > 1 and details[1] == CHALLENGE_HEADER), None)
    if not calls or challenge is None:
        return None
    first = calls[0][0]
    return first - started, challenge - first, mapped - challenge


def overlap_limit(run):
    parts = card_side(run["timeline"][2], run["timeline"][0], run["timeline"][1])
    if parts is None:
        return None
    toolkit, card_ns, rest = parts
    return (max(toolkit, card_ns) + rest) / 1e9


def start_run(program, driver, timeline_lib, workdir, index, cold):
    """Start-up alone (the cold table): start to window mapped, and the floor's limit."""
    timeline = os.path.join(workdir, "%s-cold-%d.timeline" % (program.name, index))
    settle()
    if cold and not drop_page_cache():
        raise Failure("the page cache could not be dropped")
    started, process = program.start(timeline_lib, timeline)
    try:
        mapped, _ = driver.wait_map(process, started)
    finally:
        stop(process)
    events, _ = read_timeline(timeline)
    run = {"start": (mapped - started) / 1e9, "timeline": (started, mapped, events)}
    run["limit"] = overlap_limit(run)
    return run


def one_run(program, driver, timeline_lib, workdir, index, phase_delay):
    timeline = os.path.join(workdir, "%s-%d.timeline" % (program.name, index))
    settle()
    started, process = program.start(timeline_lib, timeline)
    try:
        mapped, window = driver.wait_map(process, started)
        # Type as the holder does, in the template's tab order: the focus starts on the
        # unblock button; Tab Tab reaches the response, Tab Tab after the confirmation
        # brings it back to the unblock button.
        driver.command("focus %d" % window)
        for step in (("key", "Tab"), ("key", "Tab"), ("type", WRONG_RESPONSE), ("key", "Tab"),
                     ("type", NEW_PIN), ("key", "Tab"), ("type", NEW_PIN), ("key", "Tab"),
                     ("key", "Tab")):
            driver.command(" ".join(step))
        driver.command("sync")
        # The program has taken every key, both programs poll; then a random time within
        # one keep-alive period.
        since_map = (now_ns() - mapped) / 1e9
        time.sleep(max(TYPED_SETTLE_S, POLLING_AFTER_MAP_S - since_map) + phase_delay)
        pressed = driver.key("Return")
        box, _ = driver.wait_map(process, pressed)
        peak_kib = proc_status(process.pid, "VmHWM")
        if process.poll() is not None:
            raise Failure("%s ended: %s" % (program.name, process.stderr.read().strip()))
    finally:
        stop(process)
    events, cpu = read_timeline(timeline)
    unblock = [(ns, tid) for ns, tid, event, details in events
               if event == "SCardTransmit" and details[0] == "begin"
               and details[1].startswith(UNBLOCK_INS) and ns > pressed]
    if not unblock:
        raise Failure("%s: the unblock command never reached PC/SC" % program.name)
    if not any(event == "SCardTransmit" and details[:2] == ["begin", "00840000"]
               and ns < mapped for ns, _, event, details in events):
        raise Failure("%s: its window was mapped before it asked the card for a challenge"
                      % program.name)
    sent, sender = unblock[0]
    answered = next(ns for ns, tid, event, details in events
                    if event == "SCardTransmit" and details[0] == "end" and tid == sender
                    and ns > sent)
    box_exec = next((ns for ns, _, event, _ in events if event == "QDialog::exec"
                     and ns > answered), None)
    # The keep-alive's polls: a poll in flight between the key and the command holds the
    # command back; the phase is the time since the last poll began.
    polls, open_polls = [], {}
    for ns, tid, event, details in events:
        if event != "SCardTransmit":
            continue
        if details[0] == "begin" and len(details) > 1 and details[1] == POLL_HEADER:
            open_polls[tid] = ns
        elif details[0] == "end" and tid in open_polls:
            polls.append((open_polls.pop(tid), ns))
    in_flight = any(begin < sent and end > pressed for begin, end in polls)
    before = [begin for begin, _ in polls if begin <= pressed]
    phase = (pressed - before[-1]) / 1e9 if before else None
    tries = card_state()["admin-tries"]
    if tries != "2":
        raise Failure("%s: the card's administrator tries are %s, not 2: the wrong response "
                      "did not reach the card once" % (program.name, tries))
    return {
        "start": (mapped - started) / 1e9,
        "key_card": (sent - pressed) / 1e9,
        "key_card_answer": (answered - pressed) / 1e9,
        "key_box": (box - pressed) / 1e9,
        "rss": peak_kib / 1024.0,
        "timeline": (started, mapped, events),
        "cpu": cpu,
        # The program's own work between the card's answer and the box: wall and CPU.
        "answer_to_box": (box_exec - answered if box_exec else None,
                          cpu[box_exec] - cpu[answered] if box_exec else None),
        "poll_in_flight": in_flight,
        "phase": phase,
    }


def idle_cpu(programs, driver, wait_s):
    """CPU time of both programs waiting side by side for wait_s, without the preloaded
    library. Each holds its card in a transaction, so the floor takes the second card (the
    same kind of card in the second slot of the same reader)."""
    running = []
    try:
        for program in programs:
            settle()
            started, process = program.start()
            driver.wait_map(process, started)
            running.append(process)
        time.sleep(2.0)
        before = [cpu_seconds(p.pid) for p in running]
        time.sleep(wait_s)
        return [cpu_seconds(p.pid) - b for p, b in zip(running, before)]
    finally:
        for process in running:
            stop(process)


# ---- figures

def summary(values):
    return statistics.median(values), min(values), max(values)


def phases(run):
    """Where the start-up time goes, from one run: [(name, wall ns, CPU ns of the thread that
    ran it, or None)]. The toolkit's part runs on the main thread; the card's side on
    whichever thread made its calls (Oskerin: a worker, overlapping the toolkit's part; the
    floor: its main thread, after it). The keep-alive's polls are left out."""
    started, mapped, events = run["timeline"]
    cpu = run["cpu"]
    main_tid = events[0][1]  # "loaded" comes from the main thread, before any other starts
    first = {}
    for ns, tid, event, details in events:
        if tid == main_tid:
            first.setdefault((event, details[0] if details else ""), ns)
    loaded = first[("loaded", "")]
    qt_begin = first.get(("QApplication", "begin"), loaded)
    qt_end = first.get(("QApplication", "end"), qt_begin)
    exec_ns = first.get(("QDialog::exec", ""), mapped)
    calls = [(ns, tid, event, details) for ns, tid, event, details in events
             if event.startswith("SCard") and details and ns < exec_ns
             and not (len(details) > 1 and details[1] == POLL_HEADER)]
    begins = [c for c in calls if c[3][0] == "begin"]
    pcsc_begin = begins[0] if begins else (qt_end, main_tid, "", [])
    transaction = next((c for c in calls if c[2] == "SCardBeginTransaction"
                        and c[3][0] == "end"), pcsc_begin)
    challenge = next((c for c in begins if len(c[3]) > 1 and c[3][1] == CHALLENGE_HEADER),
                     transaction)
    challenge_end = next((c for c in calls if c[2] == "SCardTransmit" and c[3][0] == "end"
                          and c[0] > challenge[0] and c[1] == challenge[1]), challenge)

    def span(name, a, b, tid):
        own = None
        if tid == main_tid and a[0] in cpu and b[0] in cpu:
            own = cpu[b[0]] - cpu[a[0]]
        elif tid != main_tid and b[0] in cpu and a[0] in cpu and a[1] == b[1]:
            own = cpu[b[0]] - cpu[a[0]]
        return (name, b[0] - a[0], own)
    m = lambda ns: (ns, main_tid)  # noqa: E731
    return [
        ("process start to libraries loaded", loaded - started,
         cpu[loaded] if loaded in cpu else None),
        # Oskerin: its Qt front end and the toolkit's libraries loaded as a module, after the
        # card's worker has started; the floor links them, so this is its main alone.
        span("libraries loaded to QApplication", m(loaded), m(qt_begin), main_tid),
        span("QApplication constructor", m(qt_begin), m(qt_end), main_tid),
        span("QApplication to the challenge's command", m(qt_end), m(challenge[0]), main_tid),
        span("card: first PC/SC call to transaction begun", (pcsc_begin[0], pcsc_begin[1]),
             (transaction[0], transaction[1]), pcsc_begin[1]),
        span("the challenge's command (APDU)", (challenge[0], challenge[1]),
             (challenge_end[0], challenge_end[1]), challenge[1]),
        span("challenge answered to QDialog::exec", m(challenge_end[0]), m(exec_ns), main_tid),
        ("QDialog::exec to window mapped", mapped - exec_ns, None),
    ]


def draw_timeline(path, runs):
    """One start-up of each program as a picture: calls on the main thread as bars, the other
    marks as lines, all from the process start."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(len(runs), 1, figsize=(12, 2.2 * len(runs) + 0.6), sharex=True)
    colours = {"SCardEstablishContext": "tab:blue", "SCardListReaders": "tab:cyan",
               "SCardGetStatusChange": "tab:olive", "SCardConnect": "tab:red",
               "SCardStatus": "tab:pink", "SCardBeginTransaction": "tab:orange",
               "SCardTransmit": "tab:green", "SCardReconnect": "tab:brown",
               "SCardEndTransaction": "tab:gray", "SCardDisconnect": "tab:gray",
               "SCardReleaseContext": "tab:gray"}
    longest = max((mapped - started) / 1e6 for _, (started, mapped, _) in runs)
    for ax, (label, (started, mapped, events)) in zip(axes, runs):
        ms = lambda ns: (ns - started) / 1e6  # noqa: E731
        main_tid = events[0][1]
        open_calls = {}
        seen = set()
        for ns, tid, event, details in events:
            if ns > mapped:
                break
            if event.startswith("SCard") and details:
                if details[0] == "begin":
                    open_calls[(tid, event)] = ns
                elif (tid, event) in open_calls:
                    begin = open_calls.pop((tid, event))
                    width = max(ms(ns) - ms(begin), 0.3)
                    # The main thread's calls above, the other threads' (the start-up's
                    # worker, the keep-alive) below.
                    lane = (0.6, 0.8) if tid == main_tid else (0.05, 0.4)
                    ax.broken_barh([(ms(begin), width)], lane,
                                   color=colours.get(event, "black"),
                                   label=None if event in seen else event)
                    seen.add(event)
        marks = [("process started", started)]
        for ns, _, event, details in events:
            if event in ("loaded", "QApplication", "QDialog::exec", "listen",
                         "QIcon(file)") and ns <= mapped and details[:1] != ["end"]:
                marks.append((event, ns))
        marks.append(("window mapped", mapped))
        for i, (name, ns) in enumerate(marks):
            ax.axvline(ms(ns), color="black", linewidth=0.8)
            ax.text(ms(ns), 1.5 + 0.3 * (i % 4), " " + name, fontsize=7, va="bottom")
        ax.set_xlim(-5, longest * 1.15)
        ax.set_ylim(0, 2.8)
        ax.set_yticks([0.25, 1.0])
        ax.set_yticklabels(["other threads", label])
        ax.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=7)
    axes[-1].set_xlabel("ms from process start (marks: where a call begins)")
    fig.suptitle("One start-up: process start to dialog mapped (PC/SC calls as bars)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def cell(values, scale):
    values = [v * scale for v in values if v is not None]
    if not values:
        return "%26s" % "-"
    return "%26s" % ("%.2f (%.2f-%.2f) n=%d" % (statistics.median(values), min(values),
                                                max(values), len(values)))


def ratio(a, b):
    return "%.2f" % (a / b) if a is not None and b else "n/a"


def main():
    (binary, bare, timeline_lib, xdriver, result_dir, runs, wait_s) = sys.argv[1:8]
    case = sys.argv[8] if len(sys.argv) > 8 else "card"
    full = case == "card"
    runs, wait_s = int(runs), int(wait_s)
    os.makedirs(result_dir, exist_ok=True)
    oskerin = Program("oskerin", [binary])
    floor = Program("floor", [bare, READER])
    load_before = os.getloadavg()
    server = start_xvfb()
    driver = None
    cold = {"oskerin": [], "floor": []}
    cold_note = None
    rng = random.Random(SEED)
    try:
        driver = XDriver(xdriver)
        results = {"oskerin": [], "floor": []}
        # The timelines of every run stay there for a closer look.
        workdir = os.path.join(result_dir, "timelines" if full else "timelines-slow")
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(workdir)
        # A first start of each, not counted: the files they read come into the page cache
        # for both alike.
        for program in (oskerin, floor):
            one_run(program, driver, timeline_lib, workdir, 0, 0.0)
        for index in range(1, runs + 1):
            delay = rng.random()  # the same phase delay for both programs' run
            for program in (oskerin, floor):
                results[program.name].append(
                    one_run(program, driver, timeline_lib, workdir, index, delay))
        if full:
            if drop_page_cache():
                for index in range(1, runs + 1):
                    for program in (oskerin, floor):
                        cold[program.name].append(
                            start_run(program, driver, timeline_lib, workdir, index, True))
            else:
                cold_note = ("no cold table: the page cache can be dropped by root only "
                             "(/proc/sys/vm/drop_caches)")
            second_floor = Program("floor", [bare, READER1])
            cpu, floor_cpu = idle_cpu((oskerin, second_floor), driver, wait_s)
    finally:
        if driver:
            driver.stop()
        server.terminate()
        server.wait()
    load_after = os.getloadavg()
    for run in results["floor"]:
        run["limit"] = overlap_limit(run)

    lines = ["Oskerin against its floor (bare-dialog: the same dialog, texts, fonts, PC/SC "
             "calls and box, nothing else) and the floor's overlap limit; %s" % case,
             "%d runs each, alternating; load average %.2f before, %.2f after; %s" % (
                 runs, load_before[0], load_after[0], time.strftime("%Y-%m-%d %H:%M")),
             "",
             "%-42s %-4s %26s %26s %26s %6s %6s" % (
                 "measure", "", "oskerin median (min-max)", "floor median (min-max)",
                 "overlap limit (floor's)", "/floor", "/limit")]

    def row(name, unit, mine, base, limit=None, scale=1000):
        m = median_or_none([v * scale for v in mine if v is not None])
        b = median_or_none([v * scale for v in base if v is not None])
        li = median_or_none([v * scale for v in limit if v is not None]) if limit else None
        lines.append("%-42s %-4s %s %s %s %6s %6s" % (
            name, unit, cell(mine, scale), cell(base, scale),
            cell(limit, scale) if limit else "%26s" % "-", ratio(m, b), ratio(m, li)))

    mine, base = results["oskerin"], results["floor"]
    row("start to challenge shown (window mapped)", "ms", [r["start"] for r in mine],
        [r["start"] for r in base], [r["limit"] for r in base])
    for key, name in (("key_card", "Return to unblock command sent to PC/SC"),
                      ("key_card_answer", "Return to unblock command answered"),
                      ("key_box", "Return to result box mapped")):
        row(name, "ms", [r[key] for r in mine], [r[key] for r in base])
        row("  the same, no poll in flight", "ms",
            [r[key] for r in mine if not r["poll_in_flight"]],
            [r[key] for r in base if not r["poll_in_flight"]])
        row("  the same, a poll in flight", "ms",
            [r[key] for r in mine if r["poll_in_flight"]],
            [r[key] for r in base if r["poll_in_flight"]])
    row("peak RSS (VmHWM, box shown)", "MiB", [r["rss"] for r in mine],
        [r["rss"] for r in base], scale=1)
    if full:
        percent = 100.0 * cpu / wait_s
        floor_percent = 100.0 * floor_cpu / wait_s
        lines.append("%-42s %-4s %26s %26s %26s %6s" % (
            "CPU while waiting %d s (one poll a second)" % wait_s, "%", "%.3f" % percent,
            "%.3f" % floor_percent, "-", ratio(percent, floor_percent)))
    lines.append("Return pressed %.1f s after typing (%.1f s after the window at the least) "
                 "plus a random 0-1 s (the same for both programs' run of one index); phase "
                 "since the last poll began (ms): oskerin %s; floor %s" % (
                     TYPED_SETTLE_S, POLLING_AFTER_MAP_S, " ".join(
                     "%.0f" % (r["phase"] * 1000) if r["phase"] is not None else "-"
                     for r in mine), " ".join(
                     "%.0f" % (r["phase"] * 1000) if r["phase"] is not None else "-"
                     for r in base)))

    if full:
        lines += ["", "Cold: the page cache dropped before each start (start to challenge "
                  "shown, ms)"]
        if cold_note:
            lines.append(cold_note)
        else:
            lines.append("%-42s %-4s %26s %26s %26s %6s %6s" % (
                "measure", "", "oskerin median (min-max)", "floor median (min-max)",
                "overlap limit (floor's)", "/floor", "/limit"))
            row("start to challenge shown, cold", "ms", [r["start"] for r in cold["oskerin"]],
                [r["start"] for r in cold["floor"]], [r["limit"] for r in cold["floor"]])

    lines += ["", "Where the start-up goes (medians, ms; CPU: the thread's own time, "
              "which load does not inflate; the card's side overlaps the toolkit's in Oskerin)",
              "%-48s %10s %10s %10s %10s" % ("phase", "oskerin", "floor", "CPU osk.",
                                             "CPU floor")]
    mine_phases = [phases(r) for r in mine]
    base_phases = [phases(r) for r in base]

    def median_of(table, i, column):
        values = [p[i][column] for p in table if p[i][column] is not None]
        return "%10.2f" % (statistics.median(values) / 1e6) if values else "%10s" % "-"
    for i, (name, _, _) in enumerate(mine_phases[0]):
        lines.append("%-48s %s %s %s %s" % (
            name, median_of(mine_phases, i, 1), median_of(base_phases, i, 1),
            median_of(mine_phases, i, 2), median_of(base_phases, i, 2)))
    limits = [card_side(r["timeline"][2], r["timeline"][0], r["timeline"][1]) for r in base]
    limits = [x for x in limits if x]
    if limits:
        lines.append("floor's overlap limit, its parts (medians, ms): toolkit %.2f, card's "
                     "side %.2f, challenge to window mapped %.2f" % tuple(
                         statistics.median(x[k] for x in limits) / 1e6 for k in range(3)))

    lines += ["", "After the Return key (medians, ms)",
              "%-48s %10s %10s %10s %10s" % ("phase", "oskerin", "floor", "CPU osk.",
                                             "CPU floor")]

    def answer_to_box(name, column):
        values = [r["answer_to_box"][column] for r in results[name]
                  if r["answer_to_box"][column] is not None]
        return "%10.2f" % (statistics.median(values) / 1e6) if values else "%10s" % "-"
    lines.append("%-48s %s %s %s %s" % (
        "card's answer to the box's QDialog::exec", answer_to_box("oskerin", 0),
        answer_to_box("floor", 0), answer_to_box("oskerin", 1), answer_to_box("floor", 1)))

    _, first_mapped, first_events = mine[0]["timeline"]
    main_tid = first_events[0][1]
    pcsc_calls = [("" if tid == main_tid else "worker:") + event +
                  (" " + details[1] if event == "SCardTransmit" else "")
                  for ns, tid, event, details in first_events
                  if event.startswith("SCard") and details[0] == "begin" and ns < first_mapped
                  and not (len(details) > 1 and details[1] == POLL_HEADER)]
    lines += ["", "Oskerin's PC/SC calls before its window is mapped (worker: on another "
              "thread than the main one): " + ", ".join(pcsc_calls)]

    lines += ["", "Each run (ms): start, Return to card, Return to box (* a poll in flight)"]
    for name in ("oskerin", "floor"):
        lines.append("%-8s %s" % (name, "  ".join(
            "%.0f/%.2f/%.0f%s" % (r["start"] * 1000, r["key_card"] * 1000, r["key_box"] * 1000,
                                  "*" if r["poll_in_flight"] else "")
            for r in results[name])))
    if full and not cold_note:
        for name in ("oskerin", "floor"):
            lines.append("%-8s cold starts: %s" % (name, " ".join(
                "%.0f" % (r["start"] * 1000) for r in cold[name])))

    table = "\n".join(lines)
    print(table)
    with open(os.path.join(result_dir, "results.txt" if full else "results-slow.txt"),
              "w") as out:
        out.write(table + "\n")

    def median_run(name):
        ordered = sorted(results[name], key=lambda r: r["start"])
        return ordered[len(ordered) // 2]["timeline"]
    try:
        draw_timeline(os.path.join(result_dir, "timeline.png" if full else "timeline-slow.png"),
                      [("oskerin", median_run("oskerin")), ("floor", median_run("floor"))])
    except ImportError as e:
        print("no timeline picture (%s)" % e, file=sys.stderr)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print("bench: %s" % e, file=sys.stderr)
        sys.exit(1)
