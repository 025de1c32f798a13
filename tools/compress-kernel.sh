#!/usr/bin/env bash
# Compress a kernel image into the payload the loader decodes: one XZ stream
# (CRC32 check, ARM branch filter, LZMA2 with a 32 MiB dictionary), followed
# by the decompressed size as a little-endian 32-bit word.
#
#   tools/compress-kernel.sh KERNEL OUT
set -euo pipefail
kernel=${1:?usage: compress-kernel.sh KERNEL OUT}
out=${2:?usage: compress-kernel.sh KERNEL OUT}

size=$(stat -c %s "$kernel")
if [ "$size" -gt 4294967295 ]; then
    echo "compress-kernel: $kernel is larger than 4 GiB" >&2
    exit 1
fi
tmp=$out.tmp
xz -T1 --format=xz --check=crc32 --arm --lzma2=dict=32MiB -c "$kernel" > "$tmp"
printf "$(printf '\\%03o\\%03o\\%03o\\%03o' \
    $((size & 255)) $(((size >> 8) & 255)) $(((size >> 16) & 255)) $(((size >> 24) & 255)))" >> "$tmp"
mv "$tmp" "$out"
