"""The boot image started as a UEFI application: by EDK2 (ArmVirtQemu) with
QEMU's -kernel, -initrd and -append, by EDK2's shell from a FAT disk, and by
U-Boot's bootefi.  Fields as in run.py's boot().

The test kernel reports the tree it got in r2 and, from its /chosen, the
system table's configuration tables, the final memory map and the initrd's
CRC; check functions read that report the way the kernel would.
"""
import os
import re
import struct
import zlib

from run import boot, Re

MIB = 1 << 20
RUNTIME = 1 << 63
LOADER_DATA = 2
RUNTIME_VIRT_BASE = 0x20000000

GUID_MEMRESERVE = "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"
GUID_CPU_STATE = "ef79e4aa-3c3d-4989-b902-07a943e550d2"
GUID_SCREEN_INFO = "e03fc20a-85dc-406e-b90e-4ab502371d95"
GUID_RNG_SEED = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
GUID_TPM_LOG = "b7799cb0-eca2-4943-9667-1fae07b747fa"
GUID_DTB = "b1b621d5-f19c-41a5-830b-d9152c69aae0"
GUID_PROPERTIES = "880aaca3-4adc-4a04-9079-b747340825e5"
GUID_RT_PROPERTIES = "eb66918a-7eef-402a-842e-931d21c38ae9"

INITRD = "{build}/e2e/initrd.bin"     # tests/e2e/bootloaders.mk: 300000 bytes


def num(report, key):
    v = report.get(key)
    return int(v[0], 0) if v else None


def tables(report):
    """GUID -> (address, first bytes) of every configuration table."""
    out = {}
    for line in report.get("uefi.table", []):
        guid, addr, *data = line.split(" ")
        out[guid] = (int(addr, 0), bytes.fromhex(data[0]) if data else b"")
    return out


def memory_map(report):
    """The final memory map: (type, physical, virtual, pages, attribute)."""
    return [tuple(int(f, 0) for f in line.split(" ")) for line in report.get("uefi.mmap", [])]


def runtime_virtual(descs, flat):
    """The virtual address the stub gives each runtime descriptor, in map
    order: packed upward from 0x20000000, each keeping its offset in its
    64 KiB block, 2 MiB aligned when it is at least 2 MiB and starts on a
    2 MiB boundary; or the physical address when mapped 1:1."""
    base, out = RUNTIME_VIRT_BASE, []
    for typ, phys, virt, pages, attr in descs:
        if not attr & RUNTIME:
            continue
        if flat:
            out.append(phys)
            continue
        offset = phys & 0xFFFF
        size = pages * 4096 + offset
        align = 0x200000 if (phys & 0x1FFFFF) == 0 and size >= 0x200000 else 0x10000
        base = ((base - 1) | (align - 1)) + 1
        out.append(base + offset)
        base += size
    return out


def holder(descs, addr):
    for d in descs:
        if d[1] <= addr < d[1] + d[3] * 4096:
            return d
    return None


def check_uefi_handoff(novamap=False, initrd=True, screen=False, seed=True):
    """What every UEFI boot must hand the kernel, beyond the table of keys."""
    def check(report, build):
        bad = []
        t = tables(report)
        descs = memory_map(report)
        if not descs:
            return ["no final memory map reported"]
        if num(report, "uefi.mmap.desc-size") < 40:
            bad.append("descriptor size below 40")
        # The kernel, its tree, the map itself and the initrd lie in memory
        # the map gives to the loader's data.
        places = {"kernel": num(report, "entry"), "tree": num(report, "r2"),
                  "memory map": num(report, "uefi.mmap.start")}
        if initrd:
            places["initrd"] = int(report["chosen.tovak,initrd-start"][0], 0)
        for what, addr in places.items():
            d = holder(descs, addr)
            if d is None or d[0] != LOADER_DATA:
                bad.append("%s at 0x%x is not in loader data of the final map (%r)" % (what, addr, d))
        # Runtime regions: the virtual addresses the stub gave them.
        runtime = [d for d in descs if d[4] & RUNTIME]
        if not runtime:
            bad.append("no runtime region in the final map")
        want = runtime_virtual(descs, flat=novamap)
        got = [d[2] for d in runtime]
        if got != want:
            bad.append("runtime virtual addresses %s, expected %s" %
                       ([hex(v) for v in got], [hex(v) for v in want]))
        # The published tables.
        if GUID_MEMRESERVE not in t or t[GUID_MEMRESERVE][1][:16] != bytes(16):
            bad.append("memory-reservation table missing or not empty")
        if GUID_CPU_STATE not in t:
            bad.append("no processor-state table")
        else:
            cpsr_in, sctlr_in, cpsr_out, sctlr_out = struct.unpack_from("<4I", t[GUID_CPU_STATE][1])
            kernel_cpsr = num(report, "cpsr")
            if cpsr_out & 0x1F != kernel_cpsr & 0x1F or cpsr_in & 0x1F != kernel_cpsr & 0x1F:
                bad.append("processor-state modes 0x%x/0x%x, the kernel runs in 0x%x"
                           % (cpsr_in & 0x1F, cpsr_out & 0x1F, kernel_cpsr & 0x1F))
            if not sctlr_in & 1 or not sctlr_out & 1:
                bad.append("processor-state table: the firmware's MMU reads off")
        if seed:
            rec = t.get(GUID_RNG_SEED, (0, b""))[1]
            if len(rec) < 36 or struct.unpack_from("<I", rec)[0] != 32 or rec[4:36] == bytes(32):
                bad.append("no random seed of 32 bytes")
        if screen:
            si = t.get(GUID_SCREEN_INFO, (0, b""))[1]
            if len(si) < 64:
                bad.append("no screen information")
            else:
                w, h, depth, fb, size = struct.unpack_from("<HHHII", si, 0x12)
                line = struct.unpack_from("<H", si, 0x24)[0]
                if si[0x0F] != 0x70 or not w or not h or depth != 32 or not fb or \
                        line < w * 4 or size != line * h:
                    bad.append("screen information %s" % si.hex())
        elif GUID_SCREEN_INFO in t:
            bad.append("a screen-information table without a graphics output")
        # The system table the tree names is the one the kernel walked.
        if num(report, "uefi.systab") != int(report["chosen.tovak,uefi-system-table"][0], 0):
            bad.append("system table address")
        return bad
    return check


def initrd_crc(build):
    with open(os.path.join(build, "e2e", "initrd.bin"), "rb") as f:
        return zlib.crc32(f.read())


def uefi(append, **more):
    """The keys of a sound UEFI hand-off in SVC on virt: r1 0xffffffff, the
    stub's tree with the command line, MMU and D-cache off."""
    e = {"report": "begin", "r0": 0, "r1": 0xFFFFFFFF, "mode": "svc", "boot": "dtb",
         "dtb.magic": 0xD00DFEED, "sctlr.m": "0", "sctlr.c": "0", "crc.ok": "1",
         "chosen.bootargs": '"%s"' % append, "dtb.rsv": None, "fault": None,
         "uefi.systab.signature": "ok"}
    e.update(more)
    return e


EDK2 = ["-device", "virtio-rng-device", "-device", "ramfb,romfile="]
STUB = "EFI stub: "

# EDK2 with -kernel, -initrd and -append: the firmware's load options are
# the -append text with " initrd=initrd", the initrd comes through
# LoadFile2, the tree from the firmware's table.
APPEND = "console=ttyAMA0 tk.uefi"
boot("uefi-edk2", "edk2",
     uefi(APPEND + " initrd=initrd", **{"uefi.initrd.crc": initrd_crc}),
     image="boot", append=APPEND, mem=1024, timeout=60, qemu=EDK2 + ["-initrd", INITRD],
     check=check_uefi_handoff(screen=True),
     output=[STUB + "Entering in SVC mode with MMU enabled", STUB + "Booting Tovak Kernel...",
             STUB + "Using DTB from configuration table",
             STUB + "Loaded initrd from TOVAK_EFI_INITRD_MEDIA_GUID device path",
             STUB + "Exiting boot services...", "!" + STUB + "DEBUG: ", "!ERROR"])
