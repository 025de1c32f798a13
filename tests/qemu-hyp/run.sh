#!/usr/bin/env bash
# One run of the HYP stub test program under QEMU.
#
#   run.sh NAME RESULT LOG EXPECTED QEMU-ARGUMENT...
#
# Passes when QEMU exits 0 (the program's semihosting exit code) and the
# output holds every line of EXPECTED (lines separated by '|').  Writes
# "PASS NAME" or "FAIL NAME" to RESULT and the whole output to LOG.
set -u
name=$1 result=$2 log=$3 expected=$4
shift 4

timeout 20 qemu-system-arm -m 256 -nographic -nic none -semihosting "$@" \
    </dev/null >"$log" 2>&1
rc=$?

verdict=PASS
[ $rc -eq 0 ] || verdict=FAIL
IFS='|' read -r -a lines <<<"$expected"
for line in "${lines[@]}"; do
    grep -qxF "$line" "$log" || verdict=FAIL
done

echo "$verdict $name" >"$result"
if [ $verdict = FAIL ]; then
    echo "qemu-hyp $name: FAILED (exit $rc), output in $log:" >&2
    tail -5 "$log" >&2
fi
exit 0
