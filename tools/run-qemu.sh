#!/usr/bin/env bash
# Boot an image under QEMU with a hard timeout and print what it prints
# (the test kernel's "TK key=value" report).
#
#   tools/run-qemu.sh IMAGE|none [-b BOARD] [-a APPEND] [-i INITRD] [-m MiB]
#                     [-p ADDR [-s START]] [-t SECONDS] [-n] [-- QEMU_ARGS...]
#
#   -b BOARD   virt (default; cortex-a15), virt-a7, virt-hyp (virtualization=on,
#              entered in HYP), vexpress-a9, vexpress-a15, versatilepb (arm926),
#              versatilepb-1136, versatilepb-1176, realview-eb, edk2 (virt with
#              the EDK2 UEFI firmware, on a fresh copy of its variable store:
#              IMAGE is started as a UEFI application), uboot and uboot-hyp
#              (virt with U-Boot as firmware; HYP: virtualization=on), or none
#              (give -M yourself after --)
#   -o OPTS    machine options added to a virt board's -M (e.g. highmem=off)
#   -a, -i     -append and -initrd for QEMU's own boot loader
#   -m         RAM size in MiB (default 256)
#   -p ADDR    place IMAGE raw at ADDR with QEMU's loader device instead of
#              -kernel, and start the processor at START (default ADDR) with
#              the other registers 0
#   -t         timeout in seconds (default 30)
#   -n         print the QEMU command line before running it
#   --         everything after it goes to QEMU as it is (firmware, devices)
#
# Exit status: QEMU's, which is the kernel's semihosting exit code (0 for
# the test kernel's "verdict=sound"); 124 when the timeout ended the run.
set -euo pipefail

usage() { sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

[ $# -ge 1 ] || usage
image=$1; shift
board=virt opts= append= initrd= mem=256 place= start= secs=30 show=
while [ $# -gt 0 ]; do
    case $1 in
        -b) board=$2; shift 2 ;;
        -o) opts=,$2; shift 2 ;;
        -a) append=$2; shift 2 ;;
        -i) initrd=$2; shift 2 ;;
        -m) mem=$2; shift 2 ;;
        -p) place=$2; shift 2 ;;
        -s) start=$2; shift 2 ;;
        -t) secs=$2; shift 2 ;;
        -n) show=1; shift ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
[ "$image" = none ] || [ -f "$image" ] || { echo "run-qemu: no image $image" >&2; exit 2; }

# Boards with audio get a silent backend (no noise about sound cards).
quiet_audio=(-audiodev none,id=snd0 -global pl041.audiodev=snd0)
case $board in
    virt)             machine=(-M virt$opts -cpu cortex-a15 -nic none) ;;
    virt-a7)          machine=(-M virt$opts -cpu cortex-a7 -nic none) ;;
    virt-hyp)         machine=(-M virt,virtualization=on$opts -cpu cortex-a15 -nic none) ;;
    vexpress-a9)      machine=(-M vexpress-a9 "${quiet_audio[@]}") ;;
    vexpress-a15)     machine=(-M vexpress-a15 "${quiet_audio[@]}") ;;
    versatilepb)      machine=(-M versatilepb "${quiet_audio[@]}") ;;
    versatilepb-1136) machine=(-M versatilepb -cpu arm1136 "${quiet_audio[@]}") ;;
    versatilepb-1176) machine=(-M versatilepb -cpu arm1176 "${quiet_audio[@]}") ;;
    realview-eb)      machine=(-M realview-eb "${quiet_audio[@]}") ;;
    edk2)
        vars=$(mktemp --tmpdir edk2-vars.XXXXXX)
        trap 'rm -f "$vars"' EXIT
        cp --sparse=always /usr/share/AAVMF/AAVMF32_VARS.fd "$vars"
        machine=(-M virt$opts -cpu cortex-a15 -nic none
                 -drive if=pflash,format=raw,unit=0,file=/usr/share/AAVMF/AAVMF32_CODE.fd,readonly=on
                 -drive if=pflash,format=raw,unit=1,file="$vars") ;;
    uboot)            machine=(-M virt$opts -cpu cortex-a15 -nic none
                               -bios /usr/lib/u-boot/qemu_arm/u-boot.bin) ;;
    uboot-hyp)        machine=(-M virt,virtualization=on$opts -cpu cortex-a15 -nic none
                               -bios /usr/lib/u-boot/qemu_arm/u-boot.bin) ;;
    none)             machine=() ;;
    *) echo "run-qemu: unknown board $board" >&2; exit 2 ;;
esac

# One console for the serial port, the monitor and semihosting output, so
# that the report arrives in order on stdout whichever way it is written.
cmd=(qemu-system-arm "${machine[@]}" -m "$mem" -nographic
     -chardev stdio,mux=on,id=con0 -serial chardev:con0 -mon chardev=con0
     -semihosting-config enable=on,target=native,chardev=con0)
if [ "$image" = none ]; then
    :   # the firmware finds what it starts on a disk
elif [ -n "$place" ]; then
    cmd+=(-device "loader,file=$image,addr=$place,force-raw=on"
          -device "loader,addr=${start:-$place},cpu-num=0")
else
    cmd+=(-kernel "$image")
fi
[ -n "$append" ] && cmd+=(-append "$append")
[ -n "$initrd" ] && cmd+=(-initrd "$initrd")
cmd+=("$@")

[ -n "$show" ] && echo "run-qemu: ${cmd[*]}" >&2
rc=0
timeout --kill-after=5 "$secs" "${cmd[@]}" </dev/null || rc=$?
[ "$rc" = 124 ] && echo "run-qemu: timed out after ${secs}s" >&2
exit "$rc"
