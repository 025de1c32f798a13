#!/usr/bin/env python3
"""A disk image for the firmware boots: an MBR with one partition of type
0xEF (EFI system) from 1 MiB on, holding a FAT16 volume with the files named.

  make_disk.py OUT NAME=FILE...

NAME is the file's path on the volume (e.g. tovak.efi, EFI/x.dtb).  Needs
mtools.
"""
import os
import struct
import subprocess
import sys

SECTOR = 512
START = 2048                 # first sector of the partition: 1 MiB
SECTORS = 32 * 2048          # 32 MiB volume


def main():
    out, files = sys.argv[1], sys.argv[2:]
    with open(out + ".tmp", "wb") as f:
        f.truncate((START + SECTORS) * SECTOR)
        mbr = bytearray(SECTOR)
        # One entry: not bootable, CHS fields unused (0xFFFFFE), type 0xEF.
        mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", 0xEF, b"\xfe\xff\xff",
                                   START, SECTORS)
        mbr[510:512] = b"\x55\xaa"
        f.write(mbr)
    vol = "%s.tmp@@%d" % (out, START * SECTOR)
    subprocess.run(["mformat", "-i", vol, "-T", str(SECTORS), "-h", "64", "-s", "32",
                    "-v", "TOVAK", "::"], check=True)
    for spec in files:
        name, path = spec.split("=", 1)
        parts = name.split("/")
        for i in range(1, len(parts)):
            subprocess.run(["mmd", "-D", "s", "-i", vol, "::" + "/".join(parts[:i])],
                           stderr=subprocess.DEVNULL)
        subprocess.run(["mcopy", "-o", "-i", vol, path, "::" + name], check=True)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    sys.exit(main())
