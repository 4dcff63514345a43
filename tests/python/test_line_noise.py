"""counter-log on a pseudo-terminal that the test writes itself: whatever
arrives that is not a result is counted and reported, and never ends the run."""
import os
import tempfile
import unittest

from processes import CounterLog, results_in

NOISE = [
    b"0000E+07\r\n",                 # the tail of a line: the port opened mid-line
    b"1.0000000000E+07\r\n",
    b"\xff\xfe\x00\x80\r\n",         # a wrong bit rate looks like this
    b"#" * 500 + b"\r\n",            # no line end for a long time
    b"1.2345678900E+07\r\n",
    b"kein Signal\r\n",
    b"1.0000000000E+07junk\r\n",
    b"\r\n",
    b"1.2345678901E+07\r\n",
]


class LineNoiseTest(unittest.TestCase):
    def test_lines_that_are_not_results_are_counted_and_shown(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        port = os.ttyname(slave)
        os.close(slave)  # the master keeps the pty alive
        with tempfile.TemporaryDirectory() as d:
            log = CounterLog(port, os.path.join(d, "log.csv"), "--stats", "--plot", os.path.join(d, "p.png"))
            self.addCleanup(log.kill)
            log.wait_reading()
            os.write(master, b"".join(NOISE))
            rows = log.wait_rows(lambda rows: "1.2345678901E+07" in results_in(rows), "the last result")
            out = log.stop()
        self.assertEqual(log.proc.returncode, 0)
        self.assertEqual(results_in(rows), ["1.0000000000E+07", "1.2345678900E+07", "1.2345678901E+07"])
        self.assertEqual([r["event"] for r in rows],
                         ["port open", "result", "result", "kein Signal", "result"])
        shown = [line for line in log.stderr.lines if "not a result" in line]
        self.assertEqual(len(shown), 5)
        self.assertIn("'0000E+07'", shown[0])
        self.assertIn("3 results, 1 times kein Signal, 5 lines that are not results", log.stderr.lines[-1])
        # Each garbled line cut the series: no two results in a row, no Allan deviation.
        self.assertRegex(out, r"(?m)^n +3$")
        self.assertIn("too few results in one run", out)


if __name__ == "__main__":
    unittest.main()
