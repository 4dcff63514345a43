#!/usr/bin/python3
"""Measures the counter on the simulated board and writes docs/datasheet.md.

Every figure is measured in this run, side by side with its reference:
precision against input frequency (from counter-sim --results), the error
near simple ratios found by a sweep (near_ratios.py), the counter as an
instrument for noisy sources on an exact and a realistic crystal
(instrument.py), the image's footprint (from arm-none-eabi-size) and the
simulator's speed. Regenerating
the datasheet changes only the figures.
"""
import argparse
import concurrent.futures
import math
import os
import re
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import backend_speed  # noqa: E402
import instrument  # noqa: E402
import near_ratios  # noqa: E402

F_CLK = 240e6   # timer clock, Hz
TAU = 1.0       # window, s
WINDOWS = 10    # successive results per run, after the dropped first

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


NEAR_RATIOS = [1e6, 10e6 - 3, 10e6 - 1, 10e6, 10e6 + 1, 10e6 + 3, 12e6, 30e6, 60e6, 80e6]


def frequencies(quick=False):
    if quick:
        return [1e3, 1e5, 12345678.9, 10e6]
    log_spaced = list(np.logspace(3, 8, 30))
    # Near simple ratios to the 240 MHz timer clock: correlated quantisation.
    return sorted(set(round(f, 3) for f in log_spaced + NEAR_RATIOS))


CONFIGS = [
    ("aligned", 0.0),
    ("aligned", 100e-12),
    ("free", 0.0),
    ("free", 100e-12),
]
PHASES = [0.13, 0.61]


def run_one(sim, freq, strobe, jitter, phase):
    with tempfile.NamedTemporaryFile(suffix=".txt", delete=False) as f:
        results = f.name
    try:
        seconds = 1.2 + WINDOWS
        cmd = [sim, "--fast", "--seconds", str(seconds), "--freq", repr(freq), "--strobe", strobe,
               "--strobe-jitter", repr(jitter), "--phase", repr(phase), "--results", results]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # windows that were no result (a fourth word) are not the counter's output
        rows = [w for w in (line.split() for line in open(results)) if len(w) == 3]
    finally:
        os.unlink(results)
    # The first window after the start is partial and dropped by the counter.
    values = np.array([float(r[1]) for r in rows[1:]])
    samples = np.array([int(r[2]) for r in rows[1:]])
    return freq, strobe, jitter, values, samples


def measure(sim, jobs, quick):
    runs = [(f, s, j, p) for f in frequencies(quick) for (s, j) in CONFIGS for p in PHASES]
    out = {}
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        for freq, strobe, jitter, values, samples in pool.map(run_one, [sim] * len(runs), *zip(*runs)):
            key = (freq, strobe, jitter)
            v, n = out.get(key, (np.array([]), np.array([], dtype=int)))
            out[key] = (np.concatenate([v, values]), np.concatenate([n, samples]))
    table = []
    for (freq, strobe, jitter), (values, samples) in sorted(out.items()):
        rel = values / freq - 1.0
        n = float(np.mean(samples))
        table.append({
            "freq": freq, "strobe": strobe, "jitter": jitter,
            "std": float(np.std(rel, ddof=1)), "mean": float(np.mean(rel)),
            "n": n, "results": len(values),
            "ls_limit": 1.0 / (F_CLK * TAU * math.sqrt(n)),
            "reciprocal_limit": 1.0 / (F_CLK * TAU),
        })
    return table


def plot(table, path):
    fig, ax = plt.subplots(figsize=(9, 5.5))
    for strobe, jitter, style in [("aligned", 0.0, "o-"), ("aligned", 100e-12, "s--"),
                                  ("free", 0.0, "^-"), ("free", 100e-12, "v--")]:
        rows = [r for r in table if r["strobe"] == strobe and r["jitter"] == jitter]
        label = f"{strobe} strobes" + (f", {jitter * 1e12:.0f} ps rms strobe jitter" if jitter else "")
        ax.loglog([r["freq"] for r in rows], [max(r["std"], 1e-16) for r in rows], style, ms=3, label=label)
    rows = [r for r in table if r["strobe"] == "aligned" and r["jitter"] == 0.0]
    ax.loglog([r["freq"] for r in rows], [r["ls_limit"] for r in rows], "k:",
              label="white quantisation limit 1/(f_clk τ √N)")
    ax.axhline(1.0 / (F_CLK * TAU), color="grey", ls="-.", label="plain reciprocal counter 1/(f_clk τ)")
    ax.set_xlabel("input frequency (Hz)")
    ax.set_ylabel("relative standard deviation of successive 1 s results")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def footprint():
    elf = os.path.join(ROOT, "build", "target", "firmware.elf")
    text = subprocess.run(["arm-none-eabi-size", "-A", elf], check=True, capture_output=True, text=True).stdout
    sizes = {m.group(1): int(m.group(2)) for m in re.finditer(r"^(\.\S+)\s+(\d+)\s+\d+", text, re.M)}
    return sizes


def simulator_speed(old_build):
    """Both back-ends' speed and cost per strobe, beside an older build's where one is given."""
    builds = ([backend_speed.Build("old", old_build)] if old_build else []) + \
        [backend_speed.Build("new" if old_build else "this build", os.path.join(ROOT, "build"))]
    return backend_speed.measure(builds)


def run_windows(sim, *args):
    """The windows one run evaluated, (time, value, result?), and its serial lines as sent."""
    with tempfile.TemporaryDirectory() as d:
        results, serial = os.path.join(d, "results"), os.path.join(d, "serial")
        subprocess.run([sim, "--fast", "--results", results, "--serial", serial, *args], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        windows = [(float(w[0]), float(w[1]), len(w) == 3) for w in (line.split() for line in open(results))]
        lines = open(serial, "rb").read().decode("ascii").split("\r\n")[:-1]
    return windows, lines


def times(n):
    return "once" if n == 1 else f"{n} times"


def gap_figures(sim):
    """What the counter does when its input stops, and without the crystal."""
    rows = []
    windows, lines = run_windows(sim, "--seconds", "10.5", "--gap", "2.5:8")
    rejected = [t for t, _, ok in windows if not ok and t > 0.2]
    rows.append(("10 MHz, no input from 2.5 s to 8.0 s (aligned strobes)",
                 f"the window ending at {rejected[0]:.3f} s (5.5 s of ticks, 0.37 s of events) is no result; "
                 f"{len(lines)} results printed: {', '.join(sorted(set(lines)))}"))
    windows, lines = run_windows(sim, "--seconds", "40", "--gap", "3.5:1000")
    last = max(t for t, _, ok in windows if ok)
    rows.append(("10 MHz, input lost at 3.5 s for good",
                 f"last result's window at {last:.3f} s; \"kein Signal\" {times(lines.count('kein Signal'))} "
                 "in 40 s: 12 s after it, then every 11 s"))
    f = 31415926.5
    windows, lines = run_windows(sim, "--seconds", "5.5", "--freq", repr(f), "--gap", f"3.6:{3.6 + 4 / f!r}")
    rejected = [t for t, _, ok in windows if not ok and t > 0.2]
    rows.append(("31.4 MHz, four input periods missing at 3.6 s",
                 f"the window ending at {rejected[0]:.3f} s is no result; the others print {lines[0]}"))
    windows, lines = run_windows(sim, "--seconds", "20", "--strobe", "free", "--gap", "2.5:15")
    rows.append(("10 MHz, free strobes, no input from 2.5 s to 15 s",
                 f"{sum(1 for _, _, ok in windows if not ok)} windows are no result, "
                 f"\"kein Signal\" {times(lines.count('kein Signal'))}, then results again: "
                 f"{', '.join(sorted(set(lines) - {'kein Signal'}))}"))
    windows, lines = run_windows(sim, "--seconds", "4.5", "--no-crystal")
    value = float(lines[-1])
    rows.append(("10 MHz without the crystal (internal oscillator +0.2 %, the default)",
                 f"first line \"{lines[0]}\"; results {lines[-1]}, that is 10 MHz / {1e7 / value:.6f}"))
    return rows


def image_report(sim, seconds):
    elf = os.path.join(ROOT, "build", "target", "firmware.elf")
    r = subprocess.run([sim, "--image", elf, "--fast", "--seconds", str(seconds), "--report"], check=True,
                       capture_output=True, text=True)
    text = r.stderr
    def number(pattern):
        m = re.search(pattern, text)
        return float(m.group(1)) if m else float("nan")
    return {
        "ratio": number(r"ratio ([0-9.]+)"),
        "wall": number(r"wall time ([0-9.]+) s"),
        "instructions": number(r"instructions executed (\d+)"),
        "in_handlers": number(r"\((\d+) instructions in handlers\)"),
        "tim15": number(r"TIM15_IRQHandler ([0-9.]+)"),
        "tim7": number(r"TIM7_IRQHandler ([0-9.]+)"),
        "addiere": number(r"addiere_messpunkt ([0-9.]+) per call"),
        "entries15": number(r"IRQ 116 (\d+)"),
        "entries7": number(r"IRQ 55 (\d+)"),
        "stack": number(r"stack high-water mark (\d+)"),
        "strobes": number(r"strobes (\d+)"),
        "blocks": number(r"emulated: (\d+) blocks"),
        "stores": number(r"(\d+) stores to RAM"),
        "accesses": number(r"(\d+) peripheral accesses"),
    }


def image_figures(sim):
    """The flashable image on the emulated core: cost of the capture path, stack, speed.

    Two runs, to 1.3 s and to 2.3 s: their difference is the second after the
    first result, in steady operation (the first 0.13 s bring the display up,
    with no strobes yet)."""
    # The runs are deterministic but this machine's speed is not: each wall
    # time is the shortest of nine runs (of five, the steady figure, a
    # difference of two, moved by a quarter between datasheets).
    rounds = [(image_report(sim, 1.3), image_report(sim, 2.3)) for _ in range(9)]
    short, long = rounds[0]
    fig = dict(long)
    fig["share"] = (long["in_handlers"] - short["in_handlers"]) / (long["instructions"] - short["instructions"])
    for what in ("blocks", "stores", "accesses"):
        fig[what + "_per_strobe"] = (long[what] - short[what]) / (long["strobes"] - short["strobes"])
    fig["wall"] = min(l["wall"] for _, l in rounds)
    fig["ratio"] = 2.3 / fig["wall"]
    fig["steady_ratio"] = 1.0 / (fig["wall"] - min(s["wall"] for s, _ in rounds))
    return fig


def commit():
    try:
        return subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], check=True,
                              capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def reading(table):
    """The paragraph that explains the figures, with the figures filled in."""
    def ratios(strobe, jitter, near):
        return [r["std"] / r["ls_limit"] for r in table
                if r["strobe"] == strobe and r["jitter"] == jitter and (r["freq"] in NEAR_RATIOS) == near
                and r["freq"] >= 1e4]
    dithered = ratios("aligned", 100e-12, False)
    plain = ratios("aligned", 0.0, False)
    near = ratios("aligned", 100e-12, True)
    worst_near = max((r for r in table if r["strobe"] == "aligned" and r["jitter"] == 100e-12
                      and r["freq"] in NEAR_RATIOS), key=lambda r: r["std"] / r["ls_limit"], default=None)
    free = ratios("free", 100e-12, False)
    out = ["How to read it:", ""]
    if dithered and plain:
        out.append(
            f"- Aligned strobes, away from simple ratios to the timer clock (10 kHz and up): with 100 ps of strobe "
            f"jitter the scatter of successive results is {min(dithered):.2f} to {max(dithered):.2f} times the "
            f"white-quantisation limit (median {float(np.median(dithered)):.2f}); without jitter "
            f"{min(plain):.2f} to {max(plain):.2f} (median {float(np.median(plain)):.2f}). "
            + ("Both stay within a factor 1.5 of the limit, mostly below it"
               if max(dithered + plain) <= 1.5 else "Some exceed a factor 1.5 of the limit (see the table); most lie below it")
            + ": the input and the clock of the simulated board are perfectly "
            "stable, so the phase of each strobe against the tick advances by the same fraction from sample to "
            "sample. The quantisation errors then form an evenly spread sequence, which averages out faster than "
            "white noise; without jitter the same pattern even repeats from window to window, so successive "
            "results hardly differ and the mean error (a few 1e-12, from that pattern and from the rounding of "
            "the sums) is the figure that matters.")
    if near:
        out.append(
            f"- Near simple ratios (1, 10, 12, 30, 60 and 80 MHz, and 10 MHz +- 1 and 3 Hz) the strobes fall on "
            f"the same few tick phases and the errors are correlated: from {min(near):.2f} to {max(near):.2f} times "
            "the limit. At an exact ratio the error is the same in every window (scatter 0, shown at the bottom "
            "of the plot); a few hertz off it, the pattern drifts slowly through the windows and the scatter is "
            f"largest: {worst_near['std'] / worst_near['ls_limit']:.1f} times the limit at {worst_near['freq']:.7g} Hz. "
            "What would close it is a source of "
            "independent timing noise larger than a tick in the strobe path (dither), which the "
            "synchroniser does not have. These are sampled points; the sweep of offsets below finds the worst "
            "error of a printed result near each ratio.")
    if free:
        out.append(
            f"- Free strobes sample the event count at arbitrary times. Only the samples that found an event are "
            "points of the fit, each up to one request period (1 µs) after its edge at low input frequencies; "
            "at high ones every sample has events and it is the events that are quantised (one input period, "
            f"not one tick): {min(free):.1f} to {max(free):.0f} times the limit. A window with at most one "
            "event (inputs below 1 Hz) is no result.")
    out.append("- Below 1 MHz, aligned strobes come once per input edge, so N is the input frequency.")
    return out


def write_near_ratios(w, found):
    w("## The error near simple ratios")
    w("")
    w("Near a simple ratio of the input to the 240 MHz timer clock the aligned strobes fall on the same few tick "
      "phases, and a result's error depends on how fast that pattern slips through the window. Found, not "
      "sampled: a sweep of offsets from each ratio, 0 and 1 mHz to 100 Hz on either side on a log scale, "
      "each run printing a few results; the figure is the worst error of a printed result (11 digits) in "
      "units of its last digit, so 0.5 is the rounding alone.")
    w("")
    w("![near simple ratios](near_ratios.png)")
    w("")
    top = near_ratios.worst(found)
    if top:
        f0, df, err = top
        w(f"The worst printed result of the sweep is {err:.2f} units of its last digit off, at "
          f"{f0 / 1e6:g} MHz {df:+.4g} Hz.")
        w("")
    w("| ratio | worst error (last digits) | at offset (Hz) |")
    w("|---:|---:|---:|")
    for f0, points in found.items():
        good = [p for p in points if not math.isnan(p[1])]
        if good:
            df, err = max(good, key=lambda p: p[1])
            w(f"| {f0 / 1e6:g} MHz | {err:.2f} | {df:+.4g} |")
    w("")


def write_instrument(w, seen):
    w("## The counter as an instrument")
    w("")
    w(f"What the counter reports for a noisy source: the Allan deviation of its 1 s results at "
      f"{instrument.FREQ:.10g} Hz (averaged over τ = 2^k windows, from `counter-log`'s statistics), beside "
      "the source's own Allan deviation from its power-law coefficients (500 Hz band) and the counter's floor "
      "(the same run with a noiseless input). Left: each kind of noise alone; middle: the bench presets; "
      "right: the same presets with the board's crystal a cheap TCXO (`--ref-noise tcxo --ref-ppm 2`), so the "
      "floor there is what a user with such a crystal would see. At τ = 1 s the two-sample deviation of "
      "back-to-back results is the parabolic deviation of the least-squares fit, which falls faster than the "
      "Allan deviation for phase noise: white PM reads far below the source's own ADEV, flicker PM below it; "
      "for the FM kinds the counter reads the source's own.")
    w("")
    w("![the counter as an instrument](instrument.png)")
    w("")
    w("| source | counter at 1 s, exact crystal | source's own ADEV at 1 s | counter at 1 s, TCXO crystal |")
    w("|---|---:|---:|---:|")
    floor = instrument.at_one_second(seen, "presets", "floor")
    tcxo_floor = instrument.at_one_second(seen, "reference", "floor: the crystal alone")
    w(f"| none (the floor) | {floor:.3g} | 0 | {tcxo_floor:.3g} |")
    for (panel, label), (text, _) in seen.items():
        if panel == "floor" or text is None or panel == "reference":
            continue
        own = instrument.theory_adev(instrument.coefficients(text), 1.0)
        on_tcxo = instrument.at_one_second(seen, "reference", label) if panel == "presets" else float("nan")
        name = f"`--noise {text}` ({label})" if panel == "kinds" else f"`{label}`"
        w(f"| {name} | {instrument.at_one_second(seen, panel, label):.3g} | {own:.3g} | "
          + (f"{on_tcxo:.3g} |" if not math.isnan(on_tcxo) else "|"))
    w("")


def write(table, sizes, speed, image, gaps, out_dir, found, seen):
    lines = []
    w = lines.append
    w("# Frequency counter: datasheet")
    w("")
    w(f"Measured on the simulated board by `bench/datasheet.py`, commit {commit()}. Every figure below is")
    w("regenerated by the script; its text does not change between runs.")
    w("")
    w("## Precision against input frequency")
    w("")
    w(f"Conditions: 1 s windows, timer clock {F_CLK / 1e6:.0f} MHz, sampling requests every 1 µs, "
      f"{WINDOWS} successive results per run after the dropped first, {len(PHASES)} input phases per point, "
      "input without jitter; strobes aligned to the next input edge (+70 ns) or free-running (+20 ns after "
      "the request), without and with 100 ps rms strobe jitter. The figure of merit is the standard deviation "
      "of successive results, relative to the input frequency, against the white-quantisation limit "
      "1/(f_clk·τ·√N) of a least-squares counter (N samples per window) and the plain reciprocal "
      "counter's 1/(f_clk·τ).")
    w("")
    w("![precision](precision.png)")
    w("")
    for line in reading(table):
        w(line)
    w("")
    w("| input (Hz) | strobes | strobe jitter | std (rel.) | mean error (rel.) | N | LS limit | std / limit |")
    w("|---:|---|---:|---:|---:|---:|---:|---:|")
    for r in table:
        ratio = r["std"] / r["ls_limit"]
        w(f"| {r['freq']:.10g} | {r['strobe']} | {r['jitter'] * 1e12:.0f} ps | {r['std']:.3g} | {r['mean']:.3g} | "
          f"{r['n']:.0f} | {r['ls_limit']:.3g} | {ratio:.2f} |")
    w("")
    write_near_ratios(w, found)
    write_instrument(w, seen)
    w("## Gaps, a lost signal and the internal oscillator")
    w("")
    w("A window in which the input stopped is evaluated but not printed: every sample (or run of samples "
      "without events) is held against the events the last good window's rate expects for its ticks, and a "
      "window that missed more than two is no result, as is one without events or ticks. \"kein Signal\" "
      "comes 12 s after the last printed result's window, then every 11 s. Host back-end:")
    w("")
    w("| input | what the counter did |")
    w("|---|---|")
    for what, did in gaps:
        w(f"| {what} | {did} |")
    w("")
    w("## The capture path's cost on the target")
    w("")
    w("The flashable image `build/target/firmware.elf` on the emulated Cortex-M7 (one instruction per cycle), "
      "10 MHz input, 2.3 s of virtual time; the share from the second 1.3 s to 2.3 s, in steady operation:")
    w("")
    w("| figure | value |")
    w("|---|---:|")
    w(f"| `TIM15_IRQHandler`, instructions per entry (capture, gap check, regression update) | {image['tim15']:.1f} |")
    if image['addiere'] == image['addiere']:  # only where the image calls it; the handler has it inlined
        w(f"| of which `addiere_messpunkt`, per call (the regression's per-sample step) | {image['addiere']:.1f} |")
    w(f"| `TIM7_IRQHandler`, instructions per entry (request) | {image['tim7']:.1f} |")
    w(f"| both handlers, per strobe | {image['tim15'] + image['tim7']:.1f} |")
    w("| budget per strobe: 480 cycles at 480 MHz | 480 |")
    w(f"| interrupt share of the CPU at 1 MHz sampling (instructions in handlers, all of them) | "
      f"{100 * image['share']:.1f} % |")
    w("")
    w("## Footprint")
    w("")
    flash = sizes.get(".isr_vector", 0) + sizes.get(".text", 0) + sizes.get(".data", 0)
    w("From `arm-none-eabi-size -A build/target/firmware.elf`, against the memory layout: 1 KiB stack, variables and "
      "stack within the first 2 KiB of DTCM RAM.")
    w("")
    w("| section | bytes |")
    w("|---|---:|")
    for name in (".isr_vector", ".text", ".data", ".bss", ".stack"):
        if name in sizes:
            w(f"| {name} | {sizes[name]} |")
    w(f"| flash in all (vector table, code, start values) | {flash} |")
    w(f"| RAM in all (.data + .bss + .stack) of 2048 | "
      f"{sizes.get('.data', 0) + sizes.get('.bss', 0) + sizes.get('.stack', 0)} |")
    w(f"| stack high-water mark of 1024 (emulated image, 2.3 s, two results printed) | {image['stack']:.0f} |")
    w("")
    w("## Simulator speed")
    w("")
    w("Measured by `bench/backend_speed.py` in this run"
      + (", beside the older build given to `scripts/bench.sh --old`" if len(speed["builds"]) > 1 else "")
      + ": `counter-sim --fast --report` at a 10 MHz input, one core each, nine rounds of runs taken in turns.")
    w("")
    for line in backend_speed.markdown(speed).splitlines():
        w(line)
    w("")
    w("The realistic worlds' rows are what a run in real time must keep up with: at a ratio below 1, "
      "`counter-sim` without `--fast` falls behind and says so on stderr. Each is the ideal run's input with "
      "one imperfection; the ideal 10 MHz run is the floor of the cost.")
    w("")
    w("The host instructions per strobe (callgrind) hold from run to run where the timed ratios move by a "
      "fifth with the machine's load, but they weigh every instruction alike: an x87 division or a "
      "conversion between integers and long double counts as one and takes tens of cycles. Fewer "
      "instructions need not be faster, nor more slower.")
    w("")
    w(f"The emulated image over its steady operation (1.3 s to 2.3 s, best of nine): {image['steady_ratio']:.2f} "
      f"of real time, {image['ratio']:.2f} over its whole run of 2.3 s including the display's start-up. "
      "The host back-end "
      "simulates the firmware's register accesses; the emulator executes every instruction, except the "
      "repetitions of idle loops, which are counted: the main loop's up to the next interrupt, and the "
      "display's 1 us waits on a timer's flag up to the timer's event. Per strobe in steady operation it "
      "takes two exceptions, "
      f"{image['blocks_per_strobe']:.1f} blocks, {image['stores_per_strobe']:.1f} stores to RAM and "
      f"{image['accesses_per_strobe']:.1f} peripheral accesses, each through a hook of the instruction "
      "emulator (Unicorn 2.0.1): that is where its time goes.")
    w("")
    with open(os.path.join(out_dir, "datasheet.md"), "w") as f:
        f.write("\n".join(lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--sim", default=os.path.join(ROOT, "build", "host", "counter-sim"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--out", default=os.path.join(ROOT, "docs"))
    ap.add_argument("--quick", action="store_true", help="four frequencies, three windows: a trial of the script")
    ap.add_argument("--old-build", help="an older build (host/counter-sim, target/firmware.elf) to measure the "
                    "simulator's speed beside")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    global WINDOWS
    if args.quick:
        WINDOWS = 3
    table = measure(args.sim, args.jobs, args.quick)
    plot(table, os.path.join(args.out, "precision.png"))
    found = near_ratios.sweep(args.sim, args.jobs, args.quick)
    near_ratios.plot(found, os.path.join(args.out, "near_ratios.png"))
    seen = instrument.measure(args.sim, args.jobs, args.quick)
    instrument.plot(seen, os.path.join(args.out, "instrument.png"))
    write(table, footprint(), simulator_speed(args.old_build), image_figures(args.sim), gap_figures(args.sim), args.out,
          found, seen)
    print(f"wrote {os.path.join(args.out, 'datasheet.md')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
