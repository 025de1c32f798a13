#!/usr/bin/env python3
"""The benchmark: instruction counts of the boot program under QEMU's
-icount, its size by part, its stack and heap (see tests/bench/bench.mk).

  bench.py --dir DIR --chain CHAIN.bin --image NAME=IMG,ELF,MAP ... --uefi IMG,ELF
           --cross PREFIX

DIR holds the benchmark's files (kernel-NAME.bin, floor-NAME.bin, virt.dtb,
the measurement links' maps); each --image names a boot image around the
kernel kernel-NAME.bin ("big": 3 MB of real ARM code, "small": 4 KiB of
zeros, whose decode costs next to nothing).  Prints the table and writes it
to DIR/bench.txt, and the figures as JSON to DIR/bench.json.  Exits 1 when
a run failed or a figure is missing; it judges no figure.

Every boot run starts our chain loader (tests/e2e/chain.S) at CHAIN_AT in
SVC mode, which enters the image at its place with r1 = 0xffffffff and
r2 = QEMU's own tree for virt at 0x48000000, as QEMU's boot loader does.
The benchmark kernel reads the virtual counter as its first instruction:
with -icount shift=4 one instruction is one tick, so the counter is the
number of instructions since reset.  The calibration run enters the kernel
directly from the same chain loader; the difference is the boot program's
count from image entry to kernel entry, exactly.

The UEFI run starts --uefi, the big image linked with the measurement shim
of tests/bench/uefi_shim.S, as a UEFI application: EDK2 with QEMU's
-kernel, no command line, on a fresh copy of the firmware's variable store,
under the same -icount.  The shim's figures reach the benchmark kernel in
the thread ID registers: the count from stub_entry to efi_enter_decompressor,
the counter at efi_enter_decompressor (the kernel's own count less it is
the loader's part) and the stub's stack high-water, painted below the
firmware's stack pointer at entry.
"""
import argparse
import concurrent.futures
import json
import os
import re
import struct
import subprocess
import sys
import zlib

RAM = 0x40000000
DEST = RAM + 0x8000             # start of RAM + the text offset: the kernel
TREE_AT = 0x48000000            # where QEMU's boot loader puts virt's tree
CHAIN_AT = 0x4F000000           # clear of everything below
MAILBOX_AT = 0x4FF00000         # tests/bench/kernel.cpp reads it
PAINT = 0xA5C3E1F0              # the word painted over the stack and heap
MAGIC = 0x48434E42              # "BNCH"
QEMU = ["qemu-system-arm", "-M", "virt,dtb-randomness=off", "-cpu", "cortex-a15", "-m", "256",
        "-nographic", "-nic", "none", "-semihosting",
        "-icount", "shift=4,sleep=off", "-rtc", "base=2024-01-01T00:00:00,clock=vm"]
TIMEOUT = 120
EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
UEFI_TIMEOUT = 300              # the firmware's own boot comes first

# Where the image is placed for each kind of boot run: low, where a big
# kernel overlaps the loader, which moves itself (just past the first MiB,
# where QEMU puts its own copy of the tree when it loads no kernel), and
# high in the first 128 MiB, where the kernel lies wholly below the code
# still to run.  The calibration run puts the kernel itself high.
LOW_PLACE = RAM + 0x100000
HIGH_PLACE = RAM + 0x4000000
CALIBRATE_AT = RAM + 0x6000000


def symbols(cross, elf):
    out = subprocess.run([cross + "nm", elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


class Image:
    def __init__(self, name, path, elf, mapfile, cross):
        self.name, self.path, self.elf, self.map = name, path, elf, mapfile
        self.syms = symbols(cross, elf)
        with open(path, "rb") as f:
            data = f.read()
        self.kernel_size = struct.unpack_from("<I", data, self.syms["payload_size_trailer"])[0]

    def relocates(self, place):
        """The loader's overlap test (loader/entry.S, boot_restart) for an
        image at `place`: does the kernel overwrite code still to run?"""
        s = self.syms
        clear_above = place + s["__stack_top"] + 0x10000 + 0x4000
        return not (DEST >= clear_above or DEST + self.kernel_size <= place + s["boot_in_place"])


# ---------------------------------------------------------------- runs

def qemu(args, timeout=TIMEOUT):
    """Run QEMU; returns its exit status and the BENCH key=value lines."""
    try:
        p = subprocess.run(QEMU + args, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, errors="replace", timeout=timeout)
        rc, out = p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired:
        rc, out = 124, ""
    found = dict(re.findall(r"^BENCH ([\w.]+)=(\d+)\r?$", out, re.M))
    return rc, {k: int(v) for k, v in found.items()}, out


def loader_device(path, at):
    return ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (path, at)]


def chain_run(d, name, target, chain, extra):
    """A run entered through the chain loader at `target`, with QEMU's tree."""
    with open(chain, "rb") as f:
        blob = bytearray(f.read())
    # tests/e2e/chain.S: target, r0, r1, r2, cpsr, flags, tables.
    struct.pack_into("<7I", blob, 4, target, 0, 0xFFFFFFFF, TREE_AT, 0x1D3, 0, 0)
    path = os.path.join(d, "chain-%s.bin" % name)
    with open(path, "wb") as f:
        f.write(blob)
    args = (loader_device(os.path.join(d, "virt.dtb"), TREE_AT) + extra +
            loader_device(path, CHAIN_AT) + ["-device", "loader,addr=0x%x,cpu-num=0" % CHAIN_AT])
    return qemu(args)


def boot_run(d, name, chain, image, place, paint=False):
    extra = loader_device(image.path, place)
    if paint:
        # The loader's stack and heap at this place, painted; the mailbox
        # tells the kernel where they are.
        s = image.syms
        bottom, top, end = place + s["__bss_end"], place + s["__stack_top"], place + s["__heap_end"]
        paint_path = os.path.join(d, "paint-%s.bin" % name)
        with open(paint_path, "wb") as f:
            f.write(struct.pack("<I", PAINT) * ((end - bottom) // 4))
        box_path = os.path.join(d, "mailbox-%s.bin" % name)
        with open(box_path, "wb") as f:
            f.write(struct.pack("<5I", MAGIC, PAINT, bottom, top, end))
        extra += loader_device(paint_path, bottom) + loader_device(box_path, MAILBOX_AT)
    return chain_run(d, name, place, chain, extra)


def uefi_run(d, image):
    """The measurement image started by EDK2, on a fresh copy of its
    variable store (the firmware writes its boot options into it)."""
    s = image.syms
    with open(image.path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if struct.unpack_from("<I", data, pe + 0x28)[0] != s.get("bench_uefi_entry"):
        return 1, {}, "bench: %s: the PE entry is not the shim's" % image.path
    vars_path = os.path.join(d, "uefi-vars.fd")
    subprocess.run(["cp", "--sparse=always", EDK2_VARS, vars_path], check=True)
    return qemu(["-drive", "if=pflash,format=raw,unit=0,file=%s,readonly=on" % EDK2_CODE,
                 "-drive", "if=pflash,format=raw,unit=1,file=%s" % vars_path,
                 "-kernel", image.path], timeout=UEFI_TIMEOUT)


# ---------------------------------------------------------------- sizes

PARTS = ["headers", "loader", "stub", "libfdt", "XZ Embedded", "lib", "padding"]


def part_of(section, origin, address):
    if address < 0x1000:
        return "headers"           # the header page: image and PE headers
    if section == ".got":
        return "loader"            # the loader's ten words, whoever is first
    for key, part in (("/obj/loader/", "loader"), ("/obj/efi_stub/", "stub"),
                      ("/obj/deps/libfdt/", "libfdt"), ("/obj/deps/xz/", "XZ Embedded"),
                      ("/obj/lib/", "lib")):
        if key in origin:
            return part
    if origin.startswith("LONG"):
        return "loader"            # boot_offsets and the extension table
    return None


def sizes(mapfile):
    """Bytes of the file by part, the payload left out: everything in .text
    before the payload (the header page, code, read-only data) and the
    file's .data.  The header page counts whole; alignment gaps elsewhere
    count as padding."""
    with open(mapfile) as f:
        text = f.read()
    text = text[text.index("Linker script and memory map"):]
    parts = dict.fromkeys(PARTS, 0)
    parts["headers"] = 0x1000
    out = pending = None
    payload_at = data_size = None
    for line in text.splitlines():
        m = re.match(r"^(\.\w+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
        if m:
            out = m.group(1)
            if out == ".data":
                data_size = int(m.group(3), 16)
            continue
        if out not in (".text", ".data"):
            continue
        m = re.match(r"^ (\S+)$", line)
        if m:
            pending = m.group(1)
            continue
        m = re.match(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (.*)$", line)
        if not m:
            pending = None
            continue
        section = m.group(1) or pending
        pending = None
        address, size, origin = int(m.group(2), 16), int(m.group(3), 16), m.group(4).strip()
        if section == ".payload":
            payload_at = address
        if payload_at is not None and out == ".text":
            continue               # the payload and what follows it in .text
        part = part_of(section, origin, address)
        if part and part != "headers":
            parts[part] += size
    if payload_at is None or data_size is None:
        raise ValueError("%s: no payload or no .data in the map" % mapfile)
    total = payload_at + data_size
    parts["padding"] = total - sum(v for k, v in parts.items() if k != "padding")
    return parts, total


# ---------------------------------------------------------------- table

def per_byte(n, size):
    return "%.2f" % (n / size)


def thousands(n):
    return "{:,}".format(n)


def pct(part, whole):
    return "%.2f %%" % (100.0 * part / whole)


def table(f, images):
    """The table as lines of text, from the figures f."""
    big, small = images["big"], images["small"]
    fb, fs = f["floor"]["big"], f["floor"]["small"]
    size = fb["size"]
    rows = []

    def row(label, value="", note=""):
        rows.append((label, value, note))

    def head(title):
        rows.append((title, None, None))

    def own(boot, floor):
        """The loader's own work: what the boot costs beyond the floor."""
        extra = f[boot] - floor["crc_table"] - floor["decode"]
        return "%s of the loader's own (%s of the floor)" % (
            thousands(extra), pct(extra, floor["crc_table"] + floor["decode"]))

    head("Boot-loader path: image entry to kernel entry (instructions)")
    row("big kernel, relocating (image at 0x%x)" % LOW_PLACE,
        thousands(f["boot.big.reloc"]), own("boot.big.reloc", fb))
    row("big kernel, in place (image at 0x%x)" % HIGH_PLACE,
        thousands(f["boot.big.inplace"]), own("boot.big.inplace", fb))
    row("small kernel, in place (image at 0x%x)" % LOW_PLACE,
        thousands(f["boot.small"]), own("boot.small", fs))
    row("(big kernel: %s bytes of real ARM code; small: %s bytes, mostly zeros)"
        % (thousands(big.kernel_size), thousands(small.kernel_size)))
    head("UEFI path: EDK2, QEMU's -kernel, no command line (instructions)")
    row("stub entry to efi_enter_decompressor", thousands(f["uefi.stub"]),
        "with the firmware's services and interrupts")
    row("efi_enter_decompressor to kernel entry", thousands(f["uefi.loader"]), own("uefi.loader", fb))
    row("(big kernel; the image linked with the measurement shim)")
    head("Floor: each payload decoded by XZ Embedded called directly (instructions)")
    for name, fl in (("big", fb), ("small", fs)):
        row("%s kernel: CRC-32 table build + decode" % name, thousands(fl["crc_table"] + fl["decode"]))
    row("big kernel per output byte", per_byte(fb["decode"], size), "the decode with its CRC-32 check")
    row("  decode (LZMA2, ARM filter, stream)", per_byte(fb["decode"] - fb["crc_pass"], size))
    row("  CRC-32 check", per_byte(fb["crc_pass"], size), "%s of the decode" % pct(fb["crc_pass"], fb["decode"]))
    head("Fixed work, counted alone (instructions)")
    row("CRC-32 table build", thousands(fb["crc_table"]))
    row("start-of-RAM check on virt's tree", thousands(fb["ram_check"]))
    row("translation table build", thousands(fb["page_table"]))
    head("Image without payload (bytes in the file)")
    for key, label in (("size.today", "as linked today"),
                       ("size.stub", "with every stub object linked"),
                       ("size.stub_fdt", "with every stub object and all of libfdt")):
        parts = f[key]
        row(label, thousands(parts["total"]),
            ", ".join("%s %s" % (p, thousands(parts[p])) for p in PARTS))
    head("Memory (bytes)")
    row("loader stack high-water", "%s of %s" % (thousands(f["mem.stack"]), thousands(4096)),
        "painted, read by the kernel (big kernel, in place)")
    row("UEFI stub stack high-water", "%s of %s" % (thousands(f["mem.stub_stack"]), thousands(f["mem.stub_paint"])),
        "painted below the firmware's sp at entry: the stub and what it called")
    row("decoder heap allocated", "%s of %s" % (thousands(fb["heap_bytes"]), thousands(fb["heap_size"])),
        "%d blocks" % fb["heap_blocks"])
    row("decoder heap written", thousands(f["mem.heap"]), "painted, read by the kernel")

    width = max(len(r[0]) for r in rows if r[1])
    vwidth = max(len(r[1]) for r in rows if r[1])
    lines = []
    for label, value, note in rows:
        if value is None:
            lines += ["", label]
        elif not value:
            lines.append("  " + label)
        else:
            lines.append("  " + label.ljust(width) + "  " + value.rjust(vwidth) +
                         ("   " + note if note else ""))
    return lines[1:]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--dir", required=True)
    ap.add_argument("--chain", required=True)
    ap.add_argument("--image", action="append", default=[], help="NAME=IMG,ELF,MAP")
    ap.add_argument("--uefi", required=True, help="IMG,ELF")
    ap.add_argument("--cross", default="arm-none-eabi-")
    args = ap.parse_args()
    d = args.dir

    images = {}
    for spec in args.image:
        name, _, paths = spec.partition("=")
        images[name] = Image(name, *paths.split(","), cross=args.cross)
    big, small = images["big"], images["small"]
    uefi_path, uefi_elf = args.uefi.split(",")
    uefi = Image("uefi", uefi_path, uefi_elf, None, cross=args.cross)
    expected = {
        "boot.big.reloc": (big, LOW_PLACE, True),
        "boot.big.inplace": (big, HIGH_PLACE, False),
        "boot.small": (small, LOW_PLACE, False),
    }
    for key, (image, place, moves) in expected.items():
        if image.relocates(place) != moves:
            print("bench: %s at 0x%x would %s" % (image.name, place, "relocate" if not moves else "not relocate"),
                  file=sys.stderr)
            return 1

    runs = {
        "calibrate": lambda: chain_run(d, "calibrate", CALIBRATE_AT, args.chain,
                                       loader_device(os.path.join(d, "kernel-big.bin"), CALIBRATE_AT)),
        "boot.big.reloc": lambda: boot_run(d, "big-reloc", args.chain, big, LOW_PLACE),
        "boot.big.inplace": lambda: boot_run(d, "big-inplace", args.chain, big, HIGH_PLACE, paint=True),
        "boot.small": lambda: boot_run(d, "small", args.chain, small, LOW_PLACE),
        "uefi": lambda: uefi_run(d, uefi),
    }
    for name in images:
        runs["floor." + name] = lambda name=name: qemu(["-kernel", os.path.join(d, "floor-%s.bin" % name)])
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
        futures = {name: pool.submit(run) for name, run in runs.items()}
        results = {name: fut.result() for name, fut in futures.items()}

    failed = False
    for name, (rc, found, out) in results.items():
        if rc != 0 or not found:
            print("bench: run %s failed (exit status %d)" % (name, rc), file=sys.stderr)
            print("\n".join("    | " + l for l in out.splitlines()[-20:]), file=sys.stderr)
            failed = True
    if failed:
        return 1

    f = {"floor": {}}
    for name in images:
        floor = {k[len("floor."):]: v for k, v in results["floor." + name][1].items()}
        with open(os.path.join(d, "kernel-%s.bin" % name), "rb") as k:
            kernel = k.read()
        if floor["size"] != len(kernel) or floor["crc"] != zlib.crc32(kernel):
            print("bench: the %s floor's decode did not give the kernel" % name, file=sys.stderr)
            return 1
        f["floor"][name] = floor
    base = results["calibrate"][1]["kernel.count"]
    for key in expected:
        f[key] = results[key][1]["kernel.count"] - base
    found = results["uefi"][1]
    if not all(k in found for k in ("uefi.stub", "uefi.stack", "uefi.door")):
        print("bench: the UEFI run gave no figures of the shim", file=sys.stderr)
        return 1
    f["uefi.stub"] = found["uefi.stub"]
    f["uefi.loader"] = found["kernel.count"] - found["uefi.door"]
    f["mem.stub_stack"] = found["uefi.stack"]
    f["mem.stub_paint"] = uefi.syms["bench_uefi_paint_bytes"]
    if f["mem.stub_stack"] >= f["mem.stub_paint"]:
        print("bench: the UEFI stub's stack went past the painted %d bytes" % f["mem.stub_paint"],
              file=sys.stderr)
        return 1
    f["mem.stack"] = results["boot.big.inplace"][1]["stack.used"]
    f["mem.heap"] = results["boot.big.inplace"][1]["heap.touched"]
    for key, mapfile in (("size.today", big.map),
                         ("size.stub", os.path.join(d, "stub-linked.map")),
                         ("size.stub_fdt", os.path.join(d, "stub-fdt-linked.map"))):
        parts, total = sizes(mapfile)
        f[key] = dict(parts, total=total)

    lines = table(f, images)
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    with open(os.path.join(d, "bench.txt"), "w") as out:
        out.write(text)
    with open(os.path.join(d, "bench.json"), "w") as out:
        json.dump(f, out, indent=1, sort_keys=True)
        out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
