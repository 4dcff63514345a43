"""The two programs of the end-to-end tests, each in its own process.

Nothing here waits for a fixed time: every wait is for something the other
program does (a line on stderr, a row in the CSV file), with a generous limit
that only ends a hung test.
"""
import csv
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COUNTER_LOG = os.path.join(HERE, "..", "..", "tools", "counter-log")
LIMIT = 120.0  # seconds; only a hung test ever reaches it


def counter_sim_path():
    path = os.environ.get("COUNTER_SIM")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set COUNTER_SIM to the counter-sim program (ctest does)")
    return path


class StderrLines:
    """Collects a process's stderr lines in a thread, so that a test can wait for one."""

    def __init__(self, stream):
        self.lines = []
        self._fresh = queue.Queue()
        self._thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self._thread.start()

    def _pump(self, stream):
        for line in stream:
            self.lines.append(line.rstrip("\n"))
            self._fresh.put(line.rstrip("\n"))

    def wait_for(self, pattern, what):
        """The next line not yet looked at by a wait that matches pattern."""
        end = time.monotonic() + LIMIT
        while True:
            try:
                line = self._fresh.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no {what} within {LIMIT} s; stderr so far: {self.lines}")
            m = re.search(pattern, line)
            if m:
                return m

    def join(self):
        self._thread.join(timeout=LIMIT)


def kill(proc, stderr):
    """Ends a child that a test leaves behind, and closes its pipes."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    stderr.join()
    for stream in (proc.stdout, proc.stderr):
        if stream:
            stream.close()


class CounterSim:
    """counter-sim --pty, held stopped until a reader has the port open: with
    --fast, bytes sent while nobody reads the pty are lost."""

    def __init__(self, results_file, *options):
        self.results_file = results_file
        self.proc = subprocess.Popen(
            [counter_sim_path(), "--pty", "--fast", "--no-display", "--results", results_file, *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.stderr = StderrLines(self.proc.stderr)
        self.port = self.stderr.wait_for(r"serial port at (\S+)", "pty path from counter-sim").group(1)
        # The first line goes out after a virtual second: stopping it now is
        # long before that.
        os.kill(self.proc.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.proc.pid, signal.SIGCONT)

    def end(self):
        """Ends the run as Ctrl-C would; returns the evaluated windows (time, result)."""
        self.proc.send_signal(signal.SIGTERM)
        self.resume()  # a stopped process would not act on it
        self.proc.wait(timeout=LIMIT)
        self.stderr.join()
        self.proc.stderr.close()
        assert self.proc.returncode == 0, (self.proc.returncode, self.stderr.lines)
        with open(self.results_file) as f:
            # windows that were no result carry a fourth word
            return [(float(w[0]), float(w[1])) for w in (line.split() for line in f) if len(w) == 3]

    def kill(self):
        kill(self.proc, self.stderr)


def printed_results(windows):
    """The results the counter prints: all evaluated windows but the first after
    the start and the first after every timeout (a gap of 12 s or more)."""
    printed = []
    for i, (t, value) in enumerate(windows):
        if i > 0 and t - windows[i - 1][0] < 12.0:
            printed.append(value)
    return printed


class CounterLog:
    def __init__(self, port, csv_file, *options):
        self.csv_file = csv_file
        self.proc = subprocess.Popen(
            [sys.executable, COUNTER_LOG, port, "-o", csv_file, "--max-backoff", "0.5", *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.stderr = StderrLines(self.proc.stderr)

    def wait_reading(self):
        self.stderr.wait_for(r"^counter-log: reading ", "'reading' from counter-log")

    def rows(self):
        if not os.path.exists(self.csv_file):
            return []
        with open(self.csv_file, newline="") as f:
            return list(csv.DictReader(f))

    def wait_rows(self, done, what):
        """Polls the CSV file, which counter-log flushes row by row, until done(rows)."""
        end = time.monotonic() + LIMIT
        while time.monotonic() < end:
            assert self.proc.poll() is None, f"counter-log ended early: {self.stderr.lines}"
            rows = self.rows()
            if done(rows):
                return rows
            time.sleep(0.05)
        raise AssertionError(f"no {what} within {LIMIT} s; rows: {self.rows()}")

    def stop(self):
        """Ctrl-C; returns standard output (the statistics)."""
        self.proc.send_signal(signal.SIGINT)
        out = self.proc.stdout.read()  # stderr belongs to the collecting thread
        self.proc.wait(timeout=LIMIT)
        self.stderr.join()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return out

    def kill(self):
        kill(self.proc, self.stderr)


def results_in(rows):
    return [r["value"] for r in rows if r["event"] == "result"]


def parse_stats(out):
    """The statistics counter-log printed: n, mean, std and {m: (adev, terms)}."""
    n = int(re.search(r"^n +(\d+)", out, re.M).group(1))
    mean = float(re.search(r"^mean +(\S+) Hz", out, re.M).group(1))
    std = float(re.search(r"^std dev +(\S+) Hz", out, re.M).group(1))
    runs = int(re.search(r"^runs +(\d+)", out, re.M).group(1))
    section = out.split("Allan deviation of the results averaged over tau")[1].split("modified")[0]
    table = {int(m): (float(adev), int(terms))
             for m, adev, terms in re.findall(r"^ +(\d+) +(\S+) +\S+ +(\d+) +\S+ +\S+ +\S+$", section, re.M)}
    return n, mean, std, runs, table
