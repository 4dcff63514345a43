"""The parabolic, Allan and modified Allan deviations with their degrees of
freedom, on series generated here for each noise type, against the responses
that theory gives for them."""
import math
import unittest

import numpy as np

from counterlog.stats import (allan_deviations, modified_allan_deviations, parabolic_deviation,
                              remove_drift)

LN2, LN3 = math.log(2.0), math.log(3.0)


def flicker(rng, n, h):
    """n samples, one per unit time, of a series whose one-sided density is
    h / f, synthesised in the frequency domain."""
    f = np.fft.rfftfreq(n, 1.0)
    c = np.zeros_like(f)
    c[1:] = np.sqrt(h / f[1:] * n / 4.0)
    z = c * (rng.standard_normal(f.size) + 1j * rng.standard_normal(f.size))
    return np.fft.irfft(z, n)


def least_squares_readings(x, per_window, tau0):
    """Back-to-back least-squares frequency estimates of phase samples x."""
    windows = x[: x.size // per_window * per_window].reshape(-1, per_window)
    t = (np.arange(per_window) - (per_window - 1) / 2.0) * tau0
    return windows @ t / np.dot(t, t)


class ResponsesTest(unittest.TestCase):
    """Each noise type with unit step and unit level; tau = m windows."""

    N = 1 << 17

    def series(self):
        rng = np.random.default_rng(20240601)
        n = self.N
        q = 1.0  # step variance of the random walk
        return [
            # name, frequency series, Allan variance(m), modified Allan variance(m), smallest m
            ("white PM", np.diff(rng.standard_normal(n + 1)),
             lambda m: 3.0 / m ** 2, lambda m: 3.0 / m ** 3, 1),
            # Phase of density 1 / f, so h1 = 4 pi^2, its band ending sharply at 1/2.
            ("flicker PM", np.diff(flicker(rng, n + 1, 1.0)),
             lambda m: (1.038 + 3.0 * math.log(math.pi * m)) / m ** 2,
             lambda m: 3.0 * math.log(256.0 / 27.0) / (2.0 * m ** 2), 16),
            ("white FM", rng.standard_normal(n),
             lambda m: 1.0 / m, lambda m: 1.0 / (2.0 * m), 16),
            ("flicker FM", flicker(rng, n, 1.0),
             lambda m: 2.0 * LN2, lambda m: 27.0 / 8.0 * LN3 - 4.0 * LN2, 8),
            # The average of a random walk over m steps: adjacent averages
            # differ by a sum of steps weighted by a triangle.
            ("random-walk FM", np.cumsum(rng.standard_normal(n) * math.sqrt(q)),
             lambda m: q * (2 * m * m + 1) / (6.0 * m), lambda m: 11.0 / 40.0 * q * m, 16),
        ]

    def test_each_deviation_covers_its_response(self):
        for name, y, avar, mvar, smallest in self.series():
            factors = [m for m in (1, 2, 4, 8, 16, 32, 64, 128, 256) if m >= smallest]
            for kind, points, theory in (("ADEV", allan_deviations([y], factors, 0.999), avar),
                                         ("MDEV", modified_allan_deviations([y], factors, 0.999), mvar)):
                for p in points:
                    with self.subTest(name=name, kind=kind, m=p.m):
                        expected = math.sqrt(theory(p.m))
                        self.assertLess(p.low, expected, f"{p.value} for {expected}, edf {p.edf}")
                        self.assertGreater(p.high, expected, f"{p.value} for {expected}, edf {p.edf}")
                        # An interval this wide would say nothing.
                        self.assertLess(p.high / p.low, 1.0 + 12.0 / math.sqrt(p.edf))

    def test_degrees_of_freedom_follow_the_published_approximations(self):
        rng = np.random.default_rng(5)
        n = 20000
        white_fm = rng.standard_normal(n)
        white_pm = np.diff(rng.standard_normal(n + 1))
        N = n + 1  # phase points
        for m in (1, 4, 16, 64):
            cases = [
                ("white FM", white_fm,
                 (3 * (N - 1) / (2 * m) - 2 * (N - 2) / N) * 4 * m * m / (4 * m * m + 5)),
                ("white PM", white_pm, (N + 1) * (N - 2 * m) / (2 * (N - m))),
            ]
            for name, y, published in cases:
                with self.subTest(name=name, m=m):
                    edf = allan_deviations([y], [m])[0].edf
                    self.assertAlmostEqual(edf / published, 1.0, delta=0.1)

    def test_intervals_cover_the_truth_as_often_as_they_say(self):
        rng = np.random.default_rng(11)
        trials, covered = 400, 0
        for _ in range(trials):
            p = allan_deviations([rng.standard_normal(64)], [4], 0.9)[0]
            covered += p.low < 0.5 < p.high  # sqrt(1 / 4)
        # 90 % of 400, give or take three binomial standard deviations (6).
        self.assertGreater(covered, 0.9 * trials - 18 - 12)  # the edf is estimated from the series
        self.assertLess(covered, 0.9 * trials + 18)


class ParabolicDeviationTest(unittest.TestCase):
    """Back-to-back least-squares readings of a source: their two-sample
    deviation is the parabolic deviation at the window, not the Allan one."""

    def test_least_squares_readings_give_the_parabolic_responses(self):
        rng = np.random.default_rng(3)
        per_window, tau0, windows = 1000, 1e-3, 4000
        tau = per_window * tau0
        sigma_x = 1e-9
        h2 = 8 * math.pi ** 2 * tau0 * sigma_x ** 2      # white PM of that spread, band to 1 / (2 tau0)
        h0 = 2e-20
        cases = [
            ("white PM", rng.standard_normal(per_window * windows) * sigma_x,
             3 * h2 / (2 * math.pi ** 2 * tau ** 3),
             3 * h2 / (2 * tau0) / (4 * math.pi ** 2 * tau ** 2)),  # the Allan variance, for contrast
            ("white FM", np.cumsum(rng.standard_normal(per_window * windows) * math.sqrt(h0 * tau0 / 2)),
             3 * h0 / (5 * tau), h0 / (2 * tau)),
        ]
        for name, x, pvar, avar in cases:
            with self.subTest(name):
                p = parabolic_deviation([least_squares_readings(x, per_window, tau0)], 0.999)
                self.assertEqual(p.terms, windows - 1)
                self.assertLess(p.low, math.sqrt(pvar))
                self.assertGreater(p.high, math.sqrt(pvar))
                self.assertFalse(p.low < math.sqrt(avar) < p.high)

    def test_too_few_results(self):
        self.assertIsNone(parabolic_deviation([[1e7], [1e7]]))
        self.assertEqual(parabolic_deviation([[1e7, 1e7 + 1]]).value, math.sqrt(0.5))


class DriftRemovalTest(unittest.TestCase):
    def test_a_line_is_taken_out_of_each_run(self):
        rng = np.random.default_rng(8)
        k = np.arange(4096)
        runs = [1e7 + 0.01 * k + rng.standard_normal(k.size) * 1e-3,
                2e7 - 0.3 * k[:100] + rng.standard_normal(100) * 1e-3]
        drifting = allan_deviations(runs, [64])[0].value
        flat = allan_deviations(remove_drift(runs), [64])[0]
        self.assertAlmostEqual(drifting, 0.01 * 64 / math.sqrt(2), delta=0.05 * drifting)
        self.assertLess(flat.low, 1e-3 / 8)
        self.assertGreater(flat.high, 1e-3 / 8)
        exact = remove_drift([[5.0, 7.0, 9.0, 11.0]])[0]
        np.testing.assert_allclose(exact, [8.0] * 4, atol=1e-12)  # the line through them, at its middle


if __name__ == "__main__":
    unittest.main()
