#!/usr/bin/env python3
"""End-to-end boots under QEMU, checked against the test kernel's report.

  tests/e2e/run.py [--build DIR] [--results FILE] [-k SUBSTRING] [--list] [-v]

Runs every case of tests/e2e/cases.py (or those whose name contains one
of the -k substrings) through tools/run-qemu.sh, several at a time, and
writes one line "PASS name" or "FAIL name" per case to --results (default
BUILD/results/e2e.res).  For a failed case it prints what did not match,
the command and the kernel's report.  -v prints every report.  Exits 1 when
a case failed.

A case is one call of boot() in the table; see cases.py for the fields.
The report is the kernel's lines "TK key=value"; a key may appear several
times (mem, atag, dtb.rsv).  Expectations, by value type:
  int         the key's value is that number in the kernel's 0x%08x form
  str         one of the key's values is exactly that text
  list        the key's values are exactly these, in order
  Re(pattern) one of the key's values matches the regular expression
  None        the key is absent
  callable    called with the build directory when the case runs; gives one
              of the above (for values that depend on the built image)
"""
import argparse
import glob
import importlib
import concurrent.futures
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RUN_QEMU = os.path.join(ROOT, "tools", "run-qemu.sh")


class Re:
    def __init__(self, pattern):
        self.pattern = pattern

    def __repr__(self):
        return "Re(%r)" % self.pattern


class Board:
    """What QEMU's own boot loader hands a raw image on a board (run-qemu.sh
    presets of the same name): start of RAM, machine type, boot information
    address and kind, entry mode."""

    def __init__(self, ram, r1, info, boot, mode="svc"):
        self.ram, self.r1, self.info, self.boot, self.mode = ram, r1, info, boot, mode

    @property
    def load(self):
        """Where -kernel puts a raw image."""
        return self.ram + 0x10000


BOARDS = {
    "virt": Board(0x40000000, 0xFFFFFFFF, 0x48000000, "dtb"),
    "virt-a7": Board(0x40000000, 0xFFFFFFFF, 0x48000000, "dtb"),
    "virt-hyp": Board(0x40000000, 0xFFFFFFFF, 0x48000000, "dtb", mode="hyp"),
    "vexpress-a9": Board(0x60000000, 0x8E0, 0x60000100, "atags"),
    "vexpress-a15": Board(0x80000000, 0x8E0, 0x80000100, "atags"),
    "versatilepb": Board(0x00000000, 0x183, 0x100, "atags"),
    "versatilepb-1136": Board(0x00000000, 0x183, 0x100, "atags"),
    "versatilepb-1176": Board(0x00000000, 0x183, 0x100, "atags"),
    "realview-eb": Board(0x00000000, 0x33B, 0x100, "atags"),
}

MIB = 1 << 20
ATAG_CORE, ATAG_MEM, ATAG_CMDLINE, ATAG_NONE = 0x54410001, 0x54410002, 0x54410009, 0


def span(start, size):
    """A memory range as the kernel prints it (mem, dtb.rsv, atag.initrd2)."""
    def h(v):
        return "0x%016x" % v if v >> 32 else "0x%08x" % v
    return h(start) + "+" + h(size)


def sound(board, entry=None, ram_mib=256, append=None, boot=None, **more):
    """The report of a sound hand-off on `board`: the registers QEMU's boot
    loader passes, the kernel at `entry` (default the -kernel load address),
    MMU and D-cache off, masks or HYP, the boot information (`boot`: the
    board's kind, or "none") with its memory range and command line, CRC ok.
    Keywords add or replace expectations (for keys that are not Python
    names, merge a dict: {**sound(...), "key": value})."""
    b = BOARDS[board]
    boot = boot or b.boot
    e = {
        "report": "begin", "r0": 0, "r1": b.r1, "r2": b.info, "mode": b.mode,
        "entry": b.load if entry is None else entry, "boot": boot,
        "crc.ok": "1", "verdict": "sound", "fault": None,
    }
    ctl = "hsctlr" if b.mode == "hyp" else "sctlr"
    e.update({ctl + ".m": "0", ctl + ".c": "0"})
    if b.mode == "svc":
        e.update({"cpsr.i": "1", "cpsr.f": "1"})
    if boot == "dtb":
        e.update({"dtb.magic": 0xD00DFEED, "dtb.#address-cells": 2, "dtb.#size-cells": 2,
                  "mem": [span(b.ram, ram_mib * MIB)]})
        e["chosen.bootargs"] = None if append is None else '"%s"' % append
    elif boot == "atags":
        e["mem"] = [span(b.ram, ram_mib * MIB)]
        tags = [ATAG_CORE, ATAG_MEM] + ([ATAG_CMDLINE] if append else []) + [ATAG_NONE]
        e["atag"] = ["0x%08x" % t for t in tags]
        e["atag.cmdline"] = '"%s"' % append if append else None
    else:
        e.update({"mem": None, "atag": None, "dtb.magic": None})
    e.update(more)
    return e


class Case:
    def __init__(self, name, board, image, expect, exit, append, initrd, mem, place,
                 chain, qemu, timeout, check, output, opts):
        self.name, self.board, self.image, self.expect, self.exit = name, board, image, expect, exit
        self.append, self.initrd, self.mem, self.place, self.chain = append, initrd, mem, place, chain
        self.qemu, self.timeout, self.check, self.output = qemu, timeout, check, output
        self.opts = opts


CASES = []


def boot(name, board, expect, image="testkernel", exit=0, append=None, initrd=None, mem=256,
         place=None, chain=None, qemu=(), timeout=30, check=None, output=(), opts=None):
    """One end-to-end case.
    name     unique; the result line's name
    board    a run-qemu.sh preset ("none": give the machine in qemu)
    expect   dict of report expectations (see the module doc; sound() builds
             the usual ones)
    image    a key of images() (built files) or a path
    exit     the expected exit status (the kernel's code; 124 is a timeout)
    append, initrd, mem   QEMU's -append, -initrd, -m
    place    address: put the image there with the loader device instead of
             -kernel; the processor starts there, registers 0
    chain    dict of target-entry state (r0, r1, r2, cpsr; target, default
             `place`; flags and tables, see tests/e2e/chain.S): the image
             is placed at `place` and entered through tests/e2e/chain.S
             with those values, started at `at` (default place - 64 KiB)
    expect and chain may be functions of the build directory, called when
    the case runs (for values read from the built image)
    qemu     extra QEMU arguments (firmware, devices, -M for board "none");
             "{build}" in them stands for the build directory
    check    a function (report, build) giving a list of what is wrong, for
             what a table cannot say (values that depend on each other)
    opts     machine options added to a virt board's -M (run-qemu.sh -o)
    output   lines the console must show (firmware and stub messages), each
             a str or Re, in this order among the others; Re(...) prefixed
             with "!" (a str "!text") must not appear at all
    """
    CASES.append(Case(name, board, image, expect, exit, append, initrd, mem, place, chain,
                      list(qemu), timeout, check, list(output), opts))


def images(build):
    return {
        "testkernel": os.path.join(build, "testkernel", "testkernel.bin"),
        "tk-corrupt": os.path.join(build, "e2e", "tk-corrupt.bin"),
        "boot": os.path.join(build, "armv7-a", "boot.img"),
        "boot-armv5te": os.path.join(build, "armv5te", "boot.img"),
    }


def parse_report(text):
    report = {}
    for line in text.splitlines():
        m = re.match(r"^TK ([^=\s]+)=(.*?)\r?$", line)
        if m:
            report.setdefault(m.group(1), []).append(m.group(2))
    return report


def mismatches(expect, report):
    bad = []
    for key, want in expect.items():
        got = report.get(key, [])
        if want is None:
            ok = not got
        elif isinstance(want, list):
            ok = got == want
        elif isinstance(want, Re):
            ok = any(re.fullmatch(want.pattern, g) for g in got)
        elif isinstance(want, int):
            ok = "0x%08x" % want in got
        else:
            ok = want in got
        if not ok:
            shown = ("0x%08x" % want) if isinstance(want, int) and not isinstance(want, bool) else want
            bad.append("%s: expected %r, got %r" % (key, shown, got))
    return bad


def console_lines(text):
    """The console's lines without terminal control sequences."""
    plain = re.sub(r"\x1b\[[0-9;?=]*[A-Za-z]|\x1b[0-9A-Za-z]", "", text)
    return [l.rstrip("\r") for l in plain.replace("\r\n", "\n").split("\n")]


def output_mismatches(wanted, text):
    lines = console_lines(text)
    bad, at = [], 0
    for w in wanted:
        if isinstance(w, str) and w.startswith("!"):
            if any(w[1:] in l for l in lines):
                bad.append("console shows %r" % w[1:])
            continue
        match = (lambda l: re.fullmatch(w.pattern, l)) if isinstance(w, Re) else (lambda l: l == w)
        found = next((i for i in range(at, len(lines)) if match(lines[i])), None)
        if found is None:
            bad.append("console: expected %r%s" % (w, " after the lines before it" if at else ""))
        else:
            at = found + 1
    return bad


def resolved(field, build):
    """A case field as given, or computed now when it is a function of the
    build directory (values read from the built files)."""
    return field(build) if callable(field) else field


def chain_blob(build, case, chain, target):
    """chain.bin with this case's parameter block."""
    with open(os.path.join(build, "e2e", "chain.bin"), "rb") as f:
        blob = bytearray(f.read())
    c = chain
    struct.pack_into("<7I", blob, 4, c.get("target", target), c.get("r0", 0), c.get("r1", 0),
                     c.get("r2", 0), c.get("cpsr", 0x1D3), c.get("flags", 0), c.get("tables", 0))
    path = os.path.join(build, "e2e", "chain-%s.bin" % case.name)
    with open(path, "wb") as f:
        f.write(blob)
    return path


def command(build, case):
    image = images(build).get(case.image, case.image)
    cmd = [RUN_QEMU, image, "-b", case.board, "-m", str(case.mem), "-t", str(case.timeout)]
    if case.opts:
        cmd += ["-o", case.opts]
    if case.append is not None:
        cmd += ["-a", case.append]
    if case.initrd:
        cmd += ["-i", case.initrd]
    extra = [a.replace("{build}", build) for a in case.qemu]
    if case.chain is not None:
        chain = resolved(case.chain, build)
        place = int(case.place, 0) if isinstance(case.place, str) else case.place
        start = chain.get("at", place - 0x10000)
        blob = chain_blob(build, case, chain, place)
        cmd += ["-p", "0x%x" % place, "-s", "0x%x" % start]
        extra += ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (blob, start)]
    elif case.place is not None:
        cmd += ["-p", case.place if isinstance(case.place, str) else "0x%x" % case.place]
    return cmd + ["--"] + extra


def run_case(build, case):
    cmd = command(build, case)
    # A margin over run-qemu.sh's own timeout, which kills QEMU first.
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           errors="replace", timeout=case.timeout + 15)
        out, err, rc = p.stdout, p.stderr, p.returncode
    except subprocess.TimeoutExpired as e:
        out, err, rc = (e.stdout or ""), (e.stderr or ""), 124
        out = out if isinstance(out, str) else out.decode(errors="replace")
        err = err if isinstance(err, str) else err.decode(errors="replace")
    try:
        # The table, or any one expectation in it, may be worked out now.
        expect = {k: resolved(v, build) for k, v in resolved(case.expect, build).items()}
        report = parse_report(out)
        bad = mismatches(expect, report)
        bad += output_mismatches(case.output, out)
        if case.check:
            bad += case.check(report, build)
    except Exception as e:  # an expectation that could not be worked out
        bad = ["expectations: %s: %s" % (type(e).__name__, e)]
    if rc != case.exit:
        bad.insert(0, "exit status: expected %d, got %d" % (case.exit, rc))
    return case, cmd, out, err, bad


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--results")
    ap.add_argument("-k", action="append", default=[], help="run cases whose name contains this")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("-v", action="store_true", help="print every report")
    args = ap.parse_args()

    # The case tables (cases.py, cases_*.py) import this file as the module
    # "run" and fill its CASES.  That module is this one, not a second copy,
    # so that the tables' Re is the class mismatches() knows.
    sys.path.insert(0, HERE)
    table = sys.modules.setdefault("run", sys.modules[__name__])
    for path in sorted(glob.glob(os.path.join(HERE, "cases*.py"))):
        importlib.import_module(os.path.basename(path)[:-3])
    CASES = table.CASES
    names = [c.name for c in CASES]
    dup = {n for n in names if names.count(n) > 1}
    if dup:
        print("e2e: duplicate case names: %s" % ", ".join(sorted(dup)), file=sys.stderr)
        return 2
    chosen = [c for c in CASES if not args.k or any(k in c.name for k in args.k)]
    if args.list:
        for c in chosen:
            print(c.name)
        return 0

    results = args.results or os.path.join(args.build, "results", "e2e.res")
    os.makedirs(os.path.dirname(results), exist_ok=True)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool, \
            open(results, "w") as res:
        for case, cmd, out, err, bad in pool.map(lambda c: run_case(args.build, c), chosen):
            res.write("%s %s\n" % ("FAIL" if bad else "PASS", case.name))
            print("%s %s" % ("FAIL" if bad else "PASS", case.name))
            if bad or args.v:
                for b in bad:
                    print("    " + b)
                print("    command: " + " ".join(cmd))
                for line in (out + err).splitlines():
                    print("    | " + line)
            failed += bool(bad)
    print("e2e: %d passed, %d failed" % (len(chosen) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
