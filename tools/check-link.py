#!/usr/bin/env python3
"""Checks on the linked image that the build must never let through.

  check-link.py IMAGE.elf CROSS_PREFIX

- The only dynamic relocations are R_ARM_RELATIVE ones inside the GOT: the
  entry code adds the load offset to those words itself, and nothing else in
  the image may depend on its load address.
- No VFP or NEON instruction in the code: the floating-point unit is off at
  boot.
"""
import re
import subprocess
import sys


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def symbols(cross, elf):
    syms = {}
    for line in run(cross + "nm", elf).splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16)
    return syms


def dynamic_relocations(cross, elf):
    relocs = []
    for line in run(cross + "readelf", "-W", "-r", elf).splitlines():
        m = re.match(r"^([0-9a-f]{8})\s+[0-9a-f]{8}\s+(R_ARM_\w+)", line)
        if m:
            relocs.append((int(m.group(1), 16), m.group(2)))
    return relocs


FP_MNEMONIC = re.compile(r"^\s*[0-9a-f]+:\s+(?:[0-9a-f]{8}|[0-9a-f]{4} [0-9a-f]{4})\s+(v[a-z0-9.]+|f[a-z]+[sdx]|wfs|rfs)\b")
FP_COPROC = re.compile(r"\b(?:mcr|mrc|mcrr|mrrc|ldc|stc|cdp)2?l?\w*\s+(?:p10|p11|cp10|cp11)\b")


def fp_instructions(cross, elf, start, stop):
    out = run(cross + "objdump", "-d", "--start-address=0x%x" % start,
              "--stop-address=0x%x" % stop, elf)
    bad = []
    for line in out.splitlines():
        if FP_MNEMONIC.search(line) or FP_COPROC.search(line):
            bad.append(line.strip())
    return bad


def main():
    elf, cross = sys.argv[1], sys.argv[2]
    syms = symbols(cross, elf)
    errors = []
    got = (syms["__got_start"], syms["__got_end"])
    for addr, kind in dynamic_relocations(cross, elf):
        if kind != "R_ARM_RELATIVE" or not got[0] <= addr < got[1]:
            errors.append("dynamic relocation %s at 0x%x outside the GOT" % (kind, addr))
    for line in fp_instructions(cross, elf, 0x1000, syms["image_extension_table"]):
        errors.append("floating-point instruction: " + line)
    for e in errors:
        print("check-link: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
