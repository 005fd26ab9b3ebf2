#!/usr/bin/env bash
# A shim's outward form against its real library's: the same SONAME, version
# nodes and exported functions (with their versions), data objects of the
# library's with its sizes, versions and kinds of section, nothing NEEDED
# but the loader and the C library and what the real library needs (for its
# objects' references), the loader searched beside it first, and no text
# relocations.
# Linked without the C start files, it runs nothing of theirs at load and
# keeps the property note of its stubs and run-time part (VT_PROPERTY_NOTE,
# "none" where the architecture has none).
#   shim_form.sh SHIMS_DIR REAL_LIBRARY:SHIM_NAME...
set -u
note=${VT_PROPERTY_NOTE:-none}
[ "$note" = none ] && note=""
shims=$1
shift
# shellcheck source=form_checks.sh
. "$(dirname "$0")/../form_checks.sh"
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
nodes() { readelf -V "$1" | awk '/\.gnu\.version_d/ {d = 1; next} /\.gnu\.version_r/ {d = 0}
  d && /Name:/ && !/Flags: BASE/ {print $NF}' | sort | xargs; }
functions() { symbols --dyn-syms -W "$1" | awk '($4 == "FUNC" || $4 == "IFUNC") && $7 != "UND" &&
  ($5 == "GLOBAL" || $5 == "WEAK") {print $8}' | grep -vE '^(_init|_fini)$' | sort | xargs; }
# aarch64, riscv64: the functions of a variant calling convention, bound at
# load time.
variant() { symbols --dyn-syms -W "$1" | awk '/\[VARIANT_(PCS|CC)\]/ && $8 != "UND" {print $9}' | sort | xargs; }
# Each data object: its name with its version, its size, its binding and its
# section.
objects() {
  { readelf -SW "$1" | sed 's/\[ */[/' | awk '/^ *\[[0-9]+\]/ {gsub(/[][]/, " "); print "S", $1, $2}'
    symbols --dyn-syms -W "$1" | awk '$4 == "OBJECT" && $7 != "UND" && $7 != "ABS" &&
      ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") {print "O", $7, $8, $3, $5}'
  } | awk '$1 == "S" {section[$2] = $3; next} {print $3, $4, $5, section[$2]}' | sort
}
needs() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs; }

for pair in "$@"; do
  real=${pair%%:*} name=${pair##*:}
  shim=$shims/$name/$(soname "$real")
  expect "$name: SONAME" "$(soname "$real")" "$(soname "$shim")"
  expect "$name: version nodes" "$(nodes "$real")" "$(nodes "$shim")"
  expect "$name: exported functions and their versions" "$(functions "$real")" "$(functions "$shim")"
  expect "$name: variant-PCS functions" "$(variant "$real")" "$(variant "$shim")"
  expect "$name: data objects, each with the library's size, version, binding and kind of section" "" \
    "$(comm -13 <(objects "$real") <(objects "$shim"))"
  allowed=$(printf '%s\n' libc.so.6 $(needs "$real") | sort -u)
  expect "$name: NEEDED beyond the C library's and the library's own" "" \
    "$(comm -13 <(echo "$allowed") <(needs "$shim" | tr ' ' '\n'))"
  # The loader is opened on the first call that needs it, in isolation: an
  # unused shim costs only its own mapping.
  expect "$name: the loader not NEEDED at start-up" "" "$(needs "$shim" | grep -o libvek_talvo_loader.so.1)"
  # Where the loader is searched: beside the shim first, then where the
  # loader that built it is.
  runpath=$(readelf -d "$shim" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  expect "$name: RUNPATH beside itself first" '$ORIGIN' "${runpath%%:*}"
  expect "$name: RUNPATH then the loader's directory" yes \
    "$([ -e "${runpath#*:}/libvek_talvo_loader.so.1" ] && echo yes)"
  expect "$name: no text relocations" "" "$(readelf -d "$shim" | grep TEXTREL)"
  expect "$name: no _init, nor the start files' weak references to look up at load" "" \
    "$({ readelf -d "$shim" | grep -o '(INIT)'
         symbols --dyn-syms -W "$shim" | awk '$7 == "UND" {print $8}' |
           grep -E '^(__gmon_start__|_ITM_(de)?registerTMCloneTable|__cxa_finalize)(@|$)'; } | xargs)"
  expect "$name: the property note of its stubs and run-time part" "$note" \
    "$(readelf -n "$shim" | sed -n 's/^ *Properties: //p')"
  expect "$name: the run-time part's section bounds not exported" "" \
    "$(symbols --dyn-syms -W "$shim" | awk '$7 != "UND" {print $8}' | grep -E '^__(start|stop)_vek_talvo' | xargs)"
done
exit $((failures > 0))
