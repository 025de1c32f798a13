"""The boot image started by real boot loaders: QEMU's own (-kernel) on the
boards it knows, and U-Boot's bootz.  Fields as in run.py's boot().

Every case decompresses the test kernel (its CRC must hold) to start of RAM
+ 0x8000 and hands over with r0 = 0 and r1, r2 as the boot loader passed
them.  Where a value depends on the built image (where the loader's HYP
re-entry vectors lie after it moved itself), the expectation is worked out
from the image's ELF when the case runs.
"""
from run import boot, sound, Re
from imagesyms import Image

V7 = "armv7-a"
# The CPSR the loader found on entry, kept in the kernel's SPSR: SVC, ARM
# state, A, I and F masked; the condition flags are the boot loader's.
SVC_ENTRY_SPSR = Re(r"0x[0-9a-f]00001d3")


def hyp_reentry(arch, load, ram=None):
    """HVBAR the kernel finds: `hyp_reentry_vectors` of the copy that ran
    last (ram given: the image moved itself out of the kernel's way)."""
    return lambda build: Image(build, arch).running("hyp_reentry_vectors", load, ram)


# QEMU's boot loader on virt: it puts the image 64 KiB into RAM, so the
# kernel at start of RAM + 0x8000 overlaps it and the image first moves
# itself above the kernel's end.
boot("qemu-virt-a15", "virt",
     sound("virt", entry=0x40008000, append="console=ttyAMA0 loader", spsr=SVC_ENTRY_SPSR),
     image="boot", append="console=ttyAMA0 loader")
boot("qemu-virt-a7", "virt-a7", sound("virt-a7", entry=0x40008000, spsr=SVC_ENTRY_SPSR),
     image="boot")
boot("qemu-virt-hyp", "virt-hyp",
     sound("virt-hyp", entry=0x40008000, hvbar=hyp_reentry(V7, 0x40010000, ram=0x40000000)),
     image="boot")
# The DTB sits at RAM + min(RAM / 2, 128 MiB): inside the first 128 MiB
# either way, the memory node larger or smaller than the guess.
boot("qemu-virt-128m", "virt", sound("virt", entry=0x40008000, ram_mib=128, r2=0x44000000),
     image="boot", mem=128)
boot("qemu-virt-1g", "virt", sound("virt", entry=0x40008000, ram_mib=1024), image="boot",
     mem=1024)
# With an initrd QEMU puts the DTB on the next 4 KiB after it: r2 must
# still reach the kernel as the tree QEMU wrote (the kernel parses it).
INITRD_AT, INITRD_SIZE = 0x48000000, 300000     # tests/e2e/bootloaders.mk
boot("qemu-virt-initrd", "virt",
     {**sound("virt", entry=0x40008000, r2=(INITRD_AT + INITRD_SIZE + 0xFFF) & ~0xFFF),
      "chosen.linux,initrd-start": INITRD_AT,
      "chosen.linux,initrd-end": INITRD_AT + INITRD_SIZE},
     image="boot", qemu=["-initrd", "{build}/e2e/initrd.bin"])

# ATAGS boards, no device tree: the 128 MiB guess stands.
boot("qemu-vexpress-a9", "vexpress-a9",
     sound("vexpress-a9", entry=0x60008000, append="root=/dev/x quiet", spsr=SVC_ENTRY_SPSR),
     image="boot", append="root=/dev/x quiet")
boot("qemu-vexpress-a15", "vexpress-a15", sound("vexpress-a15", entry=0x80008000),
     image="boot")

# The ARMv5TE build on older processors, each taking another entry of the
# loader's processor table (by main ID): the cache code of that entry runs
# around the relocation and the decompression and must leave a sound
# hand-off behind.
for name, board, cpu, midr in [
        ("arm926", "versatilepb", "arm926", 0x41069265),        # ARM926: test-and-clean
        ("arm946", "versatilepb", "arm946", 0x41059461),        # MPU, no MMU
        ("arm1026", "versatilepb", "arm1026", 0x4106A262),      # by architecture: v5TEJ
        ("pxa270", "versatilepb", "pxa270", 0x69054110),        # XScale: clean by reading
        ("arm1176", "versatilepb", "arm1176", 0x410FB767),      # ARMv6 with the v7 scheme
        ("realview-eb-arm1136", "realview-eb", "arm1136", 0x4117B363)]:   # ARMv6
    boot("qemu-v5te-" + name, board, sound(board, entry=0x8000, midr=midr), image="boot-armv5te",
         qemu=["-cpu", cpu])

# U-Boot's bootz, scripted by an environment in flash bank 1
# (tests/e2e/fixtures/uboot.env): the image lies at 0x41000000, above the
# kernel's end, and runs in place.  r0 = 0, r1 = 0, r2 = U-Boot's copy of
# the FDT near the top of RAM.
UBOOT_LOAD = 0x41000000
UBOOT = ["-bios", "/usr/lib/u-boot/qemu_arm/u-boot.bin",
         "-drive", "if=pflash,unit=1,format=raw,readonly=on,file={build}/e2e/uboot-env.img",
         "-device", "loader,file={build}/armv7-a/boot.img,addr=0x%x,force-raw=on" % UBOOT_LOAD]
UBOOT_ARGS = "console=ttyAMA0 root=/dev/vda2 rw tk.from=u-boot"    # the env's bootargs
UBOOT_FDT = Re(r"0x4[c-f][0-9a-f]{6}")
boot("uboot-bootz-svc", "virt",
     sound("virt", entry=0x40008000, r1=0, r2=UBOOT_FDT, append=UBOOT_ARGS, spsr=SVC_ENTRY_SPSR),
     image="boot", qemu=UBOOT)
boot("uboot-bootz-hyp", "virt-hyp",
     sound("virt-hyp", entry=0x40008000, r1=0, r2=UBOOT_FDT, append=UBOOT_ARGS,
           hvbar=hyp_reentry(V7, UBOOT_LOAD)),
     image="boot", qemu=UBOOT)
