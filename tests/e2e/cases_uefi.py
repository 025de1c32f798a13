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


EDK2 = ["-device", "virtio-rng-device", "-device", "ramfb"]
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

# The options the stub obeys, each seen by the kernel and on the console:
# "efi=novamap" leaves the runtime regions at their physical addresses and
# calls no SetVirtualAddressMap; "quiet" hides the info lines but not the
# processor report, printed before the options are read; "efi=debug" shows
# the debug lines.
boot("uefi-edk2-novamap", "edk2", uefi(APPEND + " efi=novamap initrd=initrd"),
     image="boot", append=APPEND + " efi=novamap", mem=1024, timeout=60,
     qemu=EDK2 + ["-initrd", INITRD], check=check_uefi_handoff(novamap=True, screen=True))
boot("uefi-edk2-quiet", "edk2", uefi(APPEND + " quiet"),
     image="boot", append=APPEND + " quiet", mem=1024, timeout=60,
     check=check_uefi_handoff(initrd=False, seed=False),
     output=[STUB + "Entering in SVC mode with MMU enabled", "!" + STUB + "Booting",
             "!" + STUB + "Using DTB", "!" + STUB + "Exiting boot services"])
boot("uefi-edk2-debug", "edk2", uefi(APPEND + " efi=debug"),
     image="boot", append=APPEND + " efi=debug", mem=1024, timeout=60,
     check=check_uefi_handoff(initrd=False, seed=False),
     output=[STUB + "Booting Tovak Kernel...",
             STUB + "DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000",
             STUB + "Exiting boot services..."])


# PCI bus mastering: a virtio device behind a PCI-to-PCI bridge behind a
# root port on virt's PCIe host (its ECAM window below 4 GiB with
# highmem=off).  This EDK2 leaves Bus Master Enable set on both bridges
# (Command 0x0007) when it starts the application; with
# "efi=disable_early_pci_dma" the kernel finds it clear on both (only bit
# 2 changed), and the device behind them, off bus 0, disconnected from its
# driver, which turns its own bus mastering off.
PCI = ["-device", "pcie-root-port,id=rp0,chassis=1",
       "-device", "pci-bridge,id=br0,bus=rp0,chassis_nr=2",
       "-device", "virtio-rng-pci,bus=br0,addr=1"]
ROOT_PORT, BRIDGE, VIRTIO = "00:01.0 0x000c1b36 0x00000604", "01:00.0 0x00011b36 0x00000604", \
    "02:01.0 0x10051af4 0x000000ff"
boot("uefi-edk2-pci-as-firmware-left", "edk2",
     uefi(APPEND, **{"pci.ecam": 0x3F000000}),
     image="boot", append=APPEND, mem=1024, timeout=60, opts="highmem=off", qemu=PCI,
     check=lambda r, b: [] if {ROOT_PORT + " 0x00000007", BRIDGE + " 0x00000007",
                               VIRTIO + " 0x00000005"} <= set(r.get("pci", []))
     else ["PCI functions as left by the firmware: %r" % r.get("pci")])
boot("uefi-edk2-pci-bus-master-off", "edk2",
     uefi(APPEND + " efi=disable_early_pci_dma", **{"pci.ecam": 0x3F000000}),
     image="boot", append=APPEND + " efi=disable_early_pci_dma", mem=1024, timeout=60,
     opts="highmem=off", qemu=PCI,
     check=lambda r, b: [] if {ROOT_PORT + " 0x00000003", BRIDGE + " 0x00000003",
                               VIRTIO + " 0x00000000"} <= set(r.get("pci", []))
     else ["PCI functions after the shutdown: %r" % r.get("pci")])


# EDK2 without -kernel: its shell runs startup.nsh from the FAT boot volume,
# which starts the image with "dtb=\test.dtb" (load options "\tovak.efi
# dtb=\test.dtb", its own path first).  The kernel gets that tree
# (tests/e2e/fixtures/uefi-file.dts: its /chosen "tovak,initrd-start" of 4
# bytes stays, as no initrd is written) with its reservation block emptied
# and /chosen filled in, its 8-byte "tovak,uefi-mmap-size" replaced by 4.
boot("uefi-edk2-shell-dtb-file", "edk2",
     uefi("\\x5ctovak.efi dtb=\\x5ctest.dtb",
          **{"chosen.tovak,initrd-start": 1, "chosen.tovak,uefi-mmap-size": Re("0x[0-9a-f]{8}"),
             "uart": "0x09000000 stdout-path"}),
     image="none", mem=1024, timeout=90,
     qemu=["-drive", "if=none,id=d0,format=raw,snapshot=on,file={build}/e2e/uefi-shell-disk.img",
           "-device", "virtio-blk-device,drive=d0"],
     check=check_uefi_handoff(initrd=False, seed=False),
     output=[STUB + "Using DTB from command line"])


# U-Boot's bootefi, from a FAT disk, with U-Boot's own tree.  In SVC U-Boot
# runs the application with the MMU and caches on: the loader keeps them,
# turns them off at the end and enters the kernel in SVC.  With
# virtualization=on it runs it in HYP with the HYP MMU on: the kernel is
# entered in HYP through hyp_reentry_vectors of the image where U-Boot put
# it, with the HYP MMU off.
# Shared by cases that run at once: read-only flash, a disk whose writes
# stay in QEMU.
UBOOT_EFI = ["-drive", "if=pflash,unit=1,format=raw,readonly=on,file={build}/e2e/uboot-efi-env.img",
             "-drive", "if=none,id=d0,format=raw,snapshot=on,file={build}/e2e/uboot-efi-disk.img",
             "-device", "virtio-blk-device,drive=d0"]
UBOOT_ARGS = "console=ttyAMA0 tk.from=u-boot-efi"     # tests/e2e/fixtures/uboot-efi.env


def hvbar_in_loaded_image(report, build):
    from imagesyms import Image
    offset = Image(build, "armv7-a").addr("hyp_reentry_vectors")
    hvbar = num(report, "hvbar")
    return [] if hvbar is not None and (hvbar - offset) % 0x1000 == 0 else \
        ["HVBAR 0x%x is not hyp_reentry_vectors (0x%x) of a loaded image" % (hvbar or 0, offset)]


boot("uefi-uboot-svc", "uboot", uefi(UBOOT_ARGS, **{"uefi.systab.signature": "ok"}),
     image="none", timeout=60, qemu=UBOOT_EFI,
     output=[STUB + "Entering in SVC mode with MMU enabled", STUB + "Exiting boot services..."])
boot("uefi-uboot-hyp", "uboot-hyp",
     uefi(UBOOT_ARGS, mode="hyp", **{"sctlr.m": None, "sctlr.c": None, "hsctlr.m": "0",
                                     "hsctlr.c": "0"}),
     image="none", timeout=60, qemu=UBOOT_EFI, check=hvbar_in_loaded_image,
     output=[STUB + "Entering in HYP mode with MMU enabled", STUB + "Exiting boot services..."])
