"""The CSV file (or standard output), written row by row to its descriptor.

A user follows a long run with tail -f, so each row reaches the file as it is
received, not at the end (a temporary file renamed at the end would show
nothing for hours and lose everything if the host went down). A write that
fails part-way through a row (a full disk) is cut back to the last complete
row, so the file never ends inside a row; the caller then marks it aborted.
"""

import errno
import fcntl
import os
import stat

from .failures import OutputLost, Refused, reason

STDOUT = "-"


class CsvOutput:
    def __init__(self, path: str):
        self.path = path
        self.name = "standard output (the CSV)" if path == STDOUT else f"-o {path}"
        self._created = False
        if path == STDOUT:
            self._fd = 1
        else:
            existed = os.path.lexists(path)
            try:
                self._fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
            except OSError as e:
                raise Refused(f"cannot write {self.name}: {reason(e)}")
            self._created = not existed
        self._end = _end_of_rows(self._fd)

    def write(self, text: str) -> None:
        """One whole row (the csv module writes each row in one call)."""
        data = text.encode("utf-8")
        done = 0
        try:
            while done < len(data):
                done += os.write(self._fd, data[done:])
        except OSError as e:
            if done:
                self._cut_back()
            raise OutputLost(f"cannot write {self.name}: {reason(e)}{_why(e)}")
        if self._end is not None:
            self._end += len(data)

    def ending(self) -> str:
        """What a lost file ends with, for the line that reports the loss."""
        where = "the file on standard output" if self.path == STDOUT else self.path
        return "" if self._end is None else f"; {where} ends at its last complete row"

    def flush(self) -> None:
        """Each row is written as it comes: nothing is held back."""

    def _cut_back(self):
        if self._end is None:
            return
        try:
            os.ftruncate(self._fd, self._end)
            os.lseek(self._fd, self._end, os.SEEK_SET)
        except OSError:
            pass  # a device or a file that shrank under us: nothing more to do

    def remove_unused(self):
        """Before the run: takes away the file that this run created (it holds only the header)."""
        self.close()
        if self._created:
            try:
                os.remove(self.path)
            except OSError:
                pass

    def close(self):
        if self._fd is None or self._fd == 1:
            self._fd = None
            return
        fd, self._fd = self._fd, None
        try:
            os.close(fd)
        except OSError as e:
            raise OutputLost(f"cannot close {self.name}: {reason(e)}")


def _end_of_rows(fd):
    """Where the rows written so far end, in a regular file; None for a pipe,
    a terminal or a device, where nothing can be cut back."""
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        if fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_APPEND:
            return os.fstat(fd).st_size  # (>> on the shell) each write goes to the end
        return os.lseek(fd, 0, os.SEEK_CUR)
    except OSError:
        return None


def _why(error: OSError) -> str:
    return " (its reader quit)" if error.errno == errno.EPIPE else ""
