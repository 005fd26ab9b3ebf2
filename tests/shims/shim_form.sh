#!/usr/bin/env bash
# A shim's outward form against its real library's: the same SONAME, version
# nodes and exported functions (with their versions), nothing NEEDED but the
# loader and the C library, the loader searched beside it first, and no text
# relocations.
#   shim_form.sh SHIMS_DIR REAL_LIBRARY:SHIM_NAME...
set -u
shims=$1
shift
# shellcheck source=form_checks.sh
. "$(dirname "$0")/../form_checks.sh"
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
nodes() { readelf -V "$1" | awk '/\.gnu\.version_d/ {d = 1; next} /\.gnu\.version_r/ {d = 0}
  d && /Name:/ && !/Flags: BASE/ {print $NF}' | sort | xargs; }
functions() { readelf --dyn-syms -W "$1" | awk '($4 == "FUNC" || $4 == "IFUNC") && $7 != "UND" &&
  ($5 == "GLOBAL" || $5 == "WEAK") {print $8}' | grep -vE '^(_init|_fini)$' | sort | xargs; }
# aarch64: the functions of a variant calling convention, bound at load time.
variant() { readelf --dyn-syms -W "$1" | awk '/\[VARIANT_PCS\]/ && $8 != "UND" {print $9}' | sort | xargs; }
needs() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs; }

for pair in "$@"; do
  real=${pair%%:*} name=${pair##*:}
  shim=$shims/$name/$(soname "$real")
  expect "$name: SONAME" "$(soname "$real")" "$(soname "$shim")"
  expect "$name: version nodes" "$(nodes "$real")" "$(nodes "$shim")"
  expect "$name: exported functions and their versions" "$(functions "$real")" "$(functions "$shim")"
  expect "$name: variant-PCS functions" "$(variant "$real")" "$(variant "$shim")"
  expect "$name: NEEDED" "libc.so.6 libvek_talvo_loader.so.1" "$(needs "$shim")"
  expect "$name: RUNPATH" '$ORIGIN' "$(readelf -d "$shim" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
  expect "$name: no text relocations" "" "$(readelf -d "$shim" | grep TEXTREL)"
done
exit $((failures > 0))
