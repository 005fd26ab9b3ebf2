#!/usr/bin/env bash
# Checks the loader's outward form: its SONAME, its RUNPATH (as a RUNPATH
# entry, not the older RPATH), its two exported symbols and nothing else,
# and, with the C++ runtime linked in, needs of the C library alone.
set -u
lib=$1
static_runtime=${2:-1}
needed=${3:-ld-linux-x86-64.so.2 libc.so.6}
# shellcheck source=form_checks.sh
. "$(dirname "$0")/form_checks.sh"

dynamic=$(readelf -d "$lib")
expect SONAME "libvek_talvo_loader.so.1" \
  "$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")"
expect RUNPATH '$ORIGIN' "$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")"
expect RPATH "" "$(sed -n 's/.*(RPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")"
expect exports "vek_talvo_namespace_init vek_talvo_stub_dlopen" \
  "$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | xargs)"
expect "weak or unique definitions" "" \
  "$(nm -D --defined-only "$lib" | awk '$2 ~ /[uVWvw]/ {print $3}' | xargs)"
if [ "$static_runtime" = 1 ]; then
  expect NEEDED "$needed" \
    "$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | xargs)"
fi
exit $((failures > 0))
