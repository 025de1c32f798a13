#!/usr/bin/env bash
# Fetch the two third-party libraries the image is built from, from Debian's
# source packages, verify the upstream tarballs and extract only the library
# files into the build directory.  Idempotent: a second run does nothing.
#
#   deps/fetch.sh BUILD_DIR
#
# Result: BUILD_DIR/deps/libfdt/{*.c,libfdt.h,fdt.h,libfdt_internal.h}
#         BUILD_DIR/deps/xz/{xz.h,xz_private.h,xz_stream.h,xz_lzma2.h,xz_dec_*.c}
set -euo pipefail

build=$(mkdir -p "${1:?usage: deps/fetch.sh BUILD_DIR}" && cd "$1" && pwd)
out=$build/deps
stamp=$out/.fetched
[ -f "$stamp" ] && exit 0

# Parallel makes may ask at once: one fetches, the others wait for it.
mkdir -p "$out"
exec 9> "$out/.lock"
flock 9
[ -f "$stamp" ] && exit 0

atf_pkg=arm-trusted-firmware
atf_ver=2.8.0+dfsg-1
atf_tar=arm-trusted-firmware_2.8.0+dfsg.orig.tar.xz
atf_sha=a4ecc35e0b893fe8682c075fc1bdb858de87e4cb18fbed9a1597e2c9f6d320de
bb_pkg=busybox
bb_ver=1:1.35.0-4+deb12u1
bb_tar=busybox_1.35.0.orig.tar.bz2
bb_sha=faeeb244c35a348a334f4a59e44626ee870fb07b6884d68c10ae8bc19f83a694

dl=$out/download
mkdir -p "$dl"

# apt-get source needs deb-src entries; a fresh machine has only deb ones.
# Derive them from the system's own entries in a private apt configuration
# so that the machine's sources stay as they are.
aptdir=$out/apt
mkdir -p "$aptdir/lists/partial" "$aptdir/sources.list.d"
srcs=$aptdir/sources.list.d/src.sources
: > "$srcs"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >> "$srcs"
    echo >> "$srcs"
done
if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$aptdir/sources.list" || true
else
    : > "$aptdir/sources.list"
fi
aptopts=(-o "Dir::Etc::SourceList=$aptdir/sources.list"
         -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
         -o "Dir::State::Lists=$aptdir/lists"
         -o "APT::Sandbox::User=root")

have() { [ -f "$dl/$1" ] && echo "$2  $dl/$1" | sha256sum -c --quiet - >/dev/null 2>&1; }

if ! have "$atf_tar" "$atf_sha" || ! have "$bb_tar" "$bb_sha"; then
    apt-get "${aptopts[@]}" update -qq
    (cd "$dl" && apt-get "${aptopts[@]}" source --download-only -qq \
        "$atf_pkg=$atf_ver" "$bb_pkg=$bb_ver")
fi
for pair in "$atf_tar:$atf_sha" "$bb_tar:$bb_sha"; do
    f=${pair%%:*}; sum=${pair#*:}
    echo "$sum  $dl/$f" | sha256sum -c --quiet - || { echo "checksum mismatch: $f" >&2; exit 1; }
done

tmp=$out/tmp
rm -rf "$tmp" "$out/libfdt" "$out/xz"
mkdir -p "$tmp" "$out/libfdt" "$out/xz"

atf_top=arm-trusted-firmware-2.8.0
tar -xJf "$dl/$atf_tar" -C "$tmp" --wildcards \
    "*/lib/libfdt/*.c" "*/lib/libfdt/libfdt_internal.h" \
    "*/include/lib/libfdt/fdt.h" "*/include/lib/libfdt/libfdt.h"
cp "$tmp"/*/lib/libfdt/*.c "$tmp"/*/lib/libfdt/libfdt_internal.h \
   "$tmp"/*/include/lib/libfdt/fdt.h "$tmp"/*/include/lib/libfdt/libfdt.h "$out/libfdt/"

tar -xjf "$dl/$bb_tar" -C "$tmp" --wildcards \
    "*/archival/libarchive/unxz/xz.h" "*/archival/libarchive/unxz/xz_private.h" \
    "*/archival/libarchive/unxz/xz_stream.h" "*/archival/libarchive/unxz/xz_lzma2.h" \
    "*/archival/libarchive/unxz/xz_dec_stream.c" "*/archival/libarchive/unxz/xz_dec_lzma2.c" \
    "*/archival/libarchive/unxz/xz_dec_bcj.c"
cp "$tmp"/*/archival/libarchive/unxz/* "$out/xz/"
rm -rf "$tmp"
touch "$stamp"
