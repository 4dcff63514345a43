"""counter-log run to its end against a pseudo-terminal that the test writes
the counter's lines into, with its outputs wherever the test points them."""
import os
import re
import subprocess
import sys
import threading

from processes import COUNTER_LOG, LIMIT

RESULT_LINE = b"1.0000000000E+07\r\n"


class FedPort:
    """A pseudo-terminal: counter-log reads its slave, the test writes into its master."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.path = os.ttyname(slave)
        os.close(slave)  # the master keeps the pty alive

    def send_results(self, count):
        os.write(self.master, RESULT_LINE * count)

    def close(self):
        os.close(self.master)


class Finished:
    def __init__(self, status, stdout, stderr_lines):
        self.status = status
        self.stdout = stdout
        self.stderr_lines = stderr_lines


def run_counter_log(port, args, feed=None, results=0, stdout=subprocess.PIPE, on_reading=None,
                    preexec_fn=None, limit=LIMIT):
    """Runs counter-log on port (a path) with args to its end. Once it reads the
    port, on_reading(proc) is called (if given) and `results` result lines are
    sent into feed (a FedPort). Returns how it ended."""
    proc = subprocess.Popen([sys.executable, COUNTER_LOG, port, *args], stdin=subprocess.DEVNULL,
                            stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
    lines = []
    failures = []

    def pump():
        for raw in proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            lines.append(line)
            if re.match(r"counter-log: reading ", line):
                try:
                    if on_reading:
                        on_reading(proc)
                    if results:
                        feed.send_results(results)
                except Exception as e:  # shown by the test, not lost in the thread
                    failures.append(e)

    out = []
    threads = [threading.Thread(target=pump, daemon=True)]
    if stdout is subprocess.PIPE and on_reading is None:
        threads.append(threading.Thread(target=lambda: out.append(proc.stdout.read()), daemon=True))
    for thread in threads:
        thread.start()
    try:
        proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise AssertionError(f"counter-log still running after {limit} s; stderr: {lines}")
    finally:
        for thread in threads:
            thread.join(timeout=LIMIT)
        for stream in (proc.stdout, proc.stderr):
            if stream:
                stream.close()
    if failures:
        raise failures[0]
    return Finished(proc.returncode, b"".join(out).decode("utf-8", "replace"), lines)

