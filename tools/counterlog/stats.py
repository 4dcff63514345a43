"""Statistics of a series of results: mean, standard deviation and the
overlapping Allan deviation.

The counter sends one result per measurement window (1 s), so tau is counted
in windows. A series may be cut into runs (the counter lost its signal, the
port went away, a line was garbled): a difference is only ever formed inside
one run, and the Allan variance pools the squared differences of all runs.
"""

from dataclasses import dataclass

import numpy as np


@dataclass(frozen=True)
class Summary:
    n: int
    mean: float
    std: float  # sample standard deviation (n - 1); nan below two values


@dataclass(frozen=True)
class AllanPoint:
    m: int          # averaging factor: tau = m windows
    adev: float     # in the unit of the values
    terms: int      # number of second differences pooled


def summary(values) -> Summary:
    y = np.asarray(values, dtype=float)
    n = y.size
    if n == 0:
        return Summary(0, float("nan"), float("nan"))
    std = float(np.std(y, ddof=1)) if n > 1 else float("nan")
    return Summary(n, float(np.mean(y)), std)


def _second_differences(y: np.ndarray, m: int) -> np.ndarray:
    """Differences of adjacent, overlapping averages over m values."""
    # Relative to the first value: a running sum of values near 1e7 would
    # lose the digits that the differences live in.
    c = np.concatenate(([0.0], np.cumsum(y - y[0])))
    averages = (c[m:] - c[:-m]) / m
    return averages[m:] - averages[:-m]


def octave_factors(runs) -> list:
    """1, 2, 4 ... up to the largest m that the longest run still allows (2m values)."""
    longest = max((len(r) for r in runs), default=0)
    factors = []
    m = 1
    while 2 * m <= longest:
        factors.append(m)
        m *= 2
    return factors


def allan_deviation(runs, factors=None) -> list:
    """Overlapping Allan deviation at each averaging factor, pooled over runs.

    sigma^2(m) = sum of d^2 / (2 * number of d), d running over the differences
    of adjacent m-averages inside each run.
    """
    runs = [np.asarray(r, dtype=float) for r in runs]
    if factors is None:
        factors = octave_factors(runs)
    points = []
    for m in factors:
        total, terms = 0.0, 0
        for y in runs:
            if y.size >= 2 * m:
                d = _second_differences(y, m)
                total += float(np.dot(d, d))
                terms += d.size
        if terms:
            points.append(AllanPoint(m, float(np.sqrt(total / (2 * terms))), terms))
    return points
