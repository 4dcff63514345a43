"""The command line and the reading loop."""

import argparse
import errno
import io
import math
import os
import signal
import stat
import sys
import time
import traceback

from . import stats
from .csv_output import STDOUT, CsvOutput
from .failures import DONE, INTERNAL, OUTPUT_LOST, Failure, OutputLost, PortUnusable, Refused, reason
from .lines import OTHER, Line, LineSplitter, parse_line
from .outputs import check_csv, check_plot, default_plot
from .recorder import Recorder

DESCRIPTION = """\
Records what a frequency counter sends on its serial port (115200 Bd, 8N1):
one CSV row per result line and per "kein Signal", stamped with the host's
time. Lines that are not results are counted and shown on stderr. When the
port goes away (cable pulled, adapter reset) it is opened again, with a
growing pause between attempts. Runs until Ctrl-C, SIGTERM or --count.
"""

EPILOG = """\
exit status: 0 done; 1 internal error (or a Python package missing); 2 bad
command line or an output that cannot be written, found before the port is
read; 3 the port is no serial port or refuses its settings (a missing port is
waited for); 4 an output was lost while running (full disk, its reader quit).
"""

# The bit rate goes into the port's settings as a signed 32-bit number.
MAX_BAUD = 2**31 - 1
MAX_BACKOFF = 3600.0


class Parser(argparse.ArgumentParser):
    def error(self, message):
        """One line, not the usage and the message."""
        raise Refused(f"{message} (counter-log --help lists the options)")


def parse_args(argv):
    p = Parser(prog="counter-log", description=DESCRIPTION, epilog=EPILOG,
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
    p.add_argument("--confidence", type=float,
                   help="with --stats: level of the confidence intervals (default 0.95)")
    p.add_argument("--plot", help="with --stats: the plot, a PNG or any format matplotlib writes by its "
                                  "extension (default: the CSV file's name with .png, or counter-log.png)")
    p.add_argument("--count", type=int, help="stop after this many results")
    p.add_argument("--baud", type=int, default=115200, help="bit rate (default 115200)")
    p.add_argument("--max-backoff", type=float, default=5.0,
                   help="longest pause between attempts to open the port, s (default 5)")
    a = p.parse_args(argv)
    if not a.port:
        raise Refused("the port is an empty name")
    if a.count is not None and a.count < 1:
        raise Refused(f"--count {a.count}: at least 1")
    if not 1 <= a.baud <= MAX_BAUD:
        raise Refused(f"--baud {a.baud}: from 1 to {MAX_BAUD}")
    if not 0 < a.max_backoff <= MAX_BACKOFF:
        raise Refused(f"--max-backoff {a.max_backoff:g}: more than 0 and at most {MAX_BACKOFF:g} s")
    if a.confidence is not None and not 0.0 < a.confidence < 1.0:
        raise Refused(f"--confidence {a.confidence:g}: between 0 and 1, such as 0.95")
    for option, given in (("--plot", a.plot is not None), ("--confidence", a.confidence is not None),
                          ("--remove-drift", a.remove_drift)):
        if given and not a.stats:
            raise Refused(f"{option} needs --stats")
    if a.confidence is None:
        a.confidence = 0.95
    a.plot_given = a.plot is not None
    if a.plot is None:
        a.plot = default_plot(a.output)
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
    try:
        print(f"counter-log: {text}", file=sys.stderr, flush=True)
    except OSError:
        pass  # stderr itself is gone: the exit status still tells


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


# A port that is not there (yet), or busy: waited for. Any other failure at
# the first attempt means a wrong name or setting that waiting cannot mend.
ABSENT = {errno.ENOENT, errno.ENODEV, errno.ENXIO, errno.EIO, errno.EBUSY, errno.EAGAIN}


def open_port(args):
    import serial  # only here: the parser and the statistics do without it

    return serial.Serial(args.port, args.baud, bytesize=serial.EIGHTBITS, parity=serial.PARITY_NONE,
                         stopbits=serial.STOPBITS_ONE, timeout=0.2,
                         xonxoff=False, rtscts=False, dsrdtr=False)


def port_errors():
    import serial
    return serial.SerialException, OSError, ValueError


def first_open(args):
    """The first attempt at the port, before any output is opened: the open
    port, or None if it is not there yet. A port that is there but is no
    serial device, or refuses its settings, ends counter-log."""
    try:
        mode = os.stat(args.port).st_mode
    except OSError:
        return None  # missing, or behind a folder that is: waited for
    if not stat.S_ISCHR(mode):
        kind = "a regular file" if stat.S_ISREG(mode) else "a folder" if stat.S_ISDIR(mode) else "no device"
        raise PortUnusable(f"port {args.port}: not a serial device ({kind})")
    try:
        return open_port(args)
    except port_errors() as e:
        code = getattr(e, "errno", None)
        if code in ABSENT:
            return None
        raise PortUnusable(f"port {args.port}: cannot be set up as a serial port: {os.strerror(code) if code else e}")


def record(args, recorder: Recorder, port=None):
    """Reads the port (open already, or None) until stopped; a lost port is
    opened again. OutputLost from the recorder ends the reading."""
    splitter = LineSplitter()
    backoff = Backoff(args.max_backoff)
    waiting_reason = None
    try:
        if port is not None:
            recorder.port_opened(time.time(), args.port)
        while not Stop.requested:
            if port is None:
                try:
                    port = open_port(args)
                except port_errors() as e:
                    if str(e) != waiting_reason:  # said once, not at every attempt
                        waiting_reason = str(e)
                        report(f"waiting for {args.port}: {e}")
                    sleep_unless_stopped(backoff.take())
                    continue
                waiting_reason = None
                recorder.port_opened(time.time(), args.port)
            try:
                data = port.read(max(1, port.in_waiting))
            except port_errors() as e:
                now = time.time()
                fragment = splitter.reset()
                if fragment:
                    recorder.line(now, Line(OTHER, fragment.decode("latin-1")))
                recorder.port_lost(now, str(e))
                close_port(port)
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
    finally:
        if port is not None:
            close_port(port)


def close_port(port):
    try:
        port.close()
    except port_errors():
        pass  # the port is gone already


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
    try:
        write_png(plot_path, recorder.times, recorder.values, recorder.marks, s.mean, adev, mdev, pdev)
    except OSError as e:
        raise OutputLost(f"cannot write --plot {plot_path}: {reason(e)}")
    print(f"plot       {plot_path}", file=out)


def check_outputs(args):
    """Every output path, before the port is read (matplotlib and scipy too:
    a missing package is found now, not after the run)."""
    check_csv(args.output, args.port)
    if args.stats:
        import scipy  # noqa: F401
        from .plot import formats
        check_plot(args.plot, args.plot_given, args.output, args.port, formats())


def open_csv(args, port):
    """The CSV with its header: a failure here is an output that cannot be had."""
    try:
        csv_out = CsvOutput(args.output)
        try:
            return csv_out, Recorder(csv_out, report)
        except OutputLost as e:
            csv_out.remove_unused()
            raise Refused(str(e))
    except Failure:
        if port is not None:
            close_port(port)
        raise


def mark_aborted(recorder) -> str:
    """The last row of a CSV whose write failed, where the space left takes it."""
    try:
        recorder.aborted(time.time())
        return ", then a row 'aborted'"
    except OutputLost:
        return " (no room for a row 'aborted')"


def write_text(text, stream, name) -> bool:
    try:
        stream.write(text)
        stream.flush()
        return True
    except OSError as e:
        if stream is sys.stdout:
            # Python flushes it again at exit: let that go nowhere, quietly.
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.close(devnull)
        report(f"cannot write {name}: {reason(e)}")
        return False


def run(argv) -> int:
    args = parse_args(argv)
    check_outputs(args)
    Stop.install()
    port = first_open(args)
    csv_out, recorder = open_csv(args, port)
    status = DONE
    try:
        record(args, recorder, port)
    except OutputLost as e:
        status = OUTPUT_LOST
        ending = csv_out.ending()
        report(f"{e}{ending}{mark_aborted(recorder) if ending else ''}")
    try:
        csv_out.close()
    except OutputLost as e:
        status = OUTPUT_LOST
        report(str(e))
    report(recorder.tally())
    if args.stats:
        # The statistics never go into the CSV stream.
        to_stdout = args.output == STDOUT
        text = io.StringIO()
        try:
            print_stats(recorder, args.plot, text, args.remove_drift, args.confidence)
        except OutputLost as e:
            status = OUTPUT_LOST
            report(str(e))
        if not write_text(text.getvalue(), sys.stderr if to_stdout else sys.stdout,
                          "standard error (the statistics)" if to_stdout else "standard output (the statistics)"):
            status = OUTPUT_LOST
    return status


def main(argv=None) -> int:
    try:
        return run(sys.argv[1:] if argv is None else argv)
    except Failure as e:
        report(str(e))
        return e.status
    except ImportError as e:
        report(f"needs the Python module {e.name} (Debian's python3-{e.name}): {e}")
        return INTERNAL
    except Exception as e:  # a fault of counter-log's own: one line, and where
        where = traceback.extract_tb(e.__traceback__)[-1]
        report(f"internal error: {type(e).__name__}: {e} (at {os.path.basename(where.filename)}:{where.lineno})")
        return INTERNAL
