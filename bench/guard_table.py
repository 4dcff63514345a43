#!/usr/bin/env python3
"""What the counter's guard against a miscounted window catches: for each
input frequency and strobe mode, the fewest missing periods (a gap in
mid-window) and the fewest extra edges (spurious edges at a rate of one in
two windows) after which the window is no result, and whether any printed
value strayed from the source's frequency by more than the precision.

Usage: bench/guard_table.py [--sim PATH] [--image FIRMWARE.ELF]
Prints a Markdown table; with --image it runs the emulated image instead of
the host build (slower: a few frequencies only).
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

FREQS = [1.0, 1e3, 1e6, 1e7, 31.4e6, 99e6]
IMAGE_FREQS = [1e3, 1e7]


def run(sim, image, freq, args):
    with tempfile.TemporaryDirectory() as d:
        results, serial = os.path.join(d, "r"), os.path.join(d, "s")
        cmd = [sim, "--fast", "--freq", repr(freq), "--results", results, "--serial", serial] + args
        if image:
            cmd += ["--image", image]
        p = subprocess.run(cmd, capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit(f"guard_table: {' '.join(cmd)} failed ({p.returncode}): {p.stderr.strip()}")
        windows = [line.split() for line in open(results)]
        lines = open(serial, "rb").read().decode(errors="replace").split("\r\n")
    printed = [float(x) for x in lines if x[:1] in " 0123456789" and x]
    return windows, printed


def window_ends(sim, image, freq, mode, seconds):
    windows, _ = run(sim, image, freq, ["--seconds", str(seconds), "--strobe", mode])
    return [float(w[0]) for w in windows]


def gap_refused(sim, image, freq, mode, seconds, ends, periods):
    # from just after an edge, so that exactly `periods` edges fall in it
    start = (math.floor((ends[2] + ends[3]) / 2 * freq) + 0.5) / freq
    gap = f"{start!r}:{start + periods / freq!r}"
    windows, printed = run(sim, image, freq, ["--seconds", str(seconds), "--strobe", mode, "--gap", gap])
    # the window that holds the gap ends at the first strobe after it, up to
    # a window later where the strobes wait for the input's edges
    end = start + periods / freq
    refused = any(w[-1] == "no-result" and start < float(w[0]) <= end + 2.0 for w in windows)
    return refused, printed


def smallest(values, test):
    for v in values:
        if test(v):
            return v
    return None


def row(sim, image, freq, mode):
    seconds = 9.2 if freq < 10 else 5.2
    ends = window_ends(sim, image, freq, mode, seconds)
    worst = 0.0
    def missing(g):
        nonlocal worst
        refused, printed = gap_refused(sim, image, freq, mode, seconds, ends, g)
        worst = max([worst] + [abs(v / freq - 1) for v in printed])
        return refused
    gap = smallest([1, 2, 3, 5, 10], missing)
    # spurious edges: about one in two windows, each window with one refused
    windows, printed = run(sim, image, freq, ["--seconds", str(seconds), "--strobe", mode, "--extra-edges", "0.5",
                                              "--seed", "3"])
    worst = max([worst] + [abs(v / freq - 1) for v in printed])
    extra_refused = sum(1 for w in windows if w[-1] == "no-result")
    return freq, mode, gap, extra_refused, len(windows), worst


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sim", default=os.path.join(os.path.dirname(__file__), "..", "build", "host", "counter-sim"))
    ap.add_argument("--image")
    a = ap.parse_args()
    if not os.access(a.sim, os.X_OK):
        sys.exit(f"guard_table: no counter-sim at {a.sim} (cmake --build --preset host --target counter-sim)")
    freqs = IMAGE_FREQS if a.image else FREQS
    jobs = [(f, m) for f in freqs for m in ("aligned", "free")]
    with ThreadPoolExecutor(max(1, (os.cpu_count() or 2) - 1)) as ex:
        rows = list(ex.map(lambda j: row(a.sim, a.image, *j), jobs))
    out = [f"back-end: {'emulated image' if a.image else 'host build'}, ideal world", "",
           "| input | strobes | fewest missing periods refused | windows refused with extra edges (0.5/s) | "
           "largest error printed |",
           "|---|---|---|---|---|"]
    for freq, mode, gap, extra, windows, worst in rows:
        g = "not within 10" if gap is None else str(gap)
        out.append(f"| {freq:g} Hz | {mode} | {g} | {extra} of {windows} | {worst:.1e} |")
    try:
        sys.stdout.write("\n".join(out) + "\n")
        sys.stdout.flush()
    except OSError as e:
        sys.stderr.write(f"guard_table: cannot write the table: {e.strerror}\n")
        sys.exit(4)

if __name__ == "__main__":
    main()
