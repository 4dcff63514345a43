"""How counter-log ends when it cannot do its work: each failure is one line
on stderr (what, where, why) and one of these exit statuses."""

DONE = 0
INTERNAL = 1     # a fault of counter-log itself, or a Python package missing
REFUSED = 2      # a bad command line or an output that cannot be had: found before the port is read
PORT_UNUSABLE = 3  # the port, at the first attempt, is no serial port or cannot be set up
OUTPUT_LOST = 4  # an output failed while running or at the end (full disk, a reader that quit)


class Failure(Exception):
    """The line to show, and the exit status it ends counter-log with."""

    status = INTERNAL


class Refused(Failure):
    status = REFUSED


class PortUnusable(Failure):
    status = PORT_UNUSABLE


class OutputLost(Failure):
    status = OUTPUT_LOST


def reason(error: OSError) -> str:
    """The system's words for an OSError, without Python's decoration."""
    if error.strerror:
        return error.strerror
    return str(error)
