"""The PNG is written for every series the statistics accept, without warnings."""
import os
import tempfile
import unittest
import warnings

from counterlog.plot import write_png
from counterlog.stats import (allan_deviation, allan_deviations, modified_allan_deviations,
                              parabolic_deviation, summary)

F = 1e7


class PlotTest(unittest.TestCase):
    def test_writes_a_png_for_each_kind_of_series(self):
        cases = [
            ("drifting", [[F + 0.5 * k for k in range(16)]], []),
            ("constant: Allan deviation 0", [[F] * 8], [(3.5, "kein Signal")]),
            ("a single result", [[F]], [(0.5, "port lost")]),
            ("zero mean", [[-1.0, 1.0, -1.0, 1.0]], []),
            ("two runs, events of both kinds", [[F, F + 1, F], [F - 1, F + 2]],
             [(2.5, "kein Signal"), (2.7, "port lost"), (2.8, "port lost")]),
        ]
        for name, runs, marks in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                values = [v for r in runs for v in r]
                path = os.path.join(d, "p.png")
                times = [float(i) for i in range(len(values))]
                with warnings.catch_warnings():
                    warnings.simplefilter("error")
                    write_png(path, times, values, marks, summary(values).mean, allan_deviation(runs))
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                    os.remove(path)
                    # With the intervals, the modified and the parabolic deviation.
                    write_png(path, times, values, marks, summary(values).mean, allan_deviations(runs),
                              modified_allan_deviations(runs), parabolic_deviation(runs))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
