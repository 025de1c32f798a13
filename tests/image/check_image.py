#!/usr/bin/env python3
"""Read a built boot image with independent tools and check every header
field against the rule that defines it.

  check_image.py IMAGE ELF KERNEL KERNEL_BSS CROSS_PREFIX

Prints one "PASS name" / "FAIL name: why" line per check.
"""
import lzma
import struct
import subprocess
import sys

import pefile

IMAGE, ELF, KERNEL, KERNEL_BSS, CROSS = sys.argv[1:6]
KERNEL_BSS = int(KERNEL_BSS, 0)

data = open(IMAGE, "rb").read()
kernel = open(KERNEL, "rb").read()
results = []


def symbols():
    out = subprocess.run([CROSS + "nm", ELF], check=True, capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16)
    return syms


S = symbols()


def u32(off):
    return struct.unpack_from("<I", data, off)[0]


def check(name):
    def wrap(fn):
        try:
            fn()
            results.append("PASS image-" + name)
        except AssertionError as e:
            results.append("FAIL image-%s: %s" % (name, e))
        except Exception as e:  # a crash in a check is a failure too
            results.append("FAIL image-%s: %r" % (name, e))
        return fn
    return wrap


def eq(what, got, want):
    assert got == want, "%s is 0x%x, expected 0x%x" % (what, got, want)


def round_up(x, a):
    return (x + a - 1) // a * a


@check("boot-header")
def _():
    eq("word 0", u32(0), 0xE2255A4D)
    eq("word 1", u32(4), 0xE2255A4D)
    assert data[:2] == b"MZ", "no DOS signature"
    for i in range(6):
        eq("no-op %d" % i, u32(8 + 4 * i), 0xE1A00000)
    eq("magic", u32(0x24), 0x016F2818)
    eq("start address", u32(0x28), 0)
    eq("end address (file size)", u32(0x2C), len(data))
    eq("endianness marker", u32(0x30), 0x04030201)
    assert data[0x30:0x34] == b"\x01\x02\x03\x04"
    eq("extension marker", u32(0x34), 0x45454545)
    eq("extension table offset", u32(0x38), S["image_extension_table"])
    eq("PE header offset", u32(0x3C), 0x40)


@check("branch-to-boot-entry")
def _():
    w = u32(0x20)
    eq("condition and opcode", w >> 24, 0xEA)
    off = w & 0xFFFFFF
    if off & 0x800000:
        off -= 1 << 24
    eq("branch target", 0x20 + 8 + 4 * off, S["boot_entry"])
    eq("boot_entry", S["boot_entry"], 0x1000)


@check("first-words-change-nothing")
def _():
    from unicorn import Uc, UC_ARCH_ARM, UC_MODE_ARM
    from unicorn import arm_const as A
    regs = [getattr(A, "UC_ARM_REG_R%d" % i) for i in range(13)] + [A.UC_ARM_REG_SP, A.UC_ARM_REG_LR]
    for seed in (0, 0xFFFFFFFF, 0x12345678, 0x0004D000):
        uc = Uc(UC_ARCH_ARM, UC_MODE_ARM)
        uc.mem_map(0, 0x2000)
        uc.mem_write(0, data[:0x1000])
        before = {}
        for i, r in enumerate(regs):
            v = (seed * (i + 3) + i * 0x01010101) & 0xFFFFFFFF
            uc.reg_write(r, v)
            before[r] = v
        cpsr = uc.reg_read(A.UC_ARM_REG_CPSR)
        uc.emu_start(0, 0x20)            # the eight instructions before the branch
        for r in regs:
            eq("register %d after the header instructions" % r, uc.reg_read(r), before[r])
        eq("flags", uc.reg_read(A.UC_ARM_REG_CPSR), cpsr)
        uc.emu_start(0x20, 0, count=1)   # the branch itself
        eq("pc after the branch", uc.reg_read(A.UC_ARM_REG_PC), S["boot_entry"])


pe = pefile.PE(data=data)
oh = pe.OPTIONAL_HEADER
fh = pe.FILE_HEADER
text_size = S["__text_end"] - 0x1000
data_start = S["__data_start"]
size_of_image = round_up(S["__heap_end"], 512)


@check("pe-file-header")
def _():
    assert pe.NT_HEADERS.Signature == 0x4550
    eq("Machine", fh.Machine, 0x01C2)
    eq("NumberOfSections", fh.NumberOfSections, 2)
    eq("TimeDateStamp", fh.TimeDateStamp, 0)
    eq("PointerToSymbolTable", fh.PointerToSymbolTable, 0)
    eq("NumberOfSymbols", fh.NumberOfSymbols, 0)
    eq("SizeOfOptionalHeader", fh.SizeOfOptionalHeader, 0x90)
    eq("Characteristics", fh.Characteristics, 0x0306)


@check("pe-optional-header")
def _():
    eq("Magic", oh.Magic, 0x010B)
    eq("linker version", (oh.MajorLinkerVersion << 8) | oh.MinorLinkerVersion, 0x0214)
    eq("SizeOfCode", oh.SizeOfCode, text_size)
    eq("SizeOfInitializedData", oh.SizeOfInitializedData, size_of_image - data_start)
    eq("SizeOfUninitializedData", oh.SizeOfUninitializedData, 0)
    eq("AddressOfEntryPoint", oh.AddressOfEntryPoint, S["stub_entry"])
    eq("BaseOfCode", oh.BaseOfCode, 0x1000)
    eq("BaseOfData", oh.BaseOfData, data_start)
    eq("ImageBase", oh.ImageBase, 0)
    eq("SectionAlignment", oh.SectionAlignment, 0x1000)
    eq("FileAlignment", oh.FileAlignment, 0x200)
    eq("OS version", (oh.MajorOperatingSystemVersion << 16) | oh.MinorOperatingSystemVersion, 0)
    eq("image version", (oh.MajorImageVersion << 16) | oh.MinorImageVersion, 0x10000)
    eq("subsystem version", (oh.MajorSubsystemVersion << 16) | oh.MinorSubsystemVersion, 0)
    eq("Win32VersionValue", oh.Reserved1, 0)
    # The loaded image covers the heap as well, so that the firmware's
    # allocation owns it on the UEFI path.
    eq("SizeOfImage", oh.SizeOfImage, size_of_image)
    assert oh.SizeOfImage >= S["__stack_top"] and oh.SizeOfImage % 512 == 0
    eq("SizeOfHeaders", oh.SizeOfHeaders, 0x1000)
    eq("CheckSum", oh.CheckSum, 0)
    eq("Subsystem", oh.Subsystem, 10)
    eq("DllCharacteristics", oh.DllCharacteristics, 0)
    for f in ("SizeOfStackReserve", "SizeOfStackCommit", "SizeOfHeapReserve", "SizeOfHeapCommit", "LoaderFlags"):
        eq(f, getattr(oh, f), 0)
    eq("NumberOfRvaAndSizes", oh.NumberOfRvaAndSizes, 6)
    eq("data directories present", len(oh.DATA_DIRECTORY), 6)
    for d in oh.DATA_DIRECTORY:
        assert d.VirtualAddress == 0 and d.Size == 0, "data directory %s in use" % d.name
    assert not hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"), "relocation directory present"
    assert not hasattr(pe, "DIRECTORY_ENTRY_IMPORT"), "imports present"


@check("pe-sections")
def _():
    t, d = pe.sections
    assert t.Name.rstrip(b"\0") == b".text" and d.Name.rstrip(b"\0") == b".data"
    eq(".text VirtualSize", t.Misc_VirtualSize, text_size)
    eq(".text VirtualAddress", t.VirtualAddress, 0x1000)
    eq(".text SizeOfRawData", t.SizeOfRawData, text_size)
    eq(".text PointerToRawData", t.PointerToRawData, t.VirtualAddress)
    eq(".text Characteristics", t.Characteristics, 0x60000020)
    eq(".data VirtualSize", d.Misc_VirtualSize, size_of_image - data_start)
    eq(".data VirtualAddress", d.VirtualAddress, data_start)
    eq(".data start on 4 KiB", data_start % 0x1000, 0)
    eq(".data follows .text", data_start, 0x1000 + text_size)
    eq(".data SizeOfRawData", d.SizeOfRawData, len(data) - data_start)
    eq(".data SizeOfRawData on 512", d.SizeOfRawData % 512, 0)
    eq(".data PointerToRawData", d.PointerToRawData, d.VirtualAddress)
    eq(".data Characteristics", d.Characteristics, 0xC0000040)
    for s in (t, d):
        eq("relocations/line numbers", s.PointerToRelocations | s.PointerToLinenumbers
           | s.NumberOfRelocations | s.NumberOfLinenumbers, 0)
    eq("file size", len(data), data_start + d.SizeOfRawData)


@check("header-page-padding")
def _():
    eq("no-op 0x138", u32(0x138), 0xE320F000)
    eq("no-op 0x13c", u32(0x13C), 0xE320F000)
    assert data[0x140:0x1000] == bytes(0x1000 - 0x140), "header page not zero after 0x140"


@check("extension-table")
def _():
    off = u32(0x38)
    assert off % 4 == 0
    words = struct.unpack_from("<7I", data, off)
    eq("record length", words[0], 6)
    assert data[off + 4:off + 8] == b"KLSZ", "tag is %r" % data[off + 4:off + 8]
    eq("trailer offset", words[2], S["payload_size_trailer"])
    eq("kernel BSS", words[3], KERNEL_BSS)
    eq("text offset", words[4], 0x8000)
    eq("heap size", words[5], 0x10000)
    eq("end word", words[6], 0)
    # Walk it as a boot loader would: records until a zero length.
    pos, tags = off, []
    while u32(pos):
        tags.append(data[pos + 4:pos + 8])
        pos += 4 * u32(pos)
    assert tags == [b"KLSZ"], tags


@check("payload-and-trailer")
def _():
    start, trailer = S["payload_start"], S["payload_size_trailer"]
    eq("trailer value", u32(trailer), len(kernel))
    assert data[start:start + 6] == b"\xfd7zXZ\x00", "payload does not start with the XZ magic"
    stream = data[start:trailer]
    # The stream ends exactly where the trailer begins: the footer magic.
    assert stream[-2:] == b"YZ", "no XZ footer right before the trailer"
    dec = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    out = dec.decompress(stream)
    assert dec.eof and not dec.unused_data, "stream does not end at the trailer"
    assert out == kernel, "payload does not decode to the kernel"
    assert dec.check == lzma.CHECK_CRC32, "check is %d" % dec.check
    rest = data[trailer + 4:S["__text_end"]]
    assert rest == bytes(len(rest)), ".text not zero-padded after the trailer"
    eq(".text end on 4 KiB", S["__text_end"] % 0x1000, 0)


def boot_offsets_layout():
    """Word offsets of boot_offsets as the entry road reads them: the
    BO_* defines of loader/entry.S."""
    import os
    import re
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "loader", "entry.S")
    with open(path) as f:
        return {m.group(1): int(m.group(2), 0)
                for m in re.finditer(r"^#define\s+BO_(\w+)\s+(\w+)", f.read(), re.M)}


@check("boot-offsets")
def _():
    # Each word the entry road reads, from the image's bytes, against the
    # value its rule gives.
    want = {
        "SELF": ("its own link address", S["boot_offsets"]),
        "BSS_START": ("BSS start", S["__bss_start"]),
        "BSS_END": ("BSS end", S["__bss_end"]),
        "GOT_START": ("GOT start", S["__got_start"]),
        "GOT_END": ("GOT end", S["__got_end"]),
        "STACK_TOP": ("stack top (BSS end + 0x1000)", S["__bss_end"] + 0x1000),
        "IMAGE_END": ("end of the initialised data (the file size)", len(data)),
        "HEADROOM": ("headroom bound (BSS end + 0x103FF8)", S["__bss_end"] + 0x103FF8),
        "TRAILER": ("payload_size_trailer", S["payload_size_trailer"]),
    }
    layout = boot_offsets_layout()
    assert sorted(layout) == sorted(want), "entry.S reads %s" % sorted(layout)
    for name, (what, value) in want.items():
        eq("boot_offsets word %s" % what, u32(S["boot_offsets"] + layout[name]), value)


STUB_VARS = [
    # name, size, initial bytes
    ("runtime_virt_base", 8, struct.pack("<Q", 0x20000000)),
    ("system_table", 4, bytes(4)),
    ("flat_runtime_mapping", 1, bytes(1)),
    ("efifb_request", 20, bytes(20)),
    ("tovak_cpu_state_guid", 16, bytes.fromhex("aae479ef3d3c8949b90207a943e550d2")),
    ("tovak_screen_info_guid", 16, bytes.fromhex("0ac23fe0dc856e40b90e4ab502371d95")),
    ("cpu_entry_state", 4, bytes(4)),
    ("stub_options", 10, struct.pack("<iBBBBBB", 7, 1, 0, 0, 0, 0, 0)),
    ("exit_boot_services_tried", 1, bytes(1)),
]


@check("data-layout")
def _():
    eq("GOT at the start of .data", S["__got_start"], data_start)
    got_words = (S["__got_end"] - S["__got_start"]) // 4
    if "decompress_image" in S:
        eq("GOT words", got_words, 10)
    pos = S["__got_end"]
    for name, size, init in STUB_VARS:
        addr = S[name]
        assert addr >= pos, "%s out of order" % name
        assert data[pos:addr] == bytes(addr - pos), "padding before %s not zero" % name
        assert data[addr:addr + size] == init, "%s holds %s" % (name, data[addr:addr + size].hex())
        pos = addr + size
    assert S["system_table"] < S["flat_runtime_mapping"] < S["stub_options"]


@check("memory-after-file")
def _():
    bss, bss_end = S["__bss_start"], S["__bss_end"]
    eq("BSS start on 8", bss % 8, 0)
    eq("BSS end on 8", bss_end % 8, 0)
    assert bss >= len(data) and bss - len(data) < 8, "BSS does not follow the file"
    eq("stack top", S["__stack_top"], bss_end + 0x1000)
    eq("heap start", S["__heap_start"], S["__stack_top"])
    eq("heap end", S["__heap_end"], S["__stack_top"] + 0x10000)
    order = ["heap_end", "heap_start", "output_base", "machine_type", "crc32_table",
             "heap_live_count", "heap_next"]
    present = [n for n in order if n in S]
    addrs = [S[n] for n in present]
    assert addrs == sorted(addrs), "BSS globals out of order: %s" % present
    if present:
        eq("first BSS global", addrs[0], bss)


for line in results:
    print(line)
sys.exit(0)
