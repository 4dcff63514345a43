"""The counter as an instrument: what it reports for a noisy source (the
Allan deviation of its results, averaged over tau = 2^k windows) beside the
source's own Allan deviation from its power-law coefficients and the
counter's floor (the same run with a noiseless input), on an exact crystal
and on a realistic one."""
import concurrent.futures
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from counterlog import stats  # noqa: E402

# Away from simple ratios to the timer clock, where small phase wander moves
# no capture (see the near-ratio sweep).
FREQ = 12345678.9
BAND = 500.0  # Hz: the simulated phase noise's upper band edge

# One kind of noise each, strong enough to stand above the floor.
KINDS = [
    ("white PM", "h2=1e-18"),
    ("flicker PM", "h1=1e-18"),
    ("white FM", "h0=1e-20"),
    ("flicker FM", "h-1=1e-21"),
    ("random-walk FM", "h-2=1e-22"),
]
PRESETS = ["ocxo", "rubidium", "tcxo", "gpsdo"]
# The board's crystal as bought: a cheap temperature-compensated oscillator,
# 2 ppm off (the offset moves every result alike and no deviation).
REALISTIC_REFERENCE = ["--ref-noise", "tcxo", "--ref-ppm", "2"]


def coefficients(text):
    """{exponent: h} of a preset's name or an h-list, as counter-sim reads it."""
    if "=" not in text:
        text = PRESET_LISTS[text]
    out = {}
    for item in text.split(","):
        key, value = item.split("=")
        out[int(key[1:])] = float(value)
    return out


def _preset_lists():
    """The presets' coefficients, read from the simulator's own table."""
    source = open(os.path.join(ROOT, "sim", "parts", "noise_presets.cpp")).read()
    out = {}
    for name, numbers in re.findall(r'\{"(\w+)", "[^"]*", \{([^}]*)\}\}', source):
        h = [float(v) for v in numbers.split(",")]
        out[name] = ",".join(f"h{e}={v!r}" for e, v in zip((2, 1, 0, -1, -2), h) if v)
    return out


PRESET_LISTS = _preset_lists()


def theory_adev(h, tau):
    """The Allan deviation of power-law noise {exponent: h}, band edge BAND."""
    var = 0.0
    two_pi = 2.0 * math.pi
    var += h.get(2, 0.0) * 3.0 * BAND / (two_pi ** 2 * tau ** 2)
    var += h.get(1, 0.0) * (1.038 + 3.0 * math.log(two_pi * BAND * tau)) / (two_pi ** 2 * tau ** 2)
    var += h.get(0, 0.0) / (2.0 * tau)
    var += h.get(-1, 0.0) * 2.0 * math.log(2.0)
    var += h.get(-2, 0.0) * two_pi ** 2 * tau / 6.0
    return math.sqrt(var)


def run(sim, results_wanted, args):
    """The Allan deviation of the counter's results, relative: [(tau, adev)]."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "results")
        subprocess.run([sim, "--fast", "--seconds", str(1.2 + results_wanted), "--freq", repr(FREQ),
                        "--results", path, *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rows = [w for w in (line.split() for line in open(path)) if len(w) == 3]
    values = np.array([float(r[1]) for r in rows[1:]])  # the restart's short window left out
    rel = values / FREQ - 1.0
    return [(p.m * 1.0, p.value) for p in stats.allan_deviations([rel])]


def measure(sim, jobs, quick):
    """{(panel, label): (noise text or None, [(tau, adev)])}."""
    results_wanted = 16 if quick else 64
    presets = PRESETS[:2] if quick else PRESETS
    kinds = KINDS[2:4] if quick else KINDS
    jobs_list = [("kinds", "floor", None, [])]
    jobs_list += [("kinds", name, text, ["--noise", text]) for name, text in kinds]
    jobs_list += [("presets", "floor", None, [])]
    jobs_list += [("presets", p, p, ["--noise", p]) for p in presets]
    jobs_list += [("reference", "floor: the crystal alone", None, REALISTIC_REFERENCE)]
    jobs_list += [("reference", p, p, ["--noise", p] + REALISTIC_REFERENCE) for p in presets]
    out = {}
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(run, sim, results_wanted, args): (panel, label, text)
                   for panel, label, text, args in jobs_list}
        for f, (panel, label, text) in futures.items():
            out[(panel, label)] = (text, f.result())
    return out


def plot(found, path):
    import matplotlib.pyplot as plt
    titles = {"kinds": "each kind of noise, exact crystal", "presets": "bench sources, exact crystal",
              "reference": "bench sources, on a cheap TCXO as the board's crystal"}
    fig, axes = plt.subplots(1, 3, figsize=(15, 5.5), sharey=True)
    reference_h = coefficients("tcxo")
    for ax, panel in zip(axes, ("kinds", "presets", "reference")):
        colours = iter(plt.rcParams["axes.prop_cycle"].by_key()["color"])
        for (p, label), (text, points) in found.items():
            if p != panel or not points:
                continue
            taus = np.array([t for t, _ in points])
            devs = np.array([max(v, 1e-16) for _, v in points])
            if text is None:
                ax.loglog(taus, devs, "k:", lw=1.5, label=label)
                if panel == "reference":
                    ax.loglog(taus, [theory_adev(reference_h, t) for t in taus], "k-", lw=0.6,
                              label="the crystal's own ADEV")
                continue
            colour = next(colours)
            h = coefficients(text)
            if panel == "reference":
                # independent sources: their variances add
                truth = [math.hypot(theory_adev(h, t), theory_adev(reference_h, t)) for t in taus]
            else:
                truth = [theory_adev(h, t) for t in taus]
            ax.loglog(taus, devs, "o-", color=colour, ms=4, label=f"{label}: counter")
            ax.loglog(taus, truth, "--", color=colour, lw=1, label=f"{label}: source's own")
        ax.set_title(titles[panel], fontsize=10)
        ax.set_xlabel("τ (s)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7)
    axes[0].set_ylabel("Allan deviation (relative)")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def at_one_second(found, panel, label):
    points = found.get((panel, label), (None, []))[1]
    return points[0][1] if points else float("nan")
