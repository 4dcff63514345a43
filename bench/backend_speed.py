#!/usr/bin/python3
"""How fast both back-ends simulate the board, and what one strobe costs.

For each build given (the current one, and an older one where it is at hand)
this measures, side by side in one run:
- virtual seconds per wall-clock second of `counter-sim --fast --report` at a
  10 MHz input, for the host build and for the emulated image, the best of
  several runs taken in turns (the runs are deterministic, the machine's
  speed is not);
- the same for the host build in realistic worlds (jitter, drift, a crystal
  that is off, phase noise, free strobes with jitter), at the same input;
- the image's capture path per strobe (TIM15 + TIM7 handler instructions,
  from --report);
- the host instructions per strobe in steady operation of both back-ends,
  counted by callgrind as the difference of two runs (0.5 s and 1.5 s), where
  valgrind is installed: the figure that does not move with the machine's
  load;
- whether both builds print the same results and serial bytes on a table of
  runs (ideal input, jitter, drift, gaps, no crystal, aligned and free).

Usage: backend_speed.py [--old-build DIR] [--build DIR] [--markdown]
A build directory holds host/counter-sim and target/firmware.elf.
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The table of runs whose results and serial bytes must not change with the
# simulator's speed: (name, seconds, options).
RUNS = [
    ("ideal 10 MHz", 5, []),
    ("12345678.9 Hz", 5, ["--freq", "12345678.9"]),
    ("jitter 1 ns", 5, ["--jitter", "1e-9"]),
    ("drift 0.5 Hz/s", 5, ["--drift", "0.5"]),
    ("gap 1.3 s to 1.6 s", 5, ["--gap", "1.3:1.6"]),
    ("no crystal", 5, ["--no-crystal"]),
    ("free strobes", 5, ["--strobe", "free"]),
    ("free, strobe jitter, 31.4 MHz", 5, ["--strobe", "free", "--strobe-jitter", "1e-8", "--freq", "31.4159265e6"]),
    ("1234.5678 Hz", 5, ["--freq", "1234.5678"]),
    ("tcxo noise", 5, ["--noise", "tcxo", "--seed", "7"]),
    ("input lost, 100 kHz", 26, ["--gap", "2:30", "--freq", "1e5"]),
    ("display stuck busy, no crystal", 5, ["--display-stuck-busy", "--no-crystal"]),
    ("no display, received bytes", 5, ["--no-display", "--rx-flood", "5000"]),
]
IMAGE_RUNS = [r for r in RUNS if r[1] <= 5][:6]  # the image runs at a third of real time: a subset
# The host back-end in the world as it is: what a run in real time must keep
# up with (name, options), 3 s of each.
WORLDS = [
    ("jitter 1 ns", ["--jitter", "1e-9"]),
    ("drift 0.5 Hz/s", ["--drift", "0.5"]),
    ("crystal 50 ppm off", ["--ref-ppm", "50"]),
    ("tcxo noise", ["--noise", "tcxo"]),
    ("free strobes with 10 ns of jitter", ["--strobe", "free", "--strobe-jitter", "1e-8"]),
]


class Build:
    def __init__(self, name, directory):
        self.name = name
        self.sim = os.path.join(directory, "host", "counter-sim")
        self.image = os.path.join(directory, "target", "firmware.elf")
        for path in (self.sim, self.image):
            if not os.path.isfile(path):
                sys.exit(f"backend_speed: {path}: no such file (build the host preset's counter-sim target and the target preset first)")


def report(sim, args):
    r = subprocess.run([sim, "--fast", "--report", *args], check=True, capture_output=True, text=True)
    return r.stderr


def number(pattern, text):
    m = re.search(pattern, text)
    return float(m.group(1)) if m else float("nan")


def ratios(builds, rounds):
    """Each build's and back-end's ratio in every round, the runs taken in turns."""
    seen = {}
    for _ in range(rounds):
        for b in builds:
            for backend, args in (("host", ["--seconds", "10"]), ("image", ["--image", b.image, "--seconds", "3"])):
                wall = number(r"wall time ([0-9.]+) s", report(b.sim, args))
                seen.setdefault((b.name, backend), []).append(float(args[-1]) / wall)
    return seen


def world_ratios(builds, rounds):
    """The host back-end's ratio in each world, every build's runs taken in turns."""
    seen = {}
    for _ in range(rounds):
        for name, options in WORLDS:
            for b in builds:
                wall = number(r"wall time ([0-9.]+) s", report(b.sim, ["--seconds", "3", *options]))
                seen.setdefault((b.name, name), []).append(3.0 / wall)
    return seen


def capture_path(build):
    text = report(build.sim, ["--image", build.image, "--seconds", "3"])
    return number(r"TIM15_IRQHandler ([0-9.]+)", text), number(r"TIM7_IRQHandler ([0-9.]+)", text)


def host_instructions_per_strobe(build, image=False):
    """Host instructions per strobe in steady operation, of the host build or
    of the emulated image, or None without valgrind."""
    if shutil.which("valgrind") is None:
        return None
    totals = []
    with tempfile.TemporaryDirectory() as d:
        procs = []
        for seconds in ("0.5", "1.5"):
            out = os.path.join(d, f"callgrind.{seconds}")
            backend = ["--image", build.image] if image else []
            procs.append(subprocess.Popen(
                ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", build.sim, *backend, "--fast",
                 "--seconds", seconds, "--report"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
        for p in procs:
            err = p.communicate()[1]
            if p.returncode != 0:
                sys.exit(f"backend_speed: callgrind of {build.sim} failed:\n{err}")
            instructions = number(r"Collected : (\d+)", err)
            strobes = number(r"strobes (\d+)", err)
            totals.append((instructions, strobes))
    (i0, s0), (i1, s1) = totals
    return (i1 - i0) / (s1 - s0)


def digest_of_run(sim, seconds, options, image=None):
    with tempfile.TemporaryDirectory() as d:
        results, serial = os.path.join(d, "results"), os.path.join(d, "serial")
        cmd = [sim, "--fast", "--seconds", str(seconds), "--results", results, "--serial", serial, *options]
        if image:
            cmd[1:1] = ["--image", image]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        h = hashlib.sha256()
        for path in (results, serial):
            with open(path, "rb") as f:
                h.update(f.read())
        return h.hexdigest()


def same_outputs(old, new, jobs):
    """For each run of the table: whether old and new print the same bytes."""
    work = [(name, "host", seconds, options) for name, seconds, options in RUNS]
    work += [(name, "image", seconds, options) for name, seconds, options in IMAGE_RUNS]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        def both(item):
            name, backend, seconds, options = item
            digests = [digest_of_run(b.sim, seconds, options, b.image if backend == "image" else None)
                       for b in (old, new)]
            return name, backend, digests[0] == digests[1]
        return list(pool.map(both, work))


def measure(builds, rounds=9, jobs=os.cpu_count() or 1):
    fig = {"builds": [b.name for b in builds], "ratio": ratios(builds, rounds), "capture": {}, "host_ips": {},
           "image_ips": {}, "worlds": world_ratios(builds, max(1, rounds - 2))}
    with concurrent.futures.ThreadPoolExecutor(2 * len(builds)) as pool:
        host = {b.name: pool.submit(host_instructions_per_strobe, b) for b in builds}
        image = {b.name: pool.submit(host_instructions_per_strobe, b, True) for b in builds}
        for b in builds:
            fig["capture"][b.name] = capture_path(b)
            fig["host_ips"][b.name] = host[b.name].result()
            fig["image_ips"][b.name] = image[b.name].result()
    fig["same"] = same_outputs(builds[0], builds[-1], jobs) if len(builds) > 1 else None
    return fig


def markdown(fig):
    names = fig["builds"]
    lines = ["| figure | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    def row(label, values):
        lines.append(f"| {label} | " + " | ".join(values) + " |")
    row("host back-end: virtual s per wall s (10 MHz, 10 s, best of the rounds)",
        [f"{max(fig['ratio'][(n, 'host')]):.2f}" for n in names])
    row("emulated image: virtual s per wall s (10 MHz, 3 s, best of the rounds)",
        [f"{max(fig['ratio'][(n, 'image')]):.2f}" for n in names])
    if len(names) > 1:
        # This machine's speed wanders by tens of percent between runs: the
        # runs of one round, taken in turns, are compared with each other.
        for backend in ("host", "image"):
            pairs = sorted(new / old for old, new in zip(fig["ratio"][(names[0], backend)],
                                                           fig["ratio"][(names[-1], backend)]))
            row(f"{backend}: {names[-1]} / {names[0]}, median of the rounds' pairs",
                ["", f"{statistics.median(pairs):.2f}"])
    for world, _ in WORLDS:
        row(f"host back-end, {world}: virtual s per wall s (3 s, best of the rounds)",
            [f"{max(fig['worlds'][(n, world)]):.2f}" for n in names])
    row("host back-end: host instructions per strobe (callgrind, steady operation)",
        ["n/a" if fig["host_ips"][n] is None else f"{fig['host_ips'][n]:.0f}" for n in names])
    row("emulated image: host instructions per strobe (callgrind, steady operation)",
        ["n/a" if fig["image_ips"][n] is None else f"{fig['image_ips'][n]:.0f}" for n in names])
    row("image: TIM15 handler instructions per strobe", [f"{fig['capture'][n][0]:.1f}" for n in names])
    row("image: TIM15 + TIM7, per strobe (budget 480 cycles)", [f"{sum(fig['capture'][n]):.1f}" for n in names])
    if fig["same"] is not None:
        differ = [f"{name} ({backend})" for name, backend, same in fig["same"] if not same]
        lines.append("")
        lines.append(f"Results and serial bytes of {names[0]} and {names[-1]} on {len(fig['same'])} runs "
                     f"({len(RUNS)} on the host build, {len(IMAGE_RUNS)} on the image): " +
                     ("the same bytes in every run." if not differ else "different in " + ", ".join(differ) + "."))
        if any(backend == "host" for name, backend, same in fig["same"] if not same):
            lines.append("")
            lines.append("A host run whose bytes differ is a change of what the model computes, not of its speed: "
                         "the commits between the two builds say which and why.")
        if differ and all(backend == "image" for name, backend, same in fig["same"] if not same):
            lines.append("")
            lines.append("The image's virtual time is its instruction count: an image whose handlers take another "
                         "number of instructions takes its samples at other instants, so its bytes differ from the "
                         "older image's. The host build's bytes are the ones the simulator's speed must not change.")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build to measure (default: build/)")
    ap.add_argument("--old-build", help="an older build to measure beside it")
    ap.add_argument("--rounds", type=int, default=9)
    args = ap.parse_args()
    builds = ([Build("old", args.old_build)] if args.old_build else []) + [Build("new" if args.old_build else
                                                                                "this build", args.build)]
    print(markdown(measure(builds, args.rounds)))


if __name__ == "__main__":
    main()
