"""Mean, standard deviation and the overlapping Allan deviation on series whose
answer is known; how the recorder cuts the series into runs."""
import io
import math
import unittest

import numpy as np

from counterlog.cli import Backoff
from counterlog.lines import parse_line
from counterlog.recorder import Recorder
from counterlog.stats import allan_deviation, octave_factors, summary

F = 12345678.9  # a value near the counter's, so that cancellation would show


class SummaryTest(unittest.TestCase):
    def test_known_series(self):
        cases = [
            # values                       n  mean    std
            ([F] * 5,                       5, F,      0.0),
            ([F - 1, F + 1],                2, F,      math.sqrt(2)),
            ([1.0, 2.0, 3.0, 4.0],          4, 2.5,    math.sqrt(5 / 3)),
        ]
        for values, n, mean, std in cases:
            with self.subTest(values=values):
                s = summary(values)
                self.assertEqual(s.n, n)
                self.assertAlmostEqual(s.mean, mean, delta=1e-9 * abs(mean))
                self.assertAlmostEqual(s.std, std, delta=1e-9)

    def test_too_few_values(self):
        self.assertEqual(summary([]).n, 0)
        self.assertTrue(math.isnan(summary([]).mean))
        self.assertEqual(summary([F]).mean, F)
        self.assertTrue(math.isnan(summary([F]).std))


class AllanDeviationTest(unittest.TestCase):
    def adev(self, runs):
        return {p.m: (p.adev, p.terms) for p in allan_deviation(runs)}

    def test_series_with_a_closed_form(self):
        n = 64
        k = np.arange(n)
        cases = [
            # name, series, adev(m) for m = 1, 2, 4 ... 32
            ("constant", np.full(n, F), lambda m: 0.0),
            # A drift of d per window: adjacent m-averages differ by d*m.
            ("drift", F + 0.25 * k, lambda m: 0.25 * m / math.sqrt(2)),
            ("falling drift", F - 3.0 * k, lambda m: 3.0 * m / math.sqrt(2)),
            # Period 2: averages over an even count cancel it.
            ("alternating", F + 0.5 * (-1.0) ** k, lambda m: math.sqrt(2) * 0.5 if m == 1 else 0.0),
            # Period 4: m = 1 differences +-1 alternately with 0 ... worked out by hand:
            # y = F + (0, 1, 0, -1): first differences 1, -1, -1, 1 -> adev 1/sqrt(2);
            # 2-averages 0.5, 0.5, -0.5, -0.5 -> differences of +-1 -> adev 1/sqrt(2);
            # 4-averages all equal -> 0.
            ("period 4", F + np.tile([0.0, 1.0, 0.0, -1.0], n // 4),
             lambda m: 1 / math.sqrt(2) if m <= 2 else 0.0),
        ]
        for name, y, expected in cases:
            with self.subTest(name):
                got = self.adev([y])
                self.assertEqual(sorted(got), [1, 2, 4, 8, 16, 32])
                for m, (adev, terms) in got.items():
                    self.assertAlmostEqual(adev, expected(m), delta=1e-6, msg=f"m={m}")
                    self.assertEqual(terms, n - 2 * m + 1)

    def test_white_noise_falls_as_one_over_root_tau(self):
        sigma, n = 0.01, 1 << 16
        y = F + np.random.default_rng(7).normal(0.0, sigma, n)
        got = {m: adev for m, (adev, _) in self.adev([y]).items() if m <= 256}
        for m, adev in got.items():
            with self.subTest(m=m):
                # The estimate has about 3n/(2m) degrees of freedom, so its
                # relative spread is about 1/sqrt(3n/m); allow four times that.
                expected = sigma / math.sqrt(m)
                self.assertAlmostEqual(adev, expected, delta=4 * expected / math.sqrt(3 * n / m))
        slope = np.polyfit(np.log(list(got)), np.log(list(got.values())), 1)[0]
        self.assertAlmostEqual(slope, -0.5, delta=0.03)

    def test_runs_are_pooled_and_no_difference_spans_two_runs(self):
        # Two drifting runs far apart: a difference across the cut would be huge.
        first = F + 0.5 * np.arange(10)
        second = F + 1e5 + 0.5 * np.arange(6)
        got = self.adev([first, second])
        for m, (adev, terms) in got.items():
            with self.subTest(m=m):
                self.assertAlmostEqual(adev, 0.5 * m / math.sqrt(2), delta=1e-6)
                self.assertEqual(terms, sum(max(0, len(r) - 2 * m + 1) for r in (first, second)))
        self.assertEqual(sorted(got), [1, 2, 4])  # m = 4 only from the run of 10

    def test_pooling_weighs_each_difference_once(self):
        # Run a: differences 0 (3 of them); run b: differences 2 (1). Pooled:
        # sigma^2 = (0 + 0 + 0 + 4) / (2 * 4).
        got = self.adev([[F, F, F, F], [F, F + 2]])
        self.assertAlmostEqual(got[1][0], math.sqrt(4 / 8), delta=1e-9)
        self.assertEqual(got[1][1], 4)

    def test_factors_grow_by_octaves_up_to_half_the_longest_run(self):
        cases = [(0, []), (1, []), (2, [1]), (3, [1]), (4, [1, 2]), (7, [1, 2]), (8, [1, 2, 4]), (9, [1, 2, 4])]
        for n, factors in cases:
            with self.subTest(n=n):
                self.assertEqual(octave_factors([[F] * n, [F]]), factors)
                self.assertEqual([p.m for p in allan_deviation([[F] * n])], factors)


class RecorderRunsTest(unittest.TestCase):
    def record(self, raw_lines):
        r = Recorder(io.StringIO())
        for t, raw in enumerate(raw_lines):
            if raw is None:
                r.port_lost(float(t), "gone")
            else:
                r.line(float(t), parse_line(raw))
        return r

    def test_the_series_is_cut_where_it_has_a_hole(self):
        a, b = b"1.0000000000E+07\r", b"2.0000000000E+07\r"
        cases = [
            ("unbroken", [a, a, b], [[1e7, 1e7, 2e7]]),
            ("kein Signal", [a, b"kein Signal\r", b], [[1e7], [2e7]]),
            ("garbled line", [a, b"1.00000#0000E+07\r", b], [[1e7], [2e7]]),
            ("port lost", [a, None, b], [[1e7], [2e7]]),
            ("not finite", [a, b"             INF\r", b], [[1e7], [2e7]]),
            ("cuts in a row leave no empty run", [a, None, b"kein Signal\r", b"x\r", b], [[1e7], [2e7]]),
            ("cut before the first result", [b"E+07\r", a], [[1e7]]),
        ]
        for name, lines, runs in cases:
            with self.subTest(name):
                r = self.record(lines)
                self.assertEqual([run for run in r.runs if run], runs)
                self.assertEqual(sum(len(run) for run in r.runs), len(r.values))

    def test_rows_and_counts(self):
        out = io.StringIO()
        r = Recorder(out)
        for raw in (b"1.0000000000E+07\r", b"kein Signal\r", b"?\r", b"             NAN\r"):
            r.line(1797938387.5, parse_line(raw))
        rows = out.getvalue().splitlines()
        self.assertEqual(rows, [
            "host_time,unix_time,value,event",
            "2026-12-22T11:19:47.500Z,1797938387.500000,1.0000000000E+07,result",
            "2026-12-22T11:19:47.500Z,1797938387.500000,,kein Signal",
            "2026-12-22T11:19:47.500Z,1797938387.500000,NAN,result",
        ])
        self.assertEqual(r.values, [1e7])
        self.assertIn("2 results, 1 times kein Signal, 1 lines that are not results", r.tally())
        self.assertIn("1 results not finite", r.tally())


class BackoffTest(unittest.TestCase):
    def test_doubles_up_to_the_limit_and_starts_again_after_a_reset(self):
        b = Backoff(1.0)
        self.assertEqual([b.take() for _ in range(6)], [0.1, 0.2, 0.4, 0.8, 1.0, 1.0])
        b.reset()
        self.assertEqual(b.take(), 0.1)
        self.assertEqual(Backoff(0.05).take(), 0.05)


if __name__ == "__main__":
    unittest.main()
