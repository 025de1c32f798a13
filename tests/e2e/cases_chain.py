"""End-to-end cases that start the boot image through our chain loader
(tests/e2e/chain.S) at addresses and in states no boot loader picks by
default: overlapping kernels, the band that postpones the cache turn-on,
start of RAM from the running address or from a device tree, user mode,
and the UEFI entry with and without the firmware's MMU.

Values that depend on the build (where efi_enter_decompressor lies, where
a relocated copy's vectors land) are computed from the image's symbols
(build/e2e/boot.syms) and its size trailer when a case runs.
"""
import os
import struct

from run import MIB, Re, boot, sound, span

RAM = 0x40000000                # virt
DEST = RAM + 0x8000             # start of RAM + the text offset
FAR = 0x4F000000                # free RAM for chain loaders and tables (256 MiB)
DTB_AT = 0x47F00000             # inside the low 128 MiB, clear of every kernel

SVC_VECTORS, FLAT_MMU, FLAT_HYP_MMU = 1, 2, 4   # chain.S flags


def syms(build):
    table = {}
    with open(os.path.join(build, "e2e", "boot.syms")) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                table[parts[2]] = int(parts[0], 16)
    return table


def kernel_size(build):
    """payload_size_trailer: the decompressed kernel's size."""
    with open(os.path.join(build, "armv7-a", "boot.img"), "rb") as f:
        image = f.read()
    return struct.unpack_from("<I", image, syms(build)["payload_size_trailer"])[0]


def dtb_size(build, name):
    with open(os.path.join(build, "e2e", name + ".dtb"), "rb") as f:
        return struct.unpack(">I", f.read(8)[4:])[0]


def copy_reentry_vectors(build, place, dest):
    """Where hyp_reentry_vectors runs after the one relocation of an image
    at `place` whose kernel goes to `dest`: T = (dest + size + 0x900) with
    the low byte cleared, the copy starting at boot_restart rounded down to
    32 bytes.  The case is only meaningful when the first position's stub
    vectors lie inside the kernel, so that a HVBAR left there would be
    overwritten: checked here."""
    s, size = syms(build), kernel_size(build)
    stub = place + s["hyp_stub_vectors"]
    assert dest <= stub < dest + size, "stub vectors outside the kernel: pick another place"
    t = (dest + size + 0x900) & ~0xFF
    return t + s["hyp_reentry_vectors"] - (s["boot_restart"] & ~0x1F)


def placed(board, entry, r1=0x1234, r2=0, **more):
    """A sound hand-off of the boot image, entered by the chain loader with
    machine type r1 and boot information r2 (none by default)."""
    return sound(board, entry=entry, r1=r1, r2=r2, boot="dtb" if r2 else "none", **more)


def low_128m(**more):
    """Expectations for the ram-low-128m tree handed over at r2."""
    return {**more, "dtb.magic": 0xD00DFEED, "mem": [span(RAM, 128 * MIB)],
            "chosen.bootargs": '"ram-low-128m"'}


TREE = ["-device", "loader,file={build}/e2e/ram-low-128m.dtb,addr=0x%x,force-raw=on" % DTB_AT]


# A kernel that overlaps the loader: the loader moves itself past the
# kernel's end and restarts in the copy.  A second relocation from the copy
# would copy it onto itself and restart there forever (a timeout), so a
# sound boot shows that there was exactly one.  In HYP the kernel finds
# HVBAR at the copy's hyp_reentry_vectors: HVBAR followed the copy, and the
# first position's stub vectors, which the kernel overwrites, were not used.
boot("chain-overlap-svc", "virt",
     {**placed("virt", DEST, spsr=Re("0x[0-9a-f]00001d3")), "chain.svc": None},
     image="boot", place=0x40200000, chain={"r1": 0x1234, "flags": SVC_VECTORS})
boot("chain-overlap-hyp", "virt-hyp",
     lambda build: placed("virt-hyp", DEST, hvbar=copy_reentry_vectors(build, 0x40100000, DEST)),
     image="boot", place=0x40100000, chain={"r1": 0x1234, "cpsr": 0x1DA, "at": FAR})

# The early cache decision, in the 128 MiB from 0x48000000 (QEMU keeps its
# own tree in the first MiB of RAM when it loads no kernel).  Image at
# start of RAM + 0x1000: the destination lies above the running entry code
# and below the headroom bound, so cache_on waits for boot_in_place (its
# table, 16 KiB below the destination, would land on code still to be
# copied).  Entry code exactly at the destination: cache_on runs at once
# and its table covers only the image's first page, the headers.  Image far
# above the destination: caches on at once, and the kernel ends below
# boot_in_place, so no relocation.  Start of RAM is the running address of
# the entry code (not of the image) rounded down to 128 MiB: the entry code
# of an image at 0x47FFF000 lies at 0x48000000.
HIGH = 0x48000000
for name, place, dest in [("band", HIGH + 0x1000, HIGH + 0x8000),
                          ("entry-at-destination", HIGH + 0x7000, HIGH + 0x8000),
                          ("far-below", HIGH - 0x2000, DEST),
                          ("entry-code-at-ram-start", HIGH - 0x1000, HIGH + 0x8000)]:
    boot("chain-cache-" + name, "virt", placed("virt", dest), image="boot", place=place,
         chain={"r1": 0x1234})

# Outside the first 128 MiB: without a tree the guess stands; a tree whose
# only range lies elsewhere wins over it.
boot("chain-ram-guess-no-tree", "virt", placed("virt", 0x50008000, ram_mib=1024),
     image="boot", mem=1024, place=0x50000000, chain={"r1": 0x1234})
boot("chain-ram-from-tree", "virt", placed("virt", DEST, r2=DTB_AT, **low_128m()),
     image="boot", mem=1024, place=0x50000000, chain={"r1": 0x1234, "r2": DTB_AT}, qemu=TREE)

# Entry modes.  From user mode the loader asks the debug monitor (our
# chain loader's SVC vector) for SVC exactly once; from every privileged
# mode it asks nothing.  It ends in SVC with IRQ and FIQ masked and A as
# it was, the entry CPSR in the SPSR.
for mode, cpsr in [("usr", 0x010), ("fiq", 0x011), ("irq", 0x012), ("abt", 0x017),
                   ("und", 0x01B), ("sys", 0x1DF)]:
    boot("chain-mode-%s" % mode, "virt",
         {**placed("virt", DEST, spsr=Re("0x[0-9a-f]%07x" % cpsr)),
          "chain.svc": ["0x00000017"] if mode == "usr" else None,
          "cpsr.a": "1" if cpsr & 0x100 else "0", "chain.unexpected": None},
         image="boot", place=0x40200000,
         chain={"r1": 0x1234, "cpsr": cpsr, "flags": SVC_VECTORS})


# The UEFI entry, called as the stub would after ExitBootServices: image
# where the firmware loaded it, the kernel at a 2 MiB boundary + 0x8000
# clear of it, the tree after the kernel.  The kernel gets r1 = 0xffffffff
# and the tree, the MMU and D-cache off, the I-cache bit as the firmware
# left it; in HYP it is entered in HYP, HVBAR at the image's
# hyp_reentry_vectors (no relocation on this path).
EFI_IMAGE, EFI_DEST = 0x41000000, 0x44008000


def efi_case(name, board, flags=0, **more):
    hyp = board == "virt-hyp"

    def expect(build):
        e = sound(board, entry=EFI_DEST, r1=0xFFFFFFFF, r2=DTB_AT, **low_128m(), **more)
        if hyp:
            e["hvbar"] = EFI_IMAGE + syms(build)["hyp_reentry_vectors"]
        return e

    def chain(build):
        return {"target": EFI_IMAGE + syms(build)["efi_enter_decompressor"],
                "r0": EFI_DEST, "r1": DTB_AT, "r2": dtb_size(build, "ram-low-128m"),
                "cpsr": 0x1DA if hyp else 0x1D3, "flags": flags, "tables": FAR}

    boot(name, board, expect, image="boot", place=EFI_IMAGE, chain=chain, qemu=TREE)


efi_case("chain-efi-svc-mmu-off", "virt")
efi_case("chain-efi-svc-mmu-on", "virt", FLAT_MMU, **{"sctlr.i": "1"})
efi_case("chain-efi-hyp-mmu-off", "virt-hyp")
efi_case("chain-efi-hyp-mmu-on", "virt-hyp", FLAT_HYP_MMU, **{"hsctlr.i": "1"})
