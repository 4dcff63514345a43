"""What was received, as CSV rows and as the series the statistics use."""

import csv
import math
from datetime import datetime, timezone

from .lines import NO_SIGNAL, OTHER, RESULT

PORT_OPEN = "port open"
PORT_LOST = "port lost"
ABORTED = "aborted"  # the last row of a file whose run ended on a failed write
CSV_HEADER = ("host_time", "unix_time", "value", "event")

# Other lines are shown one by one up to this many, then only counted.
SHOWN_OTHER_LINES = 20


def iso_time(t: float) -> str:
    return datetime.fromtimestamp(t, timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


class Recorder:
    def __init__(self, csv_file, report=lambda text: None):
        self._csv_file = csv_file
        self._csv = csv.writer(csv_file, lineterminator="\n")
        self._csv.writerow(CSV_HEADER)
        csv_file.flush()
        self._report = report
        self.times = []        # host time of each finite result
        self.values = []       # each finite result
        self.runs = [[]]       # the finite results, cut where the series has a hole
        self.marks = []        # (host time, event) of no-signal and port events
        self.counts = {RESULT: 0, NO_SIGNAL: 0, OTHER: 0, "non-finite": 0, PORT_LOST: 0}

    def _row(self, t: float, value: str, event: str):
        self._csv.writerow((iso_time(t), f"{t:.6f}", value, event))
        self._csv_file.flush()  # a user may follow the file while it grows

    def _cut(self):
        if self.runs[-1]:
            self.runs.append([])

    def line(self, t: float, line) -> None:
        self.counts[line.kind] += 1
        if line.kind == RESULT:
            self._row(t, line.text, RESULT)
            if math.isfinite(line.value):
                self.times.append(t)
                self.values.append(line.value)
                self.runs[-1].append(line.value)
            else:
                self.counts["non-finite"] += 1
                self._cut()
        elif line.kind == NO_SIGNAL:
            self._row(t, "", NO_SIGNAL)
            self.marks.append((t, NO_SIGNAL))
            self._cut()
        else:
            # Most likely a result garbled on the line: the series has a hole.
            self._cut()
            shown = self.counts[OTHER]
            if shown <= SHOWN_OTHER_LINES:
                self._report(f"not a result: {line.text!r}")
            if shown == SHOWN_OTHER_LINES:
                self._report("further lines that are not results are only counted")

    def port_opened(self, t: float, path: str) -> None:
        self._row(t, "", PORT_OPEN)
        self._report(f"reading {path}")

    def port_lost(self, t: float, reason: str) -> None:
        self.counts[PORT_LOST] += 1
        self._row(t, "", PORT_LOST)
        self.marks.append((t, PORT_LOST))
        self._cut()
        self._report(f"port lost: {reason}")

    def aborted(self, t: float) -> None:
        self._row(t, "", ABORTED)

    def tally(self) -> str:
        c = self.counts
        text = (f"{c[RESULT]} results, {c[NO_SIGNAL]} times kein Signal, "
                f"{c[OTHER]} lines that are not results, port lost {c[PORT_LOST]} times")
        if c["non-finite"]:
            text += f", {c['non-finite']} results not finite (left out of the statistics)"
        return text
