#!/usr/bin/env python3
"""Stamp the test kernel's CRC word.

  stamp-crc.py BIN CRC_WORD_OFFSET_HEX

Writes the CRC-32 (zlib's) of BIN[0:offset] as a little-endian word at
offset, where the kernel compares it with its own computation.
"""
import struct
import sys
import zlib


def main():
    path, off = sys.argv[1], int(sys.argv[2], 16)
    with open(path, "r+b") as f:
        data = f.read()
        if off + 4 > len(data) or data[off:off + 4] != b"\0\0\0\0":
            print("stamp-crc: no empty CRC word at 0x%x in %s" % (off, path), file=sys.stderr)
            return 1
        f.seek(off)
        f.write(struct.pack("<I", zlib.crc32(data[:off]) & 0xffffffff))
    return 0


if __name__ == "__main__":
    sys.exit(main())
