#!/usr/bin/env bash
# The outward form of stubs: programs that use them need no library but the
# loader; the stubs stay unexported from a program linked with -rdynamic and
# from a plugin; the run-time part needs nothing of the C++ library and
# keeps every symbol it defines hidden.
#   stubs_form.sh RUNTIME_ARCHIVE STUBS_DIR
set -u
archive=$1 dir=$2
# shellcheck source=form_checks.sh
. "$(dirname "$0")/../form_checks.sh"
needs() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs; }

for pair in vt_stub_zlib:libz vt_stub_xml:libxml2 vt_stub_curl:libcurl vt_stub_scenario:libvt_abi; do
  program=${pair%%:*} library=${pair##*:}
  expect "$program needs the loader, not $library" "libvek_talvo_loader.so.1" \
    "$(needs "$dir/$program" | tr ' ' '\n' | grep -E "^(libvek_talvo_loader|$library)\.so" | xargs)"
done
expect "a program linked with -rdynamic exports no stub" "" \
  "$(nm -D --defined-only "$dir/vt_stub_self" | awk '$3 ~ /^vt_abi_|^vek_talvo_stubs/ {print $3}' | xargs)"
expect "a plugin that links stubs exports only its own function" "vt_plugin_crc" \
  "$(nm -D --defined-only "$dir/libvt_stub_plugin.so" | awk '$2 ~ /[TtWw]/ {print $3}' | xargs)"
expect "the run-time part needs nothing of the C++ library" "" \
  "$(nm --undefined-only "$archive" | awk '$2 == "U" || $2 == "w" {print $2 " " $3}' |
     awk '$2 ~ /^_Z|^__cxa_|^__gxx_|^_Unwind_/ {print $2}' | sort -u | xargs)"
expect "the run-time part hides every symbol it defines" "" \
  "$(readelf -sW "$archive" | awk '$5 == "GLOBAL" || $5 == "WEAK" { if ($7 != "UND" && $6 != "HIDDEN") print $8 }' | sort -u | xargs)"
exit $((failures > 0))
