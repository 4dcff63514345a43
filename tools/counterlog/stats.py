"""Statistics of a series of results: mean, standard deviation, the
overlapping Allan deviation, and (below) the deviations that suit a
least-squares counter, with their degrees of freedom and confidence intervals.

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


# ---------------------------------------------------------------- deviations
# The counter fits each window by least squares, so a result is a
# parabolically weighted frequency estimate: the two-sample deviation of
# back-to-back results is the parabolic deviation (PDEV) at the window length.
# Averaging m results makes a series on which the Allan and modified Allan
# deviations at tau = m windows are formed. Each point comes with its
# equivalent degrees of freedom and a chi-square confidence interval.


@dataclass(frozen=True)
class Deviation:
    m: int          # tau = m windows
    value: float    # the deviation, in the unit of the values
    terms: int      # number of squared terms pooled
    edf: float      # equivalent degrees of freedom
    low: float      # confidence interval of the deviation
    high: float


def remove_drift(runs):
    """Each run less its least-squares line: a linear frequency drift taken out."""
    out = []
    for r in runs:
        y = np.asarray(r, dtype=float)
        if y.size >= 2:
            k = np.arange(y.size, dtype=float)
            k -= k.mean()
            slope = float(np.dot(k, y - y[0]) / np.dot(k, k))
            y = y - slope * k
        out.append(y)
    return out


def _edf(sequences, span):
    """Equivalent degrees of freedom of sum(d^2) / count over the sequences.

    For Gaussian d with autocovariance c(j), the estimate's mean is c(0) and
    its variance 2 sum_ij c(i - j)^2 / K^2, so that edf = 2 mean^2 / variance
    = K^2 c(0)^2 / (K c(0)^2 + 2 sum_j (K - j) c(j)^2). The terms overlap over
    `span` lags, beyond which they are taken as uncorrelated; c(j) is
    estimated from the sequences themselves.
    """
    total = sum(d.size for d in sequences)
    lags = min(span, max(d.size for d in sequences))
    sums = np.zeros(lags)
    counts = np.zeros(lags)
    for d in sequences:
        n = min(lags, d.size)
        sums[:n] += _lagged_products(d)[:n]
        counts[:n] += d.size - np.arange(n)
    c = np.divide(sums, counts, out=np.zeros(lags), where=counts > 0)
    if c[0] <= 0.0:
        return float(total)
    denominator = 0.0
    for d in sequences:
        j = np.arange(1, min(lags, d.size))
        denominator += d.size * c[0] ** 2 + 2.0 * float(np.dot(d.size - j, c[j] ** 2))
    return max(1.0, total ** 2 * c[0] ** 2 / denominator)


def _lagged_products(d):
    """sum_k d[k] d[k + j] for every lag j, by FFT (zero-padded, no wrap-around)."""
    size = 1 << int(2 * d.size - 1).bit_length()
    f = np.fft.rfft(d, size)
    return np.fft.irfft(f * np.conj(f), size)[: d.size]


def _point(m, sequences, scale, span, confidence):
    from scipy.stats import chi2  # only here: the plain statistics do without it

    terms = sum(d.size for d in sequences)
    var = sum(float(np.dot(d, d)) for d in sequences) / (terms * scale)
    edf = _edf(sequences, span)
    tail = (1.0 - confidence) / 2.0
    low = np.sqrt(var * edf / chi2.ppf(1.0 - tail, edf))
    high = np.sqrt(var * edf / chi2.ppf(tail, edf))
    return Deviation(m, float(np.sqrt(var)), terms, float(edf), float(low), float(high))


def _phase(y):
    """Phase (in values times windows) whose first differences are the values."""
    return np.concatenate(([0.0], np.cumsum(y - y[0])))


def parabolic_deviation(runs, confidence=0.95):
    """PDEV at the window length: sqrt(<(y[k+1] - y[k])^2> / 2), or None."""
    runs = [np.asarray(r, dtype=float) for r in runs]
    d = [np.diff(y) for y in runs if y.size >= 2]
    if not d:
        return None
    return _point(1, d, 2.0, 2, confidence)


def allan_deviations(runs, factors=None, confidence=0.95):
    """Overlapping ADEV of the m-averaged results, m = 1, 2, 4 ..."""
    runs = [np.asarray(r, dtype=float) for r in runs]
    if factors is None:
        factors = octave_factors(runs)
    points = []
    for m in factors:
        d = [_second_differences(y, m) for y in runs if y.size >= 2 * m]
        if d:
            points.append(_point(m, d, 2.0, 2 * m, confidence))
    return points


def modified_allan_deviations(runs, factors=None, confidence=0.95):
    """Modified Allan deviation at tau = m windows: the second differences of
    the phase at lag m, summed over m consecutive starts, over 2 m^2 tau^2.
    Needs 3m values in a run."""
    runs = [np.asarray(r, dtype=float) for r in runs]
    longest = max((r.size for r in runs), default=0)
    if factors is None:
        factors = []
        m = 1
        while 3 * m <= longest:
            factors.append(m)
            m *= 2
    points = []
    for m in factors:
        d = []
        for y in runs:
            if y.size < 3 * m:
                continue
            x = _phase(y)
            s = x[2 * m:] - 2.0 * x[m:-m] + x[: -2 * m]
            c = np.concatenate(([0.0], np.cumsum(s)))
            d.append((c[m:] - c[:-m]) / m)  # the m-sum, over m
        if d:
            points.append(_point(m, d, 2.0 * m * m, 3 * m, confidence))
    return points
