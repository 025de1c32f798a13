#!/usr/bin/env python3
"""Where things of a built boot image end up when it runs, from its ELF.

The image links at base 0, so a symbol's value is also its file offset and
its distance from wherever the image was put.  The case tables use this to
say where the loader's HYP re-entry vectors or its halt loop must lie in a
given boot; the fixture rules use it to spoil a built image's payload:

  tests/e2e/imagesyms.py flip-payload ELF IMAGE OUT
      OUT = IMAGE with one byte in the middle of its XZ stream inverted
  tests/e2e/imagesyms.py shrink-trailer ELF IMAGE OUT
      OUT = IMAGE with its size trailer 2 MiB below what the stream holds
"""
import os
import struct
import subprocess
import sys

NM = os.environ.get("CROSS", "arm-none-eabi-") + "nm"
TEXT_OFFSET = 0x8000


def elf_of(build, arch):
    """The ELF behind BUILD/<arch>/boot.img (mk/image.mk's image_tmp)."""
    img = os.path.abspath(os.path.join(build, arch, "boot.img"))
    return os.path.join(build, "wrap", arch, img.replace("/", "_") + ".elf"), img


def symbols(elf):
    """name -> (value, size) for every symbol of the ELF."""
    out = subprocess.run([NM, "-S", elf], check=True, capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 4:
            syms[f[3]] = (int(f[0], 16), int(f[1], 16))
        elif len(f) == 3:
            syms[f[2]] = (int(f[0], 16), 0)
    return syms


class Image:
    """One built image: its symbols and the decompressed size it carries
    (read from `image` when given: a changed copy of the built one)."""

    def __init__(self, build, arch, image=None):
        elf, img = elf_of(build, arch)
        self.sym = symbols(elf)
        with open(image or img, "rb") as f:
            data = f.read()
        self.kernel_size = struct.unpack_from("<I", data, self.addr("payload_size_trailer"))[0]

    def addr(self, name):
        return self.sym[name][0]

    def range(self, name):
        v, size = self.sym[name]
        return v, v + max(size, 4)

    def relocation_offset(self, load, ram):
        """How far the image moves itself when put at `load` on a machine
        whose RAM starts at `ram`: to T = (destination + size + 0x900)
        AND NOT 0xFF, from its running boot_restart AND NOT 0x1F."""
        target = (ram + TEXT_OFFSET + self.kernel_size + 0x900) & ~0xFF
        return target - ((load + self.addr("boot_restart")) & ~0x1F)

    def running(self, name, load, ram=None):
        """The running address of `name` when the image was put at `load`
        and (ram given) moved itself out of the kernel's way, else ran in
        place."""
        moved = 0 if ram is None else self.relocation_offset(load, ram)
        return load + moved + self.addr(name)


def flip_payload(elf, image, out):
    syms = symbols(elf)
    start, end = syms["payload_start"][0], syms["payload_size_trailer"][0]
    with open(image, "rb") as f:
        data = bytearray(f.read())
    data[(start + end) // 2] ^= 0xFF
    with open(out, "wb") as f:
        f.write(data)


SHRINK = 2 << 20


def shrink_trailer(elf, image, out):
    at = symbols(elf)["payload_size_trailer"][0]
    with open(image, "rb") as f:
        data = bytearray(f.read())
    size = struct.unpack_from("<I", data, at)[0]
    assert size > SHRINK, "kernel too small to shrink its size by 2 MiB"
    struct.pack_into("<I", data, at, size - SHRINK)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "flip-payload":
        flip_payload(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "shrink-trailer":
        shrink_trailer(*sys.argv[2:])
    else:
        sys.exit(__doc__)
