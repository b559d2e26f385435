"""Benchmarks of the installed Oskerin on the rig, beside their floor, measured the same way in
the same run.

    oskerin_bench.py OSKERIN BARE_DIALOG TIMELINE_LIB XDRIVER RESULT_DIR RUNS WAIT_SECONDS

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
and, once, both waiting side by side for the holder (one poll a second): their CPU time.
Before each start the card is in the same state: the previous program was killed holding the
card in a transaction, pcscd cleaned up after it, and both wait the same settle time.
"""

import os
import queue
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from oskerin_testkit import Failure, card, card_state, start_xvfb  # noqa: E402

READER = os.environ.get("OSKERIN_RIG_READER0", "Virtual PCD 00 00")
READER1 = os.environ.get("OSKERIN_RIG_READER1", "Virtual PCD 00 01")
WRONG_RESPONSE = "0000 0000 0000 0000"  # a wrong response: the card answers 63 Cx
NEW_PIN = "5678"
SETTLE_S = 3.0  # after a kill: pcscd's clean-up and its power-down of the unused card
TIMEOUT_S = 20.0
UNBLOCK_INS = "002C"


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


def one_run(program, driver, timeline_lib, workdir, index):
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
        time.sleep(0.5)  # the program has taken every key; no backlog in the measured path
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
    """Where the start-up time goes, from one run: [(name, wall ns, main thread CPU ns or
    None)]. Only the main thread's marks count (the keep-alive thread polls on its own)."""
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
    pcsc = [ns for ns, tid, event, _ in events
            if tid == main_tid and event.startswith("SCard") and ns < exec_ns]
    pcsc_begin = min(pcsc) if pcsc else qt_end
    pcsc_end = max(pcsc) if pcsc else qt_end
    marks = [("process start to libraries loaded", started, loaded),
             ("libraries loaded to QApplication", loaded, qt_begin),
             ("QApplication constructor", qt_begin, qt_end),
             ("QApplication to first PC/SC call", qt_end, pcsc_begin),
             ("first to last PC/SC call before exec", pcsc_begin, pcsc_end),
             ("last PC/SC call to QDialog::exec", pcsc_end, exec_ns),
             ("QDialog::exec to window mapped", exec_ns, mapped)]
    return [(name, b - a, cpu[b] - cpu[a] if a in cpu and b in cpu else
             (cpu[b] if a == started and b in cpu else None))
            for name, a, b in marks]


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
                    # The main thread's calls above, the keep-alive thread's below.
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
        ax.set_yticklabels(["keep-alive", label])
        ax.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=7)
    axes[-1].set_xlabel("ms from process start (marks: where a call begins)")
    fig.suptitle("One start-up: process start to dialog mapped (PC/SC calls as bars)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    (binary, bare, timeline_lib, xdriver, result_dir, runs, wait_s) = sys.argv[1:8]
    runs, wait_s = int(runs), int(wait_s)
    os.makedirs(result_dir, exist_ok=True)
    oskerin = Program("oskerin", [binary])
    floor = Program("floor", [bare, READER])
    load_before = os.getloadavg()
    server = start_xvfb()
    driver = None
    try:
        driver = XDriver(xdriver)
        results = {"oskerin": [], "floor": []}
        # The timelines of every run stay there for a closer look.
        workdir = os.path.join(result_dir, "timelines")
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(workdir)
        # A first start of each, not counted: the files they read come into the page cache
        # for both alike.
        for program in (oskerin, floor):
            one_run(program, driver, timeline_lib, workdir, 0)
        for index in range(1, runs + 1):
            for program in (oskerin, floor):
                results[program.name].append(
                    one_run(program, driver, timeline_lib, workdir, index))
        second_floor = Program("floor", [bare, READER1])
        cpu, floor_cpu = idle_cpu((oskerin, second_floor), driver, wait_s)
    finally:
        if driver:
            driver.stop()
        server.terminate()
        server.wait()
    load_after = os.getloadavg()

    rows = []
    for key, name, unit, scale in (
            ("start", "start to challenge shown (window mapped)", "ms", 1000),
            ("key_card", "Return to unblock command sent to PC/SC", "ms", 1000),
            ("key_card_answer", "Return to unblock command answered", "ms", 1000),
            ("key_box", "Return to result box mapped", "ms", 1000),
            ("rss", "peak RSS (VmHWM, box shown)", "MiB", 1)):
        mine = summary([r[key] * scale for r in results["oskerin"]])
        base = summary([r[key] * scale for r in results["floor"]])
        rows.append((name, unit, mine, base))
    lines = ["Oskerin against its floor (bare-dialog: the same dialog, texts, fonts, PC/SC "
             "calls and box, nothing else)",
             "%d runs each, alternating; load average %.2f before, %.2f after; %s" % (
                 runs, load_before[0], load_after[0], time.strftime("%Y-%m-%d %H:%M")),
             "",
             "%-42s %-4s %26s %26s %7s" % ("measure", "", "oskerin median (min-max)",
                                           "floor median (min-max)", "ratio")]
    for name, unit, mine, base in rows:
        ratio = "%.2f" % (mine[0] / base[0]) if base[0] > 0 else "n/a"
        lines.append("%-42s %-4s %26s %26s %7s" % (
            name, unit, "%.2f (%.2f-%.2f)" % mine, "%.2f (%.2f-%.2f)" % base, ratio))
    percent = 100.0 * cpu / wait_s
    floor_percent = 100.0 * floor_cpu / wait_s
    lines.append("%-42s %-4s %26s %26s %7s" % (
        "CPU while waiting %d s (one poll a second)" % wait_s, "%", "%.3f" % percent,
        "%.3f" % floor_percent,
        "%.2f" % (percent / floor_percent) if floor_percent > 0 else "n/a"))

    lines += ["", "Where the start-up goes (medians, ms; CPU: the main thread's own time, "
              "which load does not inflate)",
              "%-42s %10s %10s %10s %10s" % ("phase", "oskerin", "floor", "CPU osk.",
                                             "CPU floor")]
    mine_phases = [phases(r) for r in results["oskerin"]]
    base_phases = [phases(r) for r in results["floor"]]

    def median_of(table, i, column):
        values = [p[i][column] for p in table if p[i][column] is not None]
        return "%10.2f" % (statistics.median(values) / 1e6) if values else "%10s" % "-"
    for i, (name, _, _) in enumerate(mine_phases[0]):
        lines.append("%-42s %s %s %s %s" % (
            name, median_of(mine_phases, i, 1), median_of(base_phases, i, 1),
            median_of(mine_phases, i, 2), median_of(base_phases, i, 2)))

    lines += ["", "After the Return key (medians, ms)",
              "%-42s %10s %10s %10s %10s" % ("phase", "oskerin", "floor", "CPU osk.",
                                             "CPU floor")]

    def answer_to_box(name, column):
        values = [r["answer_to_box"][column] for r in results[name]
                  if r["answer_to_box"][column] is not None]
        return "%10.2f" % (statistics.median(values) / 1e6) if values else "%10s" % "-"
    lines.append("%-42s %s %s %s %s" % (
        "card's answer to the box's QDialog::exec", answer_to_box("oskerin", 0),
        answer_to_box("floor", 0), answer_to_box("oskerin", 1), answer_to_box("floor", 1)))

    _, first_mapped, first_events = results["oskerin"][0]["timeline"]
    pcsc_calls = [event + (" " + details[1] if event == "SCardTransmit" else "")
                  for ns, tid, event, details in first_events
                  if tid == first_events[0][1] and event.startswith("SCard")
                  and details[0] == "begin" and ns < first_mapped]
    lines += ["", "Oskerin's PC/SC calls on its main thread before its window is mapped: " +
              ", ".join(pcsc_calls)]

    lines += ["", "Each run (ms): start, Return to card, Return to box"]
    for name in ("oskerin", "floor"):
        lines.append("%-8s %s" % (name, "  ".join(
            "%.0f/%.2f/%.0f" % (r["start"] * 1000, r["key_card"] * 1000, r["key_box"] * 1000)
            for r in results[name])))

    table = "\n".join(lines)
    print(table)
    with open(os.path.join(result_dir, "results.txt"), "w") as out:
        out.write(table + "\n")

    def median_run(name):
        ordered = sorted(results[name], key=lambda r: r["start"])
        return ordered[len(ordered) // 2]["timeline"]
    try:
        draw_timeline(os.path.join(result_dir, "timeline.png"),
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
