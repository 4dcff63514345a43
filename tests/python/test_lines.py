"""The line parser and the splitter of the byte stream."""
import math
import unittest

from counterlog.lines import MAX_LINE, NO_SIGNAL, OTHER, RESULT, LineSplitter, parse_line


class ParseLineTest(unittest.TestCase):
    def test_kinds_and_values(self):
        cases = [
            # raw line (LF already cut off)   kind       value
            (b"1.0000000000E+07\r",           RESULT,    1e7),
            (b"1.2345600000E+02\r",           RESULT,    123.456),
            (b"0.0000000000E+00\r",           RESULT,    0.0),
            (b"9.9999999999E-99\r",           RESULT,    9.9999999999e-99),
            (b"-1.0000000000E+07\r",          RESULT,    -1e7),        # 17 characters
            (b"1.0000000000E+100\r",          RESULT,    1e100),       # three-digit exponent
            (b"1.0000000000E+07",             RESULT,    1e7),         # LF without CR
            (b"             INF\r",           RESULT,    math.inf),    # right-aligned in 16
            (b"            -INF\r",           RESULT,    -math.inf),
            (b"kein Signal\r",                NO_SIGNAL, None),
            (b"0000E+07\r",                   OTHER,     None),        # tail of a line cut at opening
            (b"1.0000000000E+0\r",            OTHER,     None),        # cut in the exponent
            (b"1.000000000E+07\r",            OTHER,     None),        # nine digits after the point
            (b"1.0E+07\r",                    OTHER,     None),        # a number, but not the counter's
            (b"1.0000000000e+07\r",           OTHER,     None),        # lower-case exponent
            (b"1.0000000000E+07junk\r",       OTHER,     None),
            (b"1.0000000000E+07\r\r",         OTHER,     None),        # only one CR belongs to the line end
            (b"kein Signal \r",               OTHER,     None),
            (b"KEIN SIGNAL\r",                OTHER,     None),
            (b"\r",                           OTHER,     None),
            (b"",                             OTHER,     None),
            (b"\xff\xfe\x00\x80",             OTHER,     None),        # noise, not text
            (b"1.0000000000E+07\x00",         OTHER,     None),
        ]
        for raw, kind, value in cases:
            with self.subTest(raw=raw):
                line = parse_line(raw)
                self.assertEqual(line.kind, kind)
                if value is not None:
                    self.assertEqual(line.value, value)

    def test_result_text_is_kept_as_sent_without_padding(self):
        self.assertEqual(parse_line(b"1.2345678901E+07\r").text, "1.2345678901E+07")
        self.assertEqual(parse_line(b"             NAN\r").text, "NAN")
        self.assertTrue(math.isnan(parse_line(b"             NAN\r").value))

    def test_noise_keeps_its_bytes_in_the_text(self):
        self.assertEqual(parse_line(b"\xff\x00x\r").text, "\xff\x00x")


class LineSplitterTest(unittest.TestCase):
    STREAM = (b"0E+07\r\n1.0000000000E+07\r\nkein Signal\r\n\r\n"
              b"\xff\xfe\r\n1.2345678900E+07\r\n1.00")

    def test_any_chunking_gives_the_same_lines(self):
        whole = LineSplitter().feed(self.STREAM)
        self.assertEqual(whole, [b"0E+07\r", b"1.0000000000E+07\r", b"kein Signal\r", b"\r",
                                 b"\xff\xfe\r", b"1.2345678900E+07\r"])
        for size in (1, 2, 3, 7, 17, 18, 19):
            with self.subTest(chunk=size):
                s = LineSplitter()
                lines = []
                for i in range(0, len(self.STREAM), size):
                    lines += s.feed(self.STREAM[i:i + size])
                self.assertEqual(lines, whole)
                self.assertEqual(s.reset(), b"1.00")  # the unfinished line stays pending

    def test_overlong_line_is_one_line_and_memory_stays_bounded(self):
        long = b"x" * (10 * MAX_LINE)
        for size in (1, 5, MAX_LINE, len(long) + 2):
            with self.subTest(chunk=size):
                stream = long + b"\r\n1.0000000000E+07\r\n"
                s = LineSplitter()
                lines = []
                for i in range(0, len(stream), size):
                    lines += s.feed(stream[i:i + size])
                    self.assertLessEqual(len(s._partial), MAX_LINE)
                self.assertEqual(lines, [b"x" * MAX_LINE, b"1.0000000000E+07\r"])

    def test_reset_forgets_the_pending_line(self):
        s = LineSplitter()
        s.feed(b"1.000000")
        self.assertEqual(s.reset(), b"1.000000")
        self.assertEqual(s.feed(b"0000E+07\r\n"), [b"0000E+07\r"])  # not glued to the old fragment

    def test_reset_inside_an_overlong_line_reads_the_next_line(self):
        s = LineSplitter()
        s.feed(b"y" * (MAX_LINE + 1))
        s.reset()
        self.assertEqual(s.feed(b"kein Signal\r\n"), [b"kein Signal\r"])


if __name__ == "__main__":
    unittest.main()
