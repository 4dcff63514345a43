#!/usr/bin/env python3
"""counter-sim --gdb under GDB itself (gdb-multiarch in batch mode) and under
raw packets. COUNTER_SIM and COUNTER_IMAGE name the program and the image;
without GDB the tests are skipped, except in CI (CI=true)."""
import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

SIM = os.environ.get("COUNTER_SIM", "")
IMAGE = os.environ.get("COUNTER_IMAGE", "")
GDB = shutil.which("gdb-multiarch") or shutil.which("arm-none-eabi-gdb")
IN_CI = os.environ.get("CI") == "true"
LIMIT = 120  # seconds for any one program or wait: a hang fails the test


def checksum(data):
    return b"%02x" % (sum(data) & 0xFF)


def packet(data):
    return b"$" + data + b"#" + checksum(data)


class Simulator:
    """counter-sim on a free loopback port (--gdb 0), stopped by its pid."""

    def __init__(self, directory, *args, image=IMAGE):
        self.stderr_path = os.path.join(directory, "sim.stderr")
        self.stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([SIM, "--image", image, "--fast", "--gdb", "0", *args],
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        deadline = time.monotonic() + LIMIT
        self.port = None
        while self.port is None:
            match = re.search(r"GDB server at 127\.0\.0\.1:(\d+)", self.log())
            if match:
                self.port = int(match.group(1))
            elif self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("counter-sim did not start its GDB server:\n" + self.log())
            else:
                time.sleep(0.05)

    def log(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait(self):
        return self.process.wait(timeout=LIMIT)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=LIMIT)
        self.stderr.close()


class Link:
    """A client that speaks the protocol itself: packets out, replies in,
    what the server prints on GDB's console (O packets) kept apart."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        self.received = b""
        self.console = ""

    def send(self, data):
        self.socket.sendall(packet(data))

    def interrupt(self):
        self.socket.sendall(b"\x03")

    def reply(self):
        deadline = time.monotonic() + LIMIT
        while True:
            match = re.match(rb"[+-]*\$([^#]*)#[0-9a-f]{2}", self.received, re.S)
            if match:
                self.received = self.received[match.end():]
                data = match.group(1)
                if data.startswith(b"O") and data != b"OK":
                    self.console += bytes.fromhex(data[1:].decode()).decode()
                    continue
                return data
            if time.monotonic() > deadline:
                raise AssertionError("no reply; received %r" % self.received)
            chunk = self.socket.recv(65536)
            if not chunk:
                raise AssertionError("connection closed; received %r" % self.received)
            self.received += chunk

    def ask(self, data):
        self.send(data)
        return self.reply()

    def monitor(self, command):
        """The console's text of a monitor command (its reply is OK)."""
        self.console = ""
        reply = self.ask(b"qRcmd," + command.encode().hex().encode())
        if reply != b"OK":
            raise AssertionError("monitor %s: %r" % (command, reply))
        return self.console

    def close(self):
        self.socket.close()


class GdbServerTest(unittest.TestCase):
    def setUp(self):
        if not SIM or not os.path.exists(IMAGE):
            self.fail_or_skip("COUNTER_SIM and COUNTER_IMAGE must name counter-sim and the image")
        self.directory = tempfile.mkdtemp(prefix="gdb_server_test_")
        self.sims = []

    def tearDown(self):
        for s in self.sims:
            s.close()
        shutil.rmtree(self.directory, ignore_errors=True)

    def fail_or_skip(self, why):
        if IN_CI:
            self.fail(why)
        self.skipTest(why)

    def simulator(self, *args, image=IMAGE):
        s = Simulator(self.directory, *args, image=image)
        self.sims.append(s)
        return s

    def gdb(self, sim, commands, interrupt_after=None, image=IMAGE):
        if GDB is None:
            self.fail_or_skip("no gdb-multiarch (bash scripts/setup.sh installs it)")
        argv = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
                "-ex", "target remote 127.0.0.1:%d" % sim.port]
        for c in commands:
            argv += ["-ex", c]
        gdb = subprocess.Popen(argv + [image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, start_new_session=True)
        if interrupt_after is not None:
            time.sleep(interrupt_after)
            os.kill(gdb.pid, signal.SIGINT)  # as Ctrl-C at GDB's prompt
        try:
            out, _ = gdb.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            gdb.kill()
            out, _ = gdb.communicate()
            self.fail("GDB hung:\n" + out.decode(errors="replace"))
        return out.decode(errors="replace")

    def value(self, text, name):
        match = re.search(name + r"=(\S+)", text)
        self.assertIsNotNone(match, name + " not printed:\n" + text)
        return match.group(1)

    def address(self, name, image=IMAGE):
        """A symbol's address, read from the image by GDB without a target."""
        if GDB is None:
            self.fail_or_skip("no gdb-multiarch (bash scripts/setup.sh installs it)")
        out = subprocess.run([GDB, "-nx", "-batch", "-ex", "printf \"%%x\\n\", &%s" % name, image],
                             capture_output=True, timeout=LIMIT).stdout.decode()
        return int(out.split()[-1], 16)

    def link(self, sim):
        link = Link(sim.port)
        self.addCleanup(link.close)
        return link

    def test_a_clients_breakpoints_and_watchpoints_go_with_it(self):
        handler = self.address("TIM15_IRQHandler")  # entered from 0.13 s of virtual time on
        result = self.address("F2_ergebnis")  # read at the end of the first window, near 1 s
        sim = self.simulator()
        for leaving in ("dropped while running", "dropped while halted", "detached"):
            with self.subTest(leaving), contextlib.closing(Link(sim.port)) as first:
                first.ask(b"?")
                self.assertEqual(first.ask(b"Z1,%x,2" % handler), b"OK")
                self.assertEqual(first.ask(b"Z3,%x,8" % result), b"OK")
                self.assertIn("breakpoints 1, watchpoints 1", first.monitor("status"))
                if leaving == "dropped while running":
                    first.send(b"c")
                    time.sleep(0.2)  # a few slices: it runs with the points set
                elif leaving == "detached":
                    self.assertEqual(first.ask(b"D"), b"OK")
                first.close()
                with contextlib.closing(Link(sim.port)) as second:
                    stop = second.ask(b"?")
                    if leaving != "dropped while halted":
                        self.assertEqual(stop, b"T02", "halted by the new client")
                    self.assertIn("breakpoints 0, watchpoints 0", second.monitor("status"))
                    # Well past the handler's first entry: only the interrupt stops it.
                    second.send(b"c")
                    time.sleep(1.5)
                    second.interrupt()
                    self.assertEqual(second.reply(), b"T02")
                    self.assertNotEqual(second.monitor("time"), "virtual time 0.000000000 s\n")

    def test_kill_ends_the_run_saying_so_with_its_files_complete(self):
        display = os.path.join(self.directory, "display.log")
        sim = self.simulator("--display-log", display)
        out = self.gdb(sim, ["continue", "monitor time", "kill"], interrupt_after=1.0)
        self.assertIn("[Inferior 1 (Remote target) killed]", out)
        self.assertEqual(sim.wait(), 0, sim.log())
        told = re.search(r"virtual time ([0-9.]+) s", out).group(1)
        self.assertIn("counter-sim: killed by the debugger at %s s of virtual time\n" % told, sim.log())
        self.assertNotIn("horizon", sim.log())
        with open(display, "rb") as f:
            lines = f.read().decode().splitlines(keepends=True)
        self.assertGreater(len(lines), 1, "the display changed in the time it ran")
        for line in lines:
            self.assertRegex(line, r"^[0-9.]+\|.*\|.*\|\n$", "every line written whole")

    def test_monitor_reset_as_probes_spell_it(self):
        sim = self.simulator()
        link = self.link(sim)
        reset_vector = bytes.fromhex(link.ask(b"m08000004,4").decode())
        reset_pc = int.from_bytes(reset_vector, "little") & ~1
        self.assertIn("reset halt", link.monitor("help"))
        for command in ("reset", "reset halt", "reset init", "reset run"):
            with self.subTest(command):
                link.send(b"c")
                time.sleep(0.3)
                link.interrupt()
                self.assertEqual(link.reply(), b"T02")
                self.assertNotEqual(link.monitor("time"), "virtual time 0.000000000 s\n")
                self.assertNotIn("unknown", link.monitor(command))
                if command == "reset run":
                    # It runs while the client stays at its prompt; it answers on the way.
                    first = float(re.search(r"([0-9.]+) s", link.monitor("time")).group(1))
                    time.sleep(0.3)
                    later = float(re.search(r"([0-9.]+) s", link.monitor("time")).group(1))
                    self.assertGreater(later, first)
                    link.interrupt()
                    self.assertEqual(link.reply(), b"T02")
                else:
                    self.assertEqual(link.monitor("time"), "virtual time 0.000000000 s\n")
                    pc = int.from_bytes(bytes.fromhex(link.ask(b"pf").decode()), "little")
                    self.assertEqual(pc, reset_pc, "halted at the reset vector")

    def test_load_programs_the_flash_through_the_memory_map(self):
        other = os.path.join(os.environ.get("COUNTER_TEST_IMAGES", ""), "handler_fault.elf")
        if not os.path.exists(other):
            self.fail_or_skip("COUNTER_TEST_IMAGES must name the test images")
        serial = os.path.join(self.directory, "serial.txt")
        # Started with another image; the firmware is loaded over it.
        sim = self.simulator("--seconds", "1.3", "--serial", serial, image=other)
        out = self.gdb(sim, ["info mem", "load", "compare-sections", "monitor reset halt",
                             "maint flush register-cache", "info symbol $pc", "continue"])
        self.assertRegex(out, r"0x0*8000000 +0x0*8020000 +flash blocksize 0x20000")
        self.assertRegex(out, r"0x20000000 +0x20020000 +rw")
        self.assertRegex(out, r"Section \.text, range 0x8[0-9a-f]+ -- 0x8[0-9a-f]+: matched")
        self.assertNotIn("MIS-MATCHED", out)
        self.assertIn("Reset_Handler in section .text", out)
        self.assertIn("exited normally", out)
        self.assertEqual(sim.wait(), 0, sim.log())
        with open(serial, "rb") as f:
            self.assertEqual(f.read().split(), [b"1.0000000000E+07"], "the loaded firmware ran and printed")

    def test_flash_packets_refuse_what_flash_cannot_take(self):
        sim = self.simulator()
        link = self.link(sim)
        original = link.ask(b"m08000000,8")
        cases = [
            (b"vFlashErase:08000000,1000", b"E02"),          # not whole blocks
            (b"vFlashErase:24000000,20000", b"E02"),         # not flash
            (b"vFlashErase:zz,20000", b"E01"),
            (b"vFlashWrite:08000000:\x01\x02", b"E03"),      # not erased
            (b"vFlashWrite:24000000:\x01\x02", b"E.memtype"),
            (b"vFlashErase:08000000,20000", b"OK"),
            (b"vFlashWrite:08000000:\x01}]", b"OK"),          # escaped '}'
            (b"vFlashWrite:0801fffe:\x01\x02\x03", b"E.memtype"),  # past the end
            (b"m08000000,4", original[:8]),                  # nothing programmed before vFlashDone
            (b"vFlashDone", b"OK"),
            (b"m08000000,4", b"017dffff"),                   # erased, then written
        ]
        for data, want in cases:
            with self.subTest(packet=data):
                self.assertEqual(link.ask(data), want)

    def test_the_thumb_bit_cannot_be_written_off(self):
        sim = self.simulator()
        link = self.link(sim)
        thumb = 1 << 24
        xpsr = int.from_bytes(bytes.fromhex(link.ask(b"p10").decode()), "little")
        self.assertTrue(xpsr & thumb, "the core runs Thumb code: xpsr 0x%x" % xpsr)
        registers = link.ask(b"g")
        at = 16 * 8  # xpsr follows r0-r12, sp, lr and pc
        cases = [
            (b"P10=00000000", b"E01", xpsr),
            (b"P10=" + (0x80000000).to_bytes(4, "little").hex().encode(), b"E01", xpsr),
            (b"G" + registers[:at] + b"00000000" + registers[at + 8:], b"E01", xpsr),
            (b"P10=" + (0x80000000 | thumb).to_bytes(4, "little").hex().encode(), b"OK", 0x80000000 | thumb),
        ]
        for data, want, after in cases:
            with self.subTest(packet=data[:16]):
                self.assertEqual(link.ask(data), want)
                self.assertEqual(int.from_bytes(bytes.fromhex(link.ask(b"p10").decode()), "little"), after)

    def test_breakpoint_registers_and_a_step_into_an_exception(self):
        sim = self.simulator()
        out = self.gdb(sim, [
            "break TIM15_IRQHandler", "continue",
            "info registers", "info all-registers",
            "printf \"ipsr=%d sp=%x msp=%x\\n\", $xpsr & 0x1ff, $sp, $msp",
            "delete", "break F2_messung if init_timer == 0", "continue", "delete",
            "printf \"thread_ipsr=%d\\n\", $xpsr & 0x1ff",
            # TIM15's interrupt (IRQ 116) set pending through the NVIC's ISPR3
            "set var *(unsigned int *)0xE000E20C = 0x00100000",
            "stepi",
            "printf \"pc=%x handler=%x ipsr=%d\\n\", $pc, &TIM15_IRQHandler, $xpsr & 0x1ff",
            "bt", "kill"])
        self.assertIn("Breakpoint 1, TIM15_IRQHandler", out)
        for register in ("r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "basepri", "control"):
            self.assertRegex(out, r"\n%s +0x[0-9a-f]+" % register)
        for register in ("d0", "d15", "s0", "s31", "fpscr"):
            self.assertRegex(out, r"\n%s +" % register, "FP registers")
        self.assertEqual(self.value(out, "ipsr"), str(16 + 116))
        self.assertEqual(self.value(out, "sp"), self.value(out, "msp"), "SP in handler mode is MSP")
        self.assertEqual(self.value(out, "thread_ipsr"), "0")
        # The step took the pending exception: it stands at the handler's first instruction.
        self.assertEqual(self.value(out, "pc"), self.value(out, "handler"), out)
        self.assertEqual(re.findall(r"ipsr=(\d+)", out)[-1], str(16 + 116))
        self.assertIn("<signal handler called>", out)

    def test_watchpoint_stops_at_a_window_end_with_the_value_the_serial_port_prints(self):
        serial = os.path.join(self.directory, "serial.txt")
        sim = self.simulator("--seconds", "1.3", "--serial", serial)
        out = self.gdb(sim, [
            "watch F2_ergebnis", "continue", "continue",  # the first window after the start is dropped
            "printf \"result=%.10E\\n\", F2_ergebnis",
            "monitor time", "delete", "continue"])
        self.assertIn("Hardware watchpoint 1: F2_ergebnis", out)
        self.assertIn("exited normally", out, "the run ends at --seconds")
        self.assertEqual(sim.wait(), 0, sim.log())
        with open(serial, "rb") as f:
            lines = f.read().decode().split()
        self.assertEqual(lines, [self.value(out, "result")], "the serial port prints the value watched")
        stopped_at = float(re.search(r"virtual time ([0-9.]+) s", out).group(1))
        self.assertTrue(1.0 < stopped_at < 1.2, out)

    def test_interrupt_while_running_then_reset(self):
        sim = self.simulator()
        out = self.gdb(sim, [
            "continue",  # interrupted by SIGINT to GDB
            "monitor time", "monitor status", "monitor reset", "maint flush register-cache",
            "printf \"pc=%x reset=%x\\n\", $pc, *(unsigned int *)0x08000004 & ~1", "monitor time", "kill"],
            interrupt_after=2.0)
        self.assertIn("received signal SIGINT", out)
        times = [float(t) for t in re.findall(r"virtual time ([0-9.]+) s", out)]
        self.assertGreater(times[0], 0.0, out)
        self.assertEqual(times[-1], 0.0, out)
        self.assertRegex(out, r"samples \d+, windows evaluated \d+")
        self.assertRegex(out, r"pins PE5=[01] PC0=[01]")
        self.assertEqual(self.value(out, "pc"), self.value(out, "reset"), "reset halts at the reset vector")

    def test_a_fault_stops_the_target_with_its_signal_where_it_happened(self):
        image = os.path.join(os.environ.get("COUNTER_TEST_IMAGES", ""), "handler_fault.elf")
        if not os.path.exists(image):
            self.fail_or_skip("COUNTER_TEST_IMAGES must name the test images")
        sim = self.simulator(image=image)  # an option given twice is refused
        out = self.gdb(sim, ["continue", "info symbol $pc", "continue"], image=image)
        self.assertIn("received signal SIGBUS", out)
        self.assertIn("image fault: bus fault", out, "the fault is told on GDB's console")
        self.assertRegex(out, r"TIM7_IRQHandler (\+ \d+ )?in section", "the PC is in the handler that faulted")
        self.assertEqual(out.count("received signal SIGBUS"), 2, "continuing stops at it again")
        self.assertIsNone(sim.process.poll(), "counter-sim halts instead of exiting")

    def test_a_port_in_use_is_refused_with_status_2_and_no_file_left(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        results = os.path.join(self.directory, "results")
        try:
            run = subprocess.run([SIM, "--image", IMAGE, "--gdb", str(taken.getsockname()[1]), "--results", results],
                                 capture_output=True, timeout=LIMIT)
        finally:
            taken.close()
        self.assertEqual(run.returncode, 2)
        self.assertRegex(run.stderr.decode(), r"^counter-sim: GDB server: port \d+ on 127\.0\.0\.1: .*in use\n$")
        self.assertFalse(os.path.exists(results), "the run never started: it leaves no output behind")

    def test_malformed_packets_get_the_protocols_answer(self):
        sim = self.simulator()
        link = socket.create_connection(("127.0.0.1", sim.port), timeout=LIMIT)
        received = b""

        def exchange(raw, want):
            nonlocal received
            link.sendall(raw)
            deadline = time.monotonic() + LIMIT
            while not received.startswith(want) or (want.endswith(b"$") is False and len(received) < len(want)):
                if time.monotonic() > deadline:
                    self.fail("no answer to %r" % raw)
                chunk = link.recv(65536)
                if not chunk:
                    self.fail("connection closed after %r" % raw)
                received += chunk
                if len(received) >= len(want):
                    break
            got, received = received[:len(want)], received[len(want):]
            return got

        def reply(data):
            return b"+" + packet(data)

        cases = [
            (b"$?#00", b"-"),                                    # bad checksum
            (b"$?#zz", b"-"),                                    # no checksum
            (packet(b"qNoSuchQuery"), reply(b"")),               # unknown command: empty reply
            (packet(b"vNoSuchPacket"), reply(b"")),
            (packet(b"m90000000,4"), reply(b"E02")),             # where no memory is
            (packet(b"mfffffffe,4"), reply(b"E02")),             # past the end of the address space
            (packet(b"mZZ,4"), reply(b"E01")),                   # not hex
            (packet(b"m20000000"), reply(b"E01")),               # no length
            (packet(b"M20000000,4:0102"), reply(b"E01")),        # fewer bytes than said
            (packet(b"p99"), reply(b"E01")),                     # no such register
            (packet(b"G00"), reply(b"E01")),                     # not all registers
            (packet(b"Z2,08000000,4"), reply(b"E02")),           # a watchpoint on flash
            (packet(b"Z9,08000000,2"), reply(b"E01")),
            (packet(b"Z0,90000000,2"), reply(b"E02")),           # a breakpoint where no code can be
            (packet(b"vCont;x"), reply(b"E01")),
            (packet(b"m" + b"0" * 5000), reply(b"E03")),         # longer than PacketSize
            # X with escaped bytes ('#' and '}'), then read back
            (packet(b"X24000000,2:}\x03}]"), reply(b"OK")),
            (packet(b"m24000000,2"), reply(b"237d")),
            (packet(b"?"), reply(b"S05")),                       # and the session goes on
        ]
        for raw, want in cases:
            with self.subTest(packet=raw[:40]):
                self.assertEqual(exchange(raw, want), want)
        # A dropped connection, mid-packet: counter-sim waits for the next one.
        link.sendall(b"$m2000")
        link.close()
        link = socket.create_connection(("127.0.0.1", sim.port), timeout=LIMIT)
        received = b""
        self.assertEqual(exchange(packet(b"?"), reply(b"S05")), reply(b"S05"))
        # Dropped while running: halted for the next client, and virtual time stands still.
        self.assertEqual(exchange(packet(b"c"), b"+"), b"+")
        time.sleep(0.5)
        link.close()
        link = socket.create_connection(("127.0.0.1", sim.port), timeout=LIMIT)
        received = b""
        self.assertEqual(exchange(packet(b"?"), reply(b"T02")), reply(b"T02"))
        monitor_time = packet(b"qRcmd," + b"time".hex().encode())
        first = exchange(monitor_time, b"+$O")
        self.assertEqual(first, b"+$O")
        time.sleep(0.3)
        link.sendall(monitor_time)
        deadline = time.monotonic() + LIMIT

        def told():
            return [bytes.fromhex(m.decode()).decode() for m in re.findall(rb"O([0-9a-f]+)#", b"$O" + received)]
        while len(told()) < 2 and time.monotonic() < deadline:
            received += link.recv(65536)
        told = told()
        self.assertEqual(len(told), 2, received)
        self.assertEqual(told[0], told[1], "virtual time stands still while halted")
        self.assertNotEqual(told[0], "virtual time 0.000000000 s\n", "the target ran before it was dropped")
        link.close()
        self.assertIsNone(sim.process.poll(), "counter-sim goes on after the client went")


if __name__ == "__main__":
    unittest.main()
