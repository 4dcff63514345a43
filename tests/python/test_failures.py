"""counter-log's failures: each a single line on stderr that names the option,
the path and the reason, with its exit status, never a traceback, and never a
file written over or left half-written."""
import csv
import io
import os
import re
import resource
import subprocess
import tempfile
import unittest

from fed_port import FedPort, run_counter_log

# Rows of the CSV as counter-log writes them: the times have a fixed width.
HEADER = "host_time,unix_time,value,event\n"
OPEN_ROW = "2024-01-01T00:00:00.000Z,1704067200.000000,,port open\n"
RESULT_ROW = "2024-01-01T00:00:00.000Z,1704067200.000000,1.0000000000E+07,result\n"
ABORTED_ROW = "2024-01-01T00:00:00.000Z,1704067200.000000,,aborted\n"

EARLIER_RUN = HEADER + OPEN_ROW + RESULT_ROW

# Seconds: a refusal comes at the start, long before this; a program that
# waits for a port instead of refusing reaches it.
REFUSAL_LIMIT = 30.0


def snapshot(folder):
    """Every file under folder, with its bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def file_size_limit(size):
    """For preexec_fn: a disk that is full once a file reaches size bytes."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


class FailureTestCase(unittest.TestCase):
    def setUp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        self.dir = d.name
        self.port = FedPort()
        self.addCleanup(self.port.close)

    def expand(self, args):
        return [a.format(d=self.dir, port=self.port.path) for a in args]

    def assert_one_line(self, finished, status, pattern):
        """The exit status, and exactly one stderr line matching pattern; no traceback."""
        self.assertEqual(finished.status, status, finished.stderr_lines)
        self.assertFalse([line for line in finished.stderr_lines if "Traceback" in line], finished.stderr_lines)
        matching = [line for line in finished.stderr_lines if line.startswith("counter-log: ")
                    and re.search(pattern, line)]
        self.assertEqual(len(matching), 1, finished.stderr_lines)

    def csv_rows(self, name):
        with open(os.path.join(self.dir, name), newline="") as f:
            text = f.read()
        self.assertTrue(text.endswith("\n"), f"{name} ends inside a row: {text[-80:]!r}")
        rows = list(csv.reader(io.StringIO(text)))
        self.assertEqual(rows[0], HEADER.strip().split(","))
        self.assertTrue(all(len(r) == 4 for r in rows), rows)
        return rows[1:]


class RefusedBeforeTheRunTest(FailureTestCase):
    def test_each_hostile_invocation_is_refused_before_the_port_is_read(self):
        # (what, port, arguments, standard output, status, what the line says);
        # {d} is the test's folder, which holds an earlier run's data.csv.
        cases = [
            ("the default plot would be the CSV", "{port}", ["-o", "{d}/run.png", "--stats"], None,
             2, r"--plot .*run\.png.* -o "),
            ("the plot is the CSV", "{port}", ["-o", "{d}/data.csv", "--stats", "--plot", "{d}/./data.csv"], None,
             2, r"--plot .*data\.csv.* -o "),
            ("the plot is the port", "{port}", ["--stats", "--plot", "{port}"], None,
             2, r"--plot .*: the port"),
            ("the plot's folder is missing", "{port}", ["--stats", "--plot", "{d}/missing/p.png"], None,
             2, r"--plot .*missing/p\.png.*No such file or directory"),
            ("a format matplotlib cannot write", "{port}", ["--stats", "--plot", "{d}/x.csv"], None,
             2, r"--plot .*x\.csv.*\.csv"),
            ("the plot on a device", "{port}", ["--stats", "--plot", "/dev/full"], None,
             2, r"--plot /dev/full: not a regular file"),
            ("a plot without --stats", "{port}", ["--plot", "{d}/p.png"], None,
             2, r"--plot .*--stats"),
            ("the CSV on a full device", "{port}", ["-o", "/dev/full"], None,
             2, r"-o /dev/full.*No space left on device"),
            ("the CSV's folder is missing", "{port}", ["-o", "{d}/missing/run.csv"], None,
             2, r"-o .*missing/run\.csv.*No such file or directory"),
            ("the CSV is the port", "{d}/data.csv", ["-o", "{d}/data.csv"], None,
             2, r"-o .*data\.csv: the port"),
            ("standard output on a full device", "{port}", [], "/dev/full",
             2, r"standard output.*No space left on device"),
            ("a bit rate no port can be set to", "{port}", ["--baud", "99999999999"], None,
             2, r"--baud 99999999999.*2147483647"),
            ("a bit rate that is no number", "{port}", ["--baud", "fast"], None,
             2, r"--baud.*'fast'"),
            ("no results to count", "{port}", ["--count", "0"], None,
             2, r"--count"),
            ("the port is a file", "{d}/data.csv", [], None,
             3, r"port .*data\.csv: not a serial device"),
        ]
        for what, port, args, stdout, status, pattern in cases:
            with self.subTest(what):
                with open(os.path.join(self.dir, "data.csv"), "w") as f:
                    f.write(EARLIER_RUN)
                before = snapshot(self.dir)
                with open(stdout or os.devnull, "wb") as out:
                    # Were the port read, two results would end the run.
                    finished = run_counter_log(self.expand([port])[0], ["--count", "2"] + self.expand(args),
                                               self.port, results=2,
                                               stdout=out if stdout else subprocess.PIPE, limit=REFUSAL_LIMIT)
                self.assert_one_line(finished, status, pattern)
                self.assertEqual(len(finished.stderr_lines), 1, finished.stderr_lines)
                self.assertEqual(finished.stdout, "")
                self.assertEqual(snapshot(self.dir), before)


class LostWhileRunningTest(FailureTestCase):
    def test_a_csv_cut_by_a_full_disk_ends_at_a_complete_row(self):
        # The third result's row reaches the limit: the file is cut back to
        # the second, and marked aborted where the space left holds the mark.
        # On standard output appended (>>) to an earlier run, that run is kept.
        complete = len(HEADER) + len(OPEN_ROW) + 2 * len(RESULT_ROW)
        for what, room, marked, earlier in [("no room for the mark", 10, False, ""),
                                            ("room for the mark", len(ABORTED_ROW) + 2, True, ""),
                                            ("appended to an earlier run", 10, False, EARLIER_RUN)]:
            with self.subTest(what):
                path = os.path.join(self.dir, "run.csv")
                with open(path, "w") as f:
                    f.write(earlier)
                args, pattern = (["-o", path], r"-o .*run\.csv.*File too large") if not earlier else \
                    ([], r"standard output.*File too large")
                out = os.open(path, os.O_WRONLY | os.O_APPEND)  # as the shell's >>: at offset 0
                self.addCleanup(os.close, out)
                finished = run_counter_log(self.port.path, args + ["--count", "5"], self.port, results=5,
                                           stdout=out if earlier else subprocess.PIPE,
                                           preexec_fn=file_size_limit(len(earlier) + complete + room))
                self.assert_one_line(finished, 4, pattern)
                events = [r[3] for r in self.csv_rows("run.csv")]
                if earlier:
                    self.assertEqual(events[:3], ["port open", "result", "event"])  # the earlier run, its header
                    events = events[3:]
                self.assertEqual(events, ["port open", "result", "result"] + (["aborted"] if marked else []))

    def test_a_lost_output_ends_with_status_4_and_the_others_complete(self):
        def close_after_port_open(proc):
            proc.stdout.readline()  # the header
            proc.stdout.readline()  # "port open"
            proc.stdout.close()

        stats = ["-o", "{d}/run.csv", "--stats", "--plot", "{d}/p.png"]
        earlier_plot = {"p.png": b"an earlier run's plot"}
        # (what, arguments, standard output, file size limit, files there before,
        # what the line says, files left)
        cases = [
            ("the reader of the CSV quits", [], close_after_port_open, None, {},
             r"standard output.*Broken pipe", []),
            ("the statistics on a full device", stats, "/dev/full", None, {},
             r"standard output.*statistics.*No space left on device", ["p.png", "run.csv"]),
            ("the plot fills the disk", stats, None, 4096, earlier_plot,
             r"--plot .*p\.png.*File too large", ["p.png", "run.csv"]),
        ]
        for what, args, stdout, limit, earlier, pattern, left in cases:
            with self.subTest(what), open(stdout if isinstance(stdout, str) else os.devnull, "wb") as out:
                for name in os.listdir(self.dir):
                    os.remove(os.path.join(self.dir, name))
                for name, content in earlier.items():
                    with open(os.path.join(self.dir, name), "wb") as f:
                        f.write(content)
                finished = run_counter_log(self.port.path, self.expand(args) + ["--count", "3"], self.port,
                                           results=3, stdout=out if isinstance(stdout, str) else subprocess.PIPE,
                                           on_reading=stdout if callable(stdout) else None,
                                           preexec_fn=file_size_limit(limit) if limit else None)
                self.assert_one_line(finished, 4, pattern)
                self.assertEqual(sorted(os.listdir(self.dir)), left)
                if "run.csv" in left:
                    self.assertEqual([r[3] for r in self.csv_rows("run.csv")], ["port open"] + ["result"] * 3)
                if "p.png" in left:
                    # A plot replaces the earlier one only when complete.
                    with open(os.path.join(self.dir, "p.png"), "rb") as f:
                        plot = f.read()
                    if "p.png" in earlier:
                        self.assertEqual(plot, earlier["p.png"])
                    else:
                        self.assertEqual(plot[:8], b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
