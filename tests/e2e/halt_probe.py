#!/usr/bin/env python3
"""A boot image whose XZ stream has one byte spoilt, or whose size trailer
is smaller than what the stream decodes to, must never start the kernel:
the loader ends in its fatal-error routine and spins there (a short trailer
must not let the decoder write on over the loader's moved copy).

  tests/e2e/halt_probe.py [--build DIR] [--results FILE]

Each case boots such an image (tests/e2e/bootloaders.mk builds them) under
QEMU with its gdbstub on a Unix socket, looks at the program counter
through the stub until it lies inside `halt_with_error` or `halt_spin` of
the copy of the loader that ran (the image moves itself before it
decompresses), and then checks that the kernel printed nothing.  One line
"PASS name" or "FAIL name" per case goes to --results (default
BUILD/results/e2e-halt.res); a failure prints the last PC seen and the
output.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from imagesyms import Image  # noqa: E402

# name, image (build/e2e/<image>-<architecture>.img), image architecture,
# run-qemu.sh board, -kernel load address, start of RAM
CASES = [
    ("halt-bad-payload-virt", "bad-payload", "armv7-a", "virt", 0x40010000, 0x40000000),
    ("halt-bad-payload-versatilepb", "bad-payload", "armv5te", "versatilepb", 0x10000, 0x0),
    ("halt-short-trailer-virt", "short-trailer", "armv7-a", "virt", 0x40010000, 0x40000000),
    ("halt-short-trailer-versatilepb", "short-trailer", "armv5te", "versatilepb", 0x10000, 0x0),
]
DEADLINE = 20       # seconds for the loader to reach its halt


class Stub:
    """The least of GDB's remote protocol: packets out, packets back."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(5)
        self.s.connect(path)
        self.buf = b""

    def _byte(self):
        if not self.buf:
            self.buf = self.s.recv(4096)
            if not self.buf:
                raise EOFError("gdbstub closed")
        b, self.buf = self.buf[:1], self.buf[1:]
        return b

    def reply(self):
        while self._byte() != b"$":         # acks and noise before a packet
            pass
        data = b""
        while (b := self._byte()) != b"#":
            data += b
        self._byte(), self._byte()          # checksum
        self.s.sendall(b"+")
        return data.decode()

    def send(self, data, want_reply=True):
        self.s.sendall(b"$%s#%02x" % (data.encode(), sum(data.encode()) & 0xFF))
        return self.reply() if want_reply else None

    def kill(self):
        """End QEMU (it exits at once; no answer comes)."""
        self.s.sendall(b"$k#6b")

    def interrupt(self):
        self.s.sendall(b"\x03")
        return self.reply()

    def pc(self):
        """r15 from the register block.  A stop packet may still be queued
        before the answer (QEMU sends a second one after the first '?')."""
        r = self.send("g")
        while r[:1] in ("T", "S"):
            r = self.reply()
        return int.from_bytes(bytes.fromhex(r[15 * 8:16 * 8]), "little")


def run_case(build, name, kind, arch, board, load, ram):
    image = os.path.join(build, "e2e", "%s-%s.img" % (kind, arch))
    img = Image(build, arch, image)     # the copy moves by the size it carries
    halt = [tuple(load + img.relocation_offset(load, ram) + a for a in img.range(s))
            for s in ("halt_with_error", "halt_spin")]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "gdb")
        cmd = [os.path.join(ROOT, "tools", "run-qemu.sh"), image, "-b", board,
               "-t", str(DEADLINE + 10), "--", "-gdb", "unix:%s,server=on,wait=off" % path]
        qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
        pc, bad, stub = None, None, None
        try:
            end = time.monotonic() + DEADLINE
            while not os.path.exists(path) and time.monotonic() < end:
                time.sleep(0.05)
            stub = Stub(path)               # connecting stops the processor
            stub.send("?")
            while True:
                pc = stub.pc()
                if any(lo <= pc < hi for lo, hi in halt) or time.monotonic() >= end:
                    break
                stub.send("c", want_reply=False)
                time.sleep(0.5)
                stub.interrupt()
            if not any(lo <= pc < hi for lo, hi in halt):
                bad = "the processor did not reach the halt"
        except (OSError, EOFError) as e:
            bad = "gdbstub: %s" % e
        finally:
            # Through the stub when it answered; else run-qemu.sh's own
            # timeout ends QEMU, which runs in a process group of its own.
            try:
                stub.kill()
            except (AttributeError, OSError):
                pass
            out = qemu.communicate()[0].decode(errors="replace")
    if bad is None and "TK " in out:
        bad = "the kernel ran"
    detail = ["halt ranges: " + ", ".join("0x%08x-0x%08x" % r for r in halt),
              "last pc: " + ("none" if pc is None else "0x%08x" % pc),
              "command: " + " ".join(cmd)] + ["| " + l for l in out.splitlines()]
    return name, bad, detail


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--results")
    args = ap.parse_args()
    results = args.results or os.path.join(args.build, "results", "e2e-halt.res")
    os.makedirs(os.path.dirname(results), exist_ok=True)
    failed = 0
    with open(results, "w") as res:
        for case in CASES:
            name, bad, detail = run_case(args.build, *case)
            res.write("%s %s\n" % ("FAIL" if bad else "PASS", name))
            print("%s %s" % ("FAIL" if bad else "PASS", name))
            if bad:
                for line in [bad] + detail:
                    print("    " + line)
            failed += bool(bad)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
