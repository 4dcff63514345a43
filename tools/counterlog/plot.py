"""The PNG: results over time, and their Allan deviation."""

import matplotlib

matplotlib.use("Agg")  # a file, no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from .lines import NO_SIGNAL  # noqa: E402


def write_png(path, times, values, marks, mean, points):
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

    shown = [p for p in points if p.adev > 0] if mean else []
    if shown:
        tau = np.array([p.m for p in shown], dtype=float)
        rel = np.array([p.adev for p in shown]) / abs(mean)
        bottom.loglog(tau, rel, "o-", label="overlapping Allan deviation")
        bottom.loglog(tau, rel[0] * np.sqrt(tau[0] / tau), ":", color="tab:gray",
                      label="slope of white noise, 1/sqrt(tau)")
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
    bottom.set_ylabel("relative Allan deviation")
    bottom.grid(True, which="both", alpha=0.3)

    fig.savefig(path, dpi=100)
    plt.close(fig)
