"""The command line and the reading loop."""

import argparse
import math
import os
import signal
import sys
import time

from . import stats
from .lines import OTHER, Line, LineSplitter, parse_line
from .recorder import Recorder

DESCRIPTION = """\
Records what a frequency counter sends on its serial port (115200 Bd, 8N1):
one CSV row per result line and per "kein Signal", stamped with the host's
time. Lines that are not results are counted and shown on stderr. When the
port goes away (cable pulled, adapter reset) it is opened again, with a
growing pause between attempts. Runs until Ctrl-C, SIGTERM or --count.
"""


def parse_args(argv):
    p = argparse.ArgumentParser(prog="counter-log", description=DESCRIPTION,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("port", help="serial device or pseudo-terminal, e.g. /dev/ttyUSB0")
    p.add_argument("-o", "--output", default="-", help="CSV file (default: standard output)")
    p.add_argument("--stats", action="store_true",
                   help="at the end, print n, mean, standard deviation, the parabolic deviation at the "
                        "window and the Allan and modified Allan deviations at tau = 1, 2, 4 ... windows "
                        "with their degrees of freedom and confidence intervals, and write a PNG of "
                        "results and deviations")
    p.add_argument("--remove-drift", action="store_true",
                   help="with --stats: take a least-squares line out of each run before the deviations")
    p.add_argument("--confidence", type=float, default=0.95,
                   help="with --stats: level of the confidence intervals (default 0.95)")
    p.add_argument("--plot", help="the PNG of --stats (default: the CSV file's name with .png, "
                                  "or counter-log.png)")
    p.add_argument("--count", type=int, help="stop after this many results")
    p.add_argument("--baud", type=int, default=115200, help="bit rate (default 115200)")
    p.add_argument("--max-backoff", type=float, default=5.0,
                   help="longest pause between attempts to open the port, s (default 5)")
    a = p.parse_args(argv)
    if a.count is not None and a.count < 1:
        p.error("--count must be at least 1")
    if a.baud < 1:
        p.error("--baud must be positive")
    if not a.max_backoff > 0:
        p.error("--max-backoff must be positive")
    if not 0.0 < a.confidence < 1.0:
        p.error("--confidence must lie between 0 and 1, such as 0.95")
    if a.plot is None:
        a.plot = os.path.splitext(a.output)[0] + ".png" if a.output != "-" else "counter-log.png"
    return a


class Backoff:
    """Pauses between attempts to open the port: 0.1 s, doubling up to a limit."""

    FIRST = 0.1

    def __init__(self, limit: float):
        self.limit = limit
        self.next = min(self.FIRST, limit)

    def take(self) -> float:
        pause = self.next
        self.next = min(self.next * 2, self.limit)
        return pause

    def reset(self):
        self.next = min(self.FIRST, self.limit)


def report(text):
    print(f"counter-log: {text}", file=sys.stderr, flush=True)


class Stop:
    """Set by SIGINT and SIGTERM; the loop ends at its next turn."""

    requested = False

    @classmethod
    def install(cls):
        def handler(signum, frame):
            cls.requested = True
        signal.signal(signal.SIGINT, handler)
        signal.signal(signal.SIGTERM, handler)


def sleep_unless_stopped(seconds):
    end = time.monotonic() + seconds
    while not Stop.requested and time.monotonic() < end:
        time.sleep(min(0.05, max(0.0, end - time.monotonic())))


def record(args, recorder: Recorder):
    import serial  # only here: the parser and the statistics do without it

    splitter = LineSplitter()
    backoff = Backoff(args.max_backoff)
    port = None
    waiting_reason = None
    while not Stop.requested:
        if port is None:
            try:
                port = serial.Serial(args.port, args.baud, bytesize=serial.EIGHTBITS, parity=serial.PARITY_NONE,
                                     stopbits=serial.STOPBITS_ONE, timeout=0.2,
                                     xonxoff=False, rtscts=False, dsrdtr=False)
            except (serial.SerialException, OSError, ValueError) as e:
                if str(e) != waiting_reason:  # said once, not at every attempt
                    waiting_reason = str(e)
                    report(f"waiting for {args.port}: {e}")
                sleep_unless_stopped(backoff.take())
                continue
            waiting_reason = None
            recorder.port_opened(time.time(), args.port)
        try:
            data = port.read(max(1, port.in_waiting))
        except (serial.SerialException, OSError) as e:
            now = time.time()
            fragment = splitter.reset()
            if fragment:
                recorder.line(now, Line(OTHER, fragment.decode("latin-1")))
            recorder.port_lost(now, str(e))
            try:
                port.close()
            except (serial.SerialException, OSError):
                pass
            port = None
            sleep_unless_stopped(backoff.take())
            continue
        if not data:
            continue
        backoff.reset()
        now = time.time()
        for raw in splitter.feed(data):
            recorder.line(now, parse_line(raw))
            if args.count is not None and len(recorder.values) >= args.count:
                Stop.requested = True
                break
    if port is not None:
        port.close()


def print_table(title, label, points, rel, confidence, out):
    percent = f"{100 * confidence:g}%"
    print(title, file=out)
    print(f"  {'tau/s':>6}  {label + '/Hz':>12}  {'relative':>10}  {'terms':>6}  {'edf':>9}  "
          f"{percent + ' low':>12}  {percent + ' high':>12}", file=out)
    for p in points:
        print(f"  {p.m:>6}  {p.value:>12.6e}  {rel(p.value):>10.3e}  {p.terms:>6}  {p.edf:>9.1f}  "
              f"{p.low:>12.6e}  {p.high:>12.6e}", file=out)
    if not points:
        print("  (too few results in one run)", file=out)


def print_stats(recorder: Recorder, plot_path, out, remove_drift=False, confidence=0.95):
    s = stats.summary(recorder.values)
    print(f"n          {s.n}", file=out)
    if s.n == 0:
        print("no results: no statistics, no plot", file=out)
        return
    runs = stats.remove_drift(recorder.runs) if remove_drift else recorder.runs
    pdev = stats.parabolic_deviation(runs, confidence)
    adev = stats.allan_deviations(runs, confidence=confidence)
    mdev = stats.modified_allan_deviations(runs, confidence=confidence)
    rel = (lambda x: x / abs(s.mean)) if s.mean else (lambda x: math.nan)
    print(f"mean       {s.mean:.12e} Hz", file=out)
    print(f"std dev    {s.std:.6e} Hz  ({rel(s.std):.3e} relative)", file=out)
    print(f"runs       {sum(1 for r in recorder.runs if r)} (differences are formed only inside a run)", file=out)
    if remove_drift:
        print("drift      removed: a least-squares line taken out of each run", file=out)
    print_table("parabolic deviation at the window (two-sample deviation of the least-squares results)",
                "pdev", [pdev] if pdev else [], rel, confidence, out)
    print_table("Allan deviation of the results averaged over tau", "adev", adev, rel, confidence, out)
    print_table("modified Allan deviation of the results averaged over tau", "mdev", mdev, rel, confidence, out)
    from .plot import write_png  # matplotlib is slow to import: only when needed
    write_png(plot_path, recorder.times, recorder.values, recorder.marks, s.mean, adev, mdev, pdev)
    print(f"plot       {plot_path}", file=out)


def main(argv=None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    Stop.install()
    to_stdout = args.output == "-"
    try:
        csv_file = sys.stdout if to_stdout else open(args.output, "w", newline="", encoding="utf-8")
    except OSError as e:
        report(f"cannot write {args.output}: {e}")
        return 1
    recorder = Recorder(csv_file, report)
    try:
        record(args, recorder)
    finally:
        if not to_stdout:
            csv_file.close()
    report(recorder.tally())
    if args.stats:
        # The statistics never go into the CSV stream.
        print_stats(recorder, args.plot, sys.stderr if to_stdout else sys.stdout, args.remove_drift,
                    args.confidence)
    return 0
