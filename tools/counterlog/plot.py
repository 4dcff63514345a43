"""The PNG: results over time, and their deviations against tau."""

import os
import tempfile

import matplotlib

matplotlib.use("Agg")  # a file, no display needed
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
import numpy as np  # noqa: E402

from .lines import NO_SIGNAL  # noqa: E402


def formats():
    """The extensions (without the dot) that the plot can be written as."""
    return set(FigureCanvasAgg.get_supported_filetypes())


def _save(fig, path):
    """Into a temporary file beside the plot, renamed over it once complete: a
    failed write (a full disk) leaves no half-written plot, nor destroys the last."""
    target = os.path.realpath(path)  # a link to the plot stays a link
    kind = os.path.splitext(path)[1][1:].lower() or "png"
    fd, part = tempfile.mkstemp(dir=os.path.dirname(target), prefix=f".{os.path.basename(target)}.")
    try:
        with os.fdopen(fd, "wb") as f:
            fig.savefig(f, format=kind, dpi=100)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(part, 0o666 & ~umask)  # as an ordinary new file, not mkstemp's 0600
        os.replace(part, target)
    except BaseException:
        os.remove(part)
        raise


def _value(p):
    return p.value if hasattr(p, "value") else p.adev


def _series(axis, points, mean, marker, label):
    """One deviation against tau, relative, with its confidence interval where known."""
    shown = [p for p in points if _value(p) > 0]
    if not shown:
        return None
    tau = np.array([p.m for p in shown], dtype=float)
    rel = np.array([_value(p) for p in shown]) / abs(mean)
    if hasattr(shown[0], "low"):
        below = rel - np.array([p.low for p in shown]) / abs(mean)
        above = np.array([p.high for p in shown]) / abs(mean) - rel
        axis.errorbar(tau, rel, yerr=[below, above], fmt=marker, capsize=3, label=label)
    else:
        axis.loglog(tau, rel, marker, label=label)
    return tau, rel


def write_png(path, times, values, marks, mean, points, modified=(), parabolic=None):
    """points: the Allan deviation against tau; modified: the modified Allan
    deviation; parabolic: the parabolic deviation at the window."""
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 8), constrained_layout=True)
    t0 = min([*times, *(t for t, _ in marks)], default=0.0)

    top.plot(np.asarray(times) - t0, values, ".", markersize=3)
    labelled = set()
    for t, event in marks:
        lost = event == NO_SIGNAL
        top.axvline(t - t0, color="tab:red" if lost else "tab:gray", linestyle="--", linewidth=0.8,
                    label=None if event in labelled else event)
        labelled.add(event)
    if labelled:
        top.legend(loc="best")
    top.set_xlabel("host time / s")
    top.set_ylabel("result / Hz")
    top.set_title(f"{len(values)} results")
    top.grid(True, alpha=0.3)

    allan = _series(bottom, points, mean, "o-", "Allan deviation of averaged results") if mean else None
    if allan:
        _series(bottom, modified, mean, "s--", "modified Allan deviation")
        if parabolic is not None and parabolic.value > 0:
            _series(bottom, [parabolic], mean, "D", "parabolic deviation at the window (least squares)")
        tau, rel = allan
        bottom.plot(tau, rel[0] * np.sqrt(tau[0] / tau), ":", color="tab:gray",
                    label="slope of white FM, 1/sqrt(tau)")
        bottom.set_xscale("log")
        bottom.set_yscale("log")
        bottom.set_xticks(tau, [f"{m:g}" for m in tau])
        bottom.minorticks_off()
        bottom.legend(loc="best")
    else:
        if not points:
            why = "too few results for an Allan deviation"
        elif not mean:
            why = "mean 0: no relative Allan deviation"
        else:
            why = "all results equal: Allan deviation 0"
        bottom.text(0.5, 0.5, why, ha="center", va="center", transform=bottom.transAxes)
    bottom.set_xlabel("tau / s")
    bottom.set_ylabel("relative deviation")
    bottom.grid(True, which="both", alpha=0.3)

    try:
        _save(fig, path)
    finally:
        plt.close(fig)
