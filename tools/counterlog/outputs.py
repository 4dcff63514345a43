"""The output paths, checked before the port is read: no output may be written
over the port or over another output, and the plot's folder and format must
be ones it can be written in, so that a run is never lost at its end."""

import os
import tempfile

from .csv_output import STDOUT
from .failures import Refused, reason


def default_plot(output: str) -> str:
    """The CSV's name with .png, or counter-log.png beside a CSV on standard output."""
    return os.path.splitext(output)[0] + ".png" if output != STDOUT else "counter-log.png"


def same_file(a: str, b: str) -> bool:
    """Whether two names reach one file (through links, "." or "..")."""
    if os.path.realpath(a) == os.path.realpath(b):
        return True
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def check_csv(output: str, port: str) -> None:
    if output != STDOUT and same_file(output, port):
        raise Refused(f"-o {output}: the port; the CSV would be written over what is read")


def check_plot(plot: str, given: bool, output: str, port: str, formats) -> None:
    """formats: the extensions matplotlib writes (without the dot)."""
    name = f"--plot {plot}" if given else f"--plot {plot} (from the name of -o)"
    if plot == STDOUT:
        raise Refused("--plot -: the plot is a file, not standard output")
    if same_file(plot, port):
        raise Refused(f"{name}: the port; the plot would be written over what is read")
    if output != STDOUT and same_file(plot, output):
        raise Refused(f"{name}: the CSV of -o {output}; the plot would be written over it (name the plot with --plot)")
    extension = os.path.splitext(plot)[1]
    if extension and extension[1:].lower() not in formats:
        raise Refused(f"{name}: matplotlib writes no '{extension}' files (it writes "
                      f"{', '.join('.' + f for f in sorted(formats))})")
    target = os.path.realpath(plot)
    if os.path.exists(target) and not os.path.isfile(target):
        raise Refused(f"{name}: not a regular file")
    # The plot is written beside its name and renamed: try that folder now.
    folder = os.path.dirname(target)
    try:
        fd, trial = tempfile.mkstemp(dir=folder, prefix=".counter-log-")
    except OSError as e:
        raise Refused(f"{name}: cannot write in {folder}: {reason(e)}")
    os.close(fd)
    os.remove(trial)
