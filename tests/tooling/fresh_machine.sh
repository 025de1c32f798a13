#!/usr/bin/env bash
# The README's first command on a machine where the cross compiler is not
# installed yet: a clean copy of the tree (the files git knows, as they are
# now, without build/), a PATH that holds every program of this machine
# except arm-none-eabi-*, and an install command that puts those into the
# PATH.  Whatever asks a cross tool before the install step gets no answer
# (an empty include folder, a compiler not found) and breaks the first
# build, so:
#
#   fresh-machine-dry-run  `make -n run` asks no tool anything (nothing on
#                          its standard error) and installs nothing
#   fresh-machine-make-run `make run` builds the image and boots it
#
#   fresh_machine.sh WORK RESULT DEPS
#
# WORK is emptied first; RESULT gets the "PASS name" / "FAIL name" lines;
# DEPS is a fetched BUILD/deps, copied into the copy so that it does not
# download the libraries again.  MAKE is the make to run (the calling one,
# whose job slots the builds share).
set -uo pipefail
work=$1 result=$2 deps=$3
make=${MAKE:-make}
src=$(cd "$(dirname "$0")/../.." && pwd)

rm -rf "$work"
mkdir -p "$work/bin" "$work/sys" "$(dirname "$result")"
work=$(cd "$work" && pwd)
tree=$work/tree bin=$work/bin sys=$work/sys
: > "$result"

cross=$(command -v arm-none-eabi-gcc) || { echo "FAIL fresh-machine: no cross compiler on this machine" > "$result"; exit 0; }
cross=$(dirname "$cross")

# The copy: tracked files (except deleted ones) and new files not ignored.
mkdir -p "$tree/build"
(cd "$src" && git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
    | tar --null -T - -cf -) | tar -xf - -C "$tree"
cp -a "$deps" "$tree/build/deps"

# This machine's programs without the cross tools, first of a name wins.
declare -A seen
IFS=: read -r -a dirs <<<"$PATH"
for d in "${dirs[@]}"; do
    links=()
    for f in "$d"/*; do
        n=${f##*/}
        case $n in arm-none-eabi-*) continue ;; esac
        [ -f "$f" ] && [ -x "$f" ] && [ -z "${seen[$n]:-}" ] || continue
        seen[$n]=1
        links+=("$f")
    done
    [ ${#links[@]} -eq 0 ] || ln -s -t "$sys" "${links[@]}"
done

# The install takes a moment, as a real one does, so that a build step
# started beside it instead of after it would find no cross tools.
cat > "$work/install.sh" <<EOF
#!/bin/sh
# Installs the cross tools: links them into the first folder of the PATH.
sleep 1
ln -sf "$cross"/arm-none-eabi-* "$bin"/
EOF
chmod +x "$work/install.sh"

# A make as a new shell on that machine starts it: no variables of the
# calling make but its flags and job slots.
flags=${MAKEFLAGS-}
flags=${flags%% -- *}
fresh_make() {
    env -i HOME="$HOME" PATH="$bin:$sys" MAKEFLAGS="$flags" LC_ALL=C \
        "$make" --no-print-directory -C "$tree" INSTALL_DEPS="$work/install.sh" "$@"
}

verdict() {  # name, 0 for a pass, log to show on a failure
    if [ "$2" = 0 ]; then
        echo "PASS $1" | tee -a "$result"
    else
        echo "FAIL $1" | tee -a "$result"
        echo "    output in $3:"; tail -20 "$3" | sed 's/^/    | /'
    fi
}

fresh_make -n run > "$work/dry-run.out" 2> "$work/dry-run.err"
rc=$?
ok=1
[ $rc = 0 ] && [ ! -s "$work/dry-run.err" ] && [ ! -e "$bin/arm-none-eabi-gcc" ] && ok=0
{ echo "exit status $rc"; [ ! -e "$bin/arm-none-eabi-gcc" ] || echo "the install step ran"; } >> "$work/dry-run.err"
verdict fresh-machine-dry-run $ok "$work/dry-run.err"

fresh_make run < /dev/null > "$work/make-run.log" 2>&1
rc=$?
ok=1
[ $rc = 0 ] && grep -q '^TK verdict=sound' "$work/make-run.log" && ok=0
verdict fresh-machine-make-run $ok "$work/make-run.log"
exit 0
