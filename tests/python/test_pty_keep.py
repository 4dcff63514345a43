"""counter-sim --pty --pty-keep with real serial clients: pyserial's own
serial.Serial, which flushes its input as it opens, and counter-log. What was
sent before a client opened the port reaches the first client that reads it,
once; the lines sent are known from counter-sim's --results file."""
import os
import subprocess
import tempfile
import time
import unittest

import serial

from processes import LIMIT, CounterLog, StderrLines, counter_sim_path, kill, printed_results, results_in


DRIFT = 0.5  # Hz per second: every line differs from the one before


def text_of(value):
    return "%.10E" % value


class KeptPty:
    """counter-sim in real time for a short run, its serial port kept, and
    a drifting input that tells its lines apart."""

    def __init__(self, results_file, seconds):
        self.results_file = results_file
        self.proc = subprocess.Popen(
            [counter_sim_path(), "--pty", "--pty-keep", "--no-display", "--seconds", str(seconds),
             "--freq", "12345678.9", "--drift", str(DRIFT), "--results", results_file],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.stderr = StderrLines(self.proc.stderr)
        self.port = self.stderr.wait_for(r"serial port at (\S+)", "pty path from counter-sim").group(1)

    def windows(self):
        if not os.path.exists(self.results_file):
            return []
        with open(self.results_file) as f:
            return [(float(w[0]), float(w[1])) for w in (line.split() for line in f) if len(w) == 3]

    def wait_sent(self, count):
        """Until `count` result lines have gone out on the serial port."""
        end = time.monotonic() + LIMIT
        while len(printed_results(self.windows())) < count:
            assert self.proc.poll() is None, f"counter-sim ended early: {self.stderr.lines}"
            assert time.monotonic() < end, f"no {count} results within {LIMIT} s"
            time.sleep(0.02)
        time.sleep(0.2)  # the window is written down as its line starts to go out

    def printed(self):
        """Every line the run printed, once it has ended."""
        self.proc.wait(timeout=LIMIT)
        self.stderr.join()
        self.proc.stderr.close()
        assert self.proc.returncode == 0, (self.proc.returncode, self.stderr.lines)
        return [text_of(v) for v in printed_results(self.windows())]

    def kill(self):
        kill(self.proc, self.stderr)


def read_lines(port, count=None):
    """Lines read with serial.Serial until `count` of them, or until the port goes away."""
    lines = []
    end = time.monotonic() + LIMIT
    with serial.Serial(port, 115200, timeout=0.2) as s:
        while count is None or len(lines) < count:
            assert time.monotonic() < end, f"port still open after {LIMIT} s; got {lines}"
            try:
                line = s.readline()
            except serial.SerialException:
                break  # counter-sim ended: the port is gone
            if line:
                lines.append(line.decode("ascii").rstrip("\r\n"))
    return lines


class KeptPtyTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            p.kill()

    def sim(self, seconds):
        sim = KeptPty(os.path.join(self.dir.name, "results"), seconds)
        self.processes.append(sim)
        return sim


class SerialReaderTest(KeptPtyTestCase):
    def test_the_first_reader_gets_what_was_sent_before_it_opened_once(self):
        sim = self.sim(4.5)
        sim.wait_sent(2)
        got = read_lines(sim.port)
        printed = sim.printed()
        self.assertGreaterEqual(len(printed), 3)
        self.assertEqual(got, printed)

    def test_a_later_reader_gets_only_what_the_earlier_one_did_not_read(self):
        sim = self.sim(5.5)
        sim.wait_sent(1)
        first = read_lines(sim.port, 2)
        sim.wait_sent(3)  # one more while nobody has the port open
        second = read_lines(sim.port)
        printed = sim.printed()
        self.assertGreaterEqual(len(printed), 4)
        self.assertEqual(first, printed[:2])
        self.assertEqual(second, printed[2:])


class CounterLogTest(KeptPtyTestCase):
    def test_records_the_first_result_of_the_run(self):
        sim = self.sim(4.5)
        sim.wait_sent(1)
        log = CounterLog(sim.port, os.path.join(self.dir.name, "log.csv"))
        self.processes.append(log)
        log.wait_rows(lambda rows: len(results_in(rows)) >= 2, "two results")
        printed = sim.printed()
        log.stderr.wait_for(r"port lost", "the loss of the port")
        log.stop()
        received = results_in(log.rows())
        self.assertEqual(received, printed[:len(received)])
        self.assertGreaterEqual(len(received), 3)


if __name__ == "__main__":
    unittest.main()
