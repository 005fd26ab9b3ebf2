#!/usr/bin/env bash
# The generator's output for the library of hostile names, made when the
# test runs and checked by what the assembler and the linker made of it:
# the stubs define each function name exactly (the default version of a
# name at two), and the shim exports each name at each version. A name
# that the output does not quote and escape exactly fails here, whatever
# the build made of the fixtures beforehand.
#   names_round_trip.sh GENERATOR LIBRARY WORK_DIR [no-shim]
# (no-shim in a sanitized build, whose run-time part no shim can link.)
set -u
generator=$1
library=$2
work=$3
shims=${4:-shim}
# shellcheck source=../form_checks.sh
. "$(dirname "$0")/../form_checks.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
# The exported functions with their versions, as the bytes they are
# (whatever they hold but a newline).
defined() { nm -D --defined-only "$1" | sed -n 's/^[0-9a-f]* [TW] //p' | LC_ALL=C sort; }
expected=$(defined "$library")
stubs=$(printf '%s\n' "$expected" | sed '/[^@]@[^@]/d; s/@@.*//' | LC_ALL=C sort)

"$generator" -o stubs.S "$library" 2>/dev/null && cc -c stubs.S -o stubs.o
expect "the stubs assemble" 0 $?
expect "the stubs define every function name exactly" "$stubs" \
  "$(nm --defined-only stubs.o | sed -n 's/^[0-9a-f]* W //p' | LC_ALL=C sort)"

if [ "$shims" = no-shim ]; then
  echo "skip the shim: a sanitized run-time part cannot be linked into one"
else
  "$generator" --shim shim "$library" >/dev/null 2>&1
  expect "the shim links" 0 $?
  shim=$(ls shim 2>/dev/null)
  expect "the shim exports every name at every version" "$expected" \
    "$(defined "shim/$shim" | grep -av '^vek_talvo_')"
fi

[ "$failures" = 0 ]
