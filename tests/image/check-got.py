#!/usr/bin/env python3
"""The linked image's GOT holds exactly the ten addresses the loader's C++
code reaches through it, each once: the payload's start and end, the
fatal-error routine, the four heap globals, the CRC-32 table and the two
records of the decompression driver.

  check-got.py IMAGE.elf CROSS_PREFIX

Prints what each GOT word points to; exits 1 on any difference.
"""
import subprocess
import sys

EXPECTED = {
    "payload_start", "payload_end", "halt_with_error",
    "heap_start", "heap_end", "heap_next", "heap_live_count",
    "crc32_table", "output_base", "machine_type",
}


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def main():
    elf, cross = sys.argv[1], sys.argv[2]
    by_addr, syms = {}, {}
    for line in run(cross + "nm", elf).splitlines():
        parts = line.split()
        if len(parts) == 3:
            addr = int(parts[0], 16)
            syms[parts[2]] = addr
            by_addr.setdefault(addr, set()).add(parts[2])
    start, end = syms["__got_start"], syms["__got_end"]
    data_start = syms["__data_start"]
    out = elf + ".data.bin"
    subprocess.run([cross + "objcopy", "-O", "binary", "-j", ".data", elf, out], check=True)
    data = open(out, "rb").read()
    errors, seen = [], []
    for off in range(start - data_start, end - data_start, 4):
        word = int.from_bytes(data[off:off + 4], "little")
        names = by_addr.get(word, set()) & EXPECTED
        print("GOT+0x%02x: 0x%08x %s" % (off - (start - data_start), word,
                                         " ".join(sorted(names)) or "?"))
        if len(names) != 1:
            errors.append("GOT word 0x%08x points to none of the expected symbols" % word)
        seen.extend(names)
    for name in sorted(EXPECTED - set(seen)):
        errors.append("%s is not in the GOT" % name)
    for name in sorted({n for n in seen if seen.count(n) > 1}):
        errors.append("%s is in the GOT more than once" % name)
    for e in errors:
        print("check-got: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
