"""The error of printed results near simple ratios of the input to the timer
clock, found by a fine sweep of offsets around each ratio rather than taken at
a few points: there the strobes fall on the same few tick phases, and how far
off a result is depends on how fast that pattern slips."""
import concurrent.futures
import math
import os
import re
import subprocess
import tempfile

import numpy as np

F_CLK = 240e6
# f_clk / k for the simple ratios below the counting limit (f_clk / 2):
# 1, 10, 12, 20, 30, 40, 60 and 80 MHz.
RATIOS = [F_CLK / k for k in (240, 24, 20, 12, 8, 6, 4, 3)]
PRINTED = re.compile(r"[0-9]\.[0-9]{10}E[+-][0-9]{2}")


def offsets(quick):
    """Hz from each ratio: 0 and both sides on a log scale from 1 mHz (a slip of
    a tick in hours) to 100 Hz (many ticks per window)."""
    side = np.logspace(-3, 2, 4 if quick else 26)
    return [-float(x) for x in side[::-1]] + [0.0] + [float(x) for x in side]


def last_digit(value):
    """The unit of the last digit of the counter's 11-digit result."""
    return 10.0 ** (math.floor(math.log10(abs(value))) - 10)


def printed_results(sim, freq, windows):
    with tempfile.TemporaryDirectory() as d:
        serial = os.path.join(d, "serial")
        subprocess.run([sim, "--fast", "--seconds", str(1.2 + windows), "--freq", repr(freq), "--phase", "0.13",
                        "--serial", serial], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = open(serial, "rb").read().decode("ascii").split("\r\n")
    return [float(line) for line in lines if PRINTED.fullmatch(line)]


def worst_error(sim, f0, df, windows):
    """The largest error of a printed result, in units of its last digit."""
    freq = f0 + df
    results = printed_results(sim, freq, windows)
    if not results:
        return f0, df, float("nan")
    return f0, df, max(abs(v - freq) / last_digit(v) for v in results)


def sweep(sim, jobs, quick):
    """{ratio: [(offset, worst error in last digits)]}, offsets in order."""
    windows = 2 if quick else 4
    ratios = RATIOS[1:3] if quick else RATIOS
    runs = [(f0, df) for f0 in ratios for df in offsets(quick)]
    out = {f0: [] for f0 in ratios}
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        for f0, df, err in pool.map(worst_error, [sim] * len(runs), *zip(*runs), [windows] * len(runs)):
            out[f0].append((df, err))
    return out


def plot(found, path):
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(9, 5.5))
    for f0, points in found.items():
        ax.plot([p[0] for p in points], [p[1] for p in points], ".-", ms=3, lw=0.8, label=f"{f0 / 1e6:g} MHz")
    ax.axhline(0.5, color="grey", ls="-.", label="rounding to the last digit alone")
    ax.set_xscale("symlog", linthresh=1e-3)
    ax.set_yscale("symlog", linthresh=1.0)
    ax.set_ylim(bottom=0.0)
    ax.set_xlabel("offset of the input from the simple ratio (Hz)")
    ax.set_ylabel("worst error of a printed result (units of its last digit)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8, ncol=2)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def worst(found):
    """(ratio, offset, error) of the worst printed result in the sweep."""
    return max(((f0, df, e) for f0, pts in found.items() for df, e in pts if not math.isnan(e)),
               key=lambda r: r[2], default=None)
