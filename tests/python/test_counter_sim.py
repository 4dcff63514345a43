"""counter-log on the pseudo-terminal of counter-sim: a real serial client on
the simulated counter's serial port. What counter-log records and computes is
checked against the windows counter-sim itself evaluated (--results)."""
import math
import os
import tempfile
import unittest

from processes import CounterLog, CounterSim, parse_stats, printed_results, results_in

DRIFT = 0.5  # Hz per second: results far apart compared with their last digit


def text_of(value):
    return "%.10E" % value


def rounding_step(value):
    """The weight of the last of the 11 printed digits."""
    return 10.0 ** (int(text_of(value).split("E")[1]) - 10)


def reference_adev(runs, m):
    """The definition, term by term: adjacent m-averages inside each run."""
    total, terms = 0.0, 0
    for y in runs:
        for j in range(len(y) - 2 * m + 1):
            d = sum(y[j + m:j + 2 * m]) / m - sum(y[j:j + m]) / m
            total += d * d
            terms += 1
    return math.sqrt(total / (2 * terms)), terms


def split_at_timeouts(windows):
    """The printed results, one list per stretch between two restarts."""
    runs, current = [], []
    for i, (t, value) in enumerate(windows):
        if i == 0:
            continue
        if t - windows[i - 1][0] >= 12.0:
            runs.append(current)
            current = []
        else:
            current.append(value)
    runs.append(current)
    return runs


class PtyTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            p.kill()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def sim(self, name, *options):
        sim = CounterSim(self.path(name + ".results"), *options)
        self.processes.append(sim)
        return sim

    def log(self, port, *options):
        log = CounterLog(port, self.path("log.csv"), *options)
        self.processes.append(log)
        return log

    def assert_statistics(self, out, runs):
        """The printed statistics against those of the unrounded results; the
        allowances follow from rounding every value by at most half a step."""
        values = [v for run in runs for v in run]
        n = len(values)
        h = max(rounding_step(v) for v in values)
        got_n, mean, std, got_runs, table = parse_stats(out)
        self.assertEqual(got_n, n)
        self.assertEqual(got_runs, len([r for r in runs if r]))
        true_mean = sum(values) / n
        self.assertAlmostEqual(mean, true_mean, delta=h / 2 + 1e-11 * true_mean)
        true_std = math.sqrt(sum((v - true_mean) ** 2 for v in values) / (n - 1))
        self.assertAlmostEqual(std, true_std, delta=h / 2 * math.sqrt(n / (n - 1)) + 1e-6 * true_std)
        longest = max(len(r) for r in runs)
        self.assertEqual(sorted(table), [m for m in (1, 2, 4, 8, 16) if 2 * m <= longest])
        for m, (adev, terms) in table.items():
            with self.subTest(m=m):
                true_adev, true_terms = reference_adev(runs, m)
                self.assertEqual(terms, true_terms)
                self.assertAlmostEqual(adev, true_adev, delta=h / math.sqrt(2) + 1e-6 * true_adev)
        return table


class StatisticsTest(PtyTestCase):
    def test_records_every_printed_result_and_its_statistics_match(self):
        sim = self.sim("sim", "--freq", "12345678.9", "--drift", str(DRIFT))
        png = self.path("plot.png")
        log = self.log(sim.port, "--stats", "--plot", png)
        log.wait_reading()
        sim.resume()
        log.wait_rows(lambda rows: len(results_in(rows)) >= 9, "9 results")
        windows = sim.end()
        log.stderr.wait_for(r"port lost", "the loss of the port")
        out = log.stop()
        self.assertEqual(log.proc.returncode, 0)

        rows = log.rows()
        received = results_in(rows)
        printed = printed_results(windows)
        self.assertGreaterEqual(len(received), 9)
        # From the first printed line on, none lost, none added, digit for digit.
        self.assertEqual(received, [text_of(v) for v in printed[:len(received)]])
        self.assertEqual(rows[0]["event"], "port open")
        self.assertEqual([r["event"] for r in rows[1:]], ["result"] * len(received) + ["port lost"])
        times = [float(r["unix_time"]) for r in rows]
        self.assertEqual(times, sorted(times))

        table = self.assert_statistics(out, [printed[:len(received)]])
        # A linear drift D gives sigma(tau) = D * tau / sqrt(2).
        for m, (adev, _) in table.items():
            self.assertAlmostEqual(adev, DRIFT * m / math.sqrt(2), delta=0.01 * DRIFT * m)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertRegex(log.stderr.lines[-1], rf"{len(received)} results, 0 times kein Signal, "
                                               r"0 lines that are not results, port lost 1 times")


class LostSignalTest(PtyTestCase):
    def test_kein_signal_is_an_event_and_cuts_the_series(self):
        # The input stops at 4.5 s: "kein Signal" 12 s after the last window,
        # then results again once the input is back at 17 s.
        sim = self.sim("sim", "--freq", "12345678.9", "--drift", str(DRIFT), "--gap", "4.5:17")
        log = self.log(sim.port, "--stats")
        log.wait_reading()
        sim.resume()

        def three_after_the_gap(rows):
            events = [r["event"] for r in rows]
            return "kein Signal" in events and events[events.index("kein Signal"):].count("result") >= 3
        log.wait_rows(three_after_the_gap, "three results after kein Signal")
        windows = sim.end()
        log.stderr.wait_for(r"port lost", "the loss of the port")
        out = log.stop()
        self.assertEqual(log.proc.returncode, 0)

        before, after = split_at_timeouts(windows)
        rows = log.rows()
        events = [r["event"] for r in rows]
        cut = events.index("kein Signal")
        self.assertEqual(results_in(rows[:cut]), [text_of(v) for v in before])
        received_after = results_in(rows[cut:])
        self.assertGreaterEqual(len(received_after), 3)
        self.assertEqual(received_after, [text_of(v) for v in after[:len(received_after)]])
        self.assertEqual(rows[cut]["value"], "")
        self.assertEqual(events.count("kein Signal"), 1)

        # The frequency drifted on through the gap: a difference across it
        # would be many times the drift of one window.
        table = self.assert_statistics(out, [before, after[:len(received_after)]])
        self.assertAlmostEqual(table[1][0], DRIFT / math.sqrt(2), delta=0.01 * DRIFT)


class PortComesBackTest(PtyTestCase):
    def test_survives_the_port_going_away_and_reads_it_again(self):
        # The logger reads a fixed name, as a udev link would be; the test
        # points it at whichever pty is the counter's.
        link = self.path("counter-port")
        first = self.sim("first", "--freq", "10e6")
        os.symlink(first.port, link)
        log = self.log(link, "--stats")
        log.wait_reading()
        first.resume()
        log.wait_rows(lambda rows: len(results_in(rows)) >= 3, "results from the first port")
        first_windows = first.end()
        log.stderr.wait_for(r"port lost", "the loss of the first port")
        os.unlink(link)
        log.stderr.wait_for(r"waiting for .*counter-port", "a failed attempt to reopen")

        second = self.sim("second", "--freq", "5e6", "--drift", str(DRIFT))
        os.symlink(second.port, link)
        log.wait_reading()
        second.resume()
        log.wait_rows(lambda rows: rows[-1]["event"] == "result" and
                      len(results_in(rows[[r["event"] for r in rows].index("port lost"):])) >= 3,
                      "results from the second port")
        second_windows = second.end()
        log.stderr.wait_for(r"port lost", "the loss of the second port")
        out = log.stop()
        self.assertEqual(log.proc.returncode, 0)

        rows = log.rows()
        events = [r["event"] for r in rows]
        lost = events.index("port lost")
        self.assertEqual(events[lost + 1], "port open")
        from_first, from_second = results_in(rows[:lost]), results_in(rows[lost:])
        runs = [printed_results(first_windows)[:len(from_first)], printed_results(second_windows)[:len(from_second)]]
        self.assertEqual(from_first, [text_of(v) for v in runs[0]])
        self.assertEqual(from_second, [text_of(v) for v in runs[1]])
        self.assertEqual(events.count("port open"), 2)
        self.assertEqual(events[-1], "port lost")
        self.assertIn("port lost 2 times", log.stderr.lines[-1])
        # 10 MHz, then 5 MHz: no difference may span the two ports.
        self.assert_statistics(out, runs)


if __name__ == "__main__":
    unittest.main()
