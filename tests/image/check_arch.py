#!/usr/bin/env python3
"""In an image built for an older architecture level, instructions of a newer
one appear only in the routines meant for it.

  check_arch.py ELF CROSS_PREFIX

Prints "PASS name" or "FAIL name: why" lines.
"""
import re
import subprocess
import sys

ELF, CROSS = sys.argv[1:3]

# ARMv6K/ARMv7 and virtualization instructions that ARMv5TE does not have.
NEWER = re.compile(r"^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(isb|dsb|dmb|eret|hvc|smc|movw|movt|ubfx|sbfx|"
                   r"bfi|bfc|rbit|mls|ldrex\w*|strex\w*|clrex|sev|wfe|wfi|yield|"
                   r"(?:msr|mrs)\s+[^;]*(?:elr_hyp|spsr_hyp|ELR_hyp|SPSR_hyp))\b")

# Routines for ARMv7 processors, and the entry road's paths that only run
# in HYP mode (which only ARMv7 processors with the virtualization
# extensions have).
ALLOWED = {
    "cache_on_mmu_v7", "cache_off_mmu_v7", "cache_flush_mmu_v7",
    "hyp_stub_install", "hyp_stub_trap", "hyp_set_vectors", "hyp_continue_at",
    "hyp_reentry_mmu_off", "hyp_stub_vectors", "hyp_reentry_vectors",
    "boot_entry", "boot_hand_off", "efi_enter_decompressor",
}


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def main():
    funcs = []
    code_end = None
    for line in run(CROSS + "nm", "-n", ELF).splitlines():
        parts = line.split()
        if len(parts) != 3:
            continue
        addr, kind, name = int(parts[0], 16), parts[1], parts[2]
        if name == "image_extension_table":
            code_end = addr
        if kind in "Tt" and not name.startswith("$") and addr >= 0x1000:
            funcs.append((addr, name))

    def owner(addr):
        best = None
        for a, n in funcs:
            if a <= addr:
                best = n
            else:
                break
        return best

    out = run(CROSS + "objdump", "-d", "--start-address=0x1000",
              "--stop-address=0x%x" % code_end, ELF)
    bad = []
    for line in out.splitlines():
        m = NEWER.match(line)
        if m:
            where = owner(int(m.group(1), 16))
            if where not in ALLOWED:
                bad.append("%s in %s" % (m.group(2), where))
    if bad:
        print("FAIL image-armv5te-newer-instructions-confined: " + "; ".join(sorted(set(bad))))
    else:
        print("PASS image-armv5te-newer-instructions-confined")


if __name__ == "__main__":
    main()
