"""Splitting the serial byte stream into lines and telling what each line is.

The counter sends one line per measurement: the result as "%16.10E" (e.g.
"1.0000000000E+07"), or "kein Signal" when it lost the input, each followed by
CR LF. Anything else (a fragment of a line cut off when the port was opened,
line noise, a wrong bit rate) is an "other" line: counted, never fatal.
"""

import math
import re
from dataclasses import dataclass

RESULT = "result"
NO_SIGNAL = "kein Signal"
OTHER = "other"

# Longer than any line the counter sends (at most 18 characters and CR LF);
# a stream without line ends must not grow the buffer without bound.
MAX_LINE = 64

# One digit, a point, ten digits, an exponent of two or three digits; the
# field is right-aligned to 16 characters, so short texts carry leading blanks.
_RESULT_TEXT = re.compile(r" *[+-]?[0-9]\.[0-9]{10}E[+-][0-9]{2,3}")
# What the conversion makes of infinity and NaN.
_NONFINITE_TEXT = re.compile(r" *[+-]?(INF|NAN)")


@dataclass(frozen=True)
class Line:
    kind: str       # RESULT, NO_SIGNAL or OTHER
    text: str       # the line without its line end (blanks of the field kept off)
    value: float = math.nan


def parse_line(raw: bytes) -> Line:
    """Classifies one line, given without its LF (a trailing CR is dropped)."""
    if raw.endswith(b"\r"):
        raw = raw[:-1]
    # latin-1 maps every byte to a character: noise decodes without error.
    text = raw.decode("latin-1")
    if _RESULT_TEXT.fullmatch(text) or _NONFINITE_TEXT.fullmatch(text):
        return Line(RESULT, text.strip(), float(text))
    if text == NO_SIGNAL:
        return Line(NO_SIGNAL, text)
    return Line(OTHER, text)


class LineSplitter:
    """Cuts a byte stream, arriving in chunks of any size, into lines at LF."""

    def __init__(self, max_line: int = MAX_LINE):
        self._max_line = max_line
        self._partial = bytearray()
        self._discarding = False  # inside an overlong line, until its LF

    def feed(self, data: bytes) -> list:
        """Returns the lines completed by data, without their LF."""
        lines = []
        *complete, rest = data.split(b"\n")
        for piece in complete:
            if not self._discarding:
                self._partial += piece
                lines.append(bytes(self._partial[: self._max_line]))
            self._discarding = False
            self._partial.clear()
        if not self._discarding:
            self._partial += rest
            if len(self._partial) > self._max_line:
                # Reported once as a line of its own; the rest up to the next
                # LF is dropped.
                lines.append(bytes(self._partial[: self._max_line]))
                self._partial.clear()
                self._discarding = True
        return lines

    def reset(self) -> bytes:
        """Forgets the line in progress (the port was lost) and returns it."""
        partial = bytes(self._partial)
        self._partial.clear()
        self._discarding = False
        return partial
