#!/usr/bin/env bash
# Install what building and testing need on a fresh Debian 12 machine.
# Idempotent and quick when everything is already there.
set -euo pipefail

pkgs=(
    make gcc g++ g++-multilib googletest clang libclang-rt-14-dev
    gcc-arm-none-eabi binutils-arm-none-eabi
    libunicorn-dev
    qemu-system-arm u-boot-qemu qemu-efi-arm u-boot-tools
    mtools dosfstools device-tree-compiler
    xz-utils python3 python3-pefile python3-unicorn
    libc6-armhf-cross libstdc++6-armhf-cross libc6-armel-cross libstdc++6-armel-cross
)

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' \
        || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install)" >&2
    exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
