#!/usr/bin/env bash
# The outward form of stubs: programs that use them need no library but the
# loader; the stubs stay unexported from a program linked with -rdynamic and
# from a plugin; the run-time part needs nothing of the C++ library and
# keeps every symbol it defines hidden; every place where an indirect branch
# may land, in the stubs and in the resolver, begins with the landing pad
# (endbr64; bti c on aarch64), and every object of theirs carries the
# property note that says so (PAD and NOTE "none" where the architecture
# has neither); no program that links stubs has text relocations, and the
# resolver's unwind information covers every byte of it.
#   stubs_form.sh RUNTIME_ARCHIVE STUBS_DIR [OBJDUMP PAD NOTE RESOLVER_ENTRIES]
set -u
archive=$1 dir=$2 objdump=${3:-objdump} pad=${4:-endbr64}
note=${5:-x86 feature: IBT, SHSTK} entries=${6:-1}
[ "$note" = none ] && note=""
# shellcheck source=form_checks.sh
. "$(dirname "$0")/../form_checks.sh"
properties() { readelf -n "$1" | sed -n 's/^ *Properties: //p'; }
needs() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs; }

for pair in vt_stub_zlib:libz vt_stub_xml:libxml2 vt_stub_curl:libcurl vt_stub_scenario:libvt_abi; do
  program=${pair%%:*} library=${pair##*:}
  # Where the architecture has no real libraries to stub (riscv64), only the
  # fixture's program is built.
  [ -e "$dir/$program" ] || continue
  expect "$program needs the loader, not $library" "libvek_talvo_loader.so.1" \
    "$(needs "$dir/$program" | tr ' ' '\n' | grep -E "^(libvek_talvo_loader|$library)\.so" | xargs)"
done
expect "a program linked with -rdynamic exports no stub" "" \
  "$(nm -D --defined-only "$dir/vt_stub_self" | awk '$3 ~ /^vt_abi_|^vek_talvo_stubs/ {print $3}' | xargs)"
if [ -e "$dir/libvt_stub_plugin.so" ]; then
  expect "a plugin that links stubs exports only its own function" "vt_plugin_crc" \
    "$(nm -D --defined-only "$dir/libvt_stub_plugin.so" | awk '$2 ~ /[TtWw]/ {print $3}' | xargs)"
fi
# No dynamic relocation writes into a read-only segment of a program that
# links stubs. (The TEXTREL flag alone is not asked: riscv64's linker in
# Debian 12 sets it, with empty relocations, for a program's local-exec TLS.)
text_relocations() {
  { readelf -lW "$1" | awk '$1 == "LOAD" && $7 !~ /W/ { print "ro", $3, $6 }'
    readelf -rW "$1" | awk '$1 ~ /^[0-9a-f]+$/ && $3 !~ /_NONE$/ { print "rel", $1, $3 }'
  } | awk '
    function value(hex,   v, i) {
      sub(/^0x/, "", hex); v = 0
      for (i = 1; i <= length(hex); ++i) v = v * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
      return v
    }
    $1 == "ro" { start[++n] = value($2); stop[n] = value($2) + value($3); next }
    { at = value($2); for (i = 1; i <= n; ++i) if (at >= start[i] && at < stop[i]) print $3 " at 0x" $2 }' |
    head -3
}
for program in "$dir"/vt_stub_* "$dir"/libvt_stub_plugin.so; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  expect "$(basename "$program") has no text relocations" "" "$(text_relocations "$program" | xargs)"
done
expect "the run-time part needs nothing of the C++ library" "" \
  "$(nm --undefined-only "$archive" | awk '$2 == "U" || $2 == "w" {print $2 " " $3}' |
     awk '$2 ~ /^_Z|^__cxa_|^__gxx_|^_Unwind_/ {print $2}' | sort -u | xargs)"
# riscv64: the resolver's vector instructions mark neither it nor, through
# it, every module that links the run-time part as needing V.
if readelf -A "$archive" 2>/dev/null | grep -q Tag_RISCV_arch; then
  expect "every member of the run-time part asks for the same extensions" 1 \
    "$(readelf -A "$archive" | grep Tag_RISCV_arch | sort -u | wc -l)"
fi
expect "the run-time part hides every symbol it defines" "" \
  "$(symbols -sW "$archive" | awk '$5 == "GLOBAL" || $5 == "WEAK" { if ($7 != "UND" && $6 != "HIDDEN") print $8 }' | sort -u | xargs)"

# An object's indirect-branch targets: each function that other code can
# name (global or weak), and each code address that its data holds (a
# slot's first value). Prints the first few that do not begin with the
# landing pad, then "N functions, M slots" for what it checked.
unmarked_targets() {
  {
    "$objdump" -d -j .text --no-show-raw-insn "$1" |
      awk -F'\t' '/^ *[0-9a-f]+:\t/ { at = $1; gsub(/[ :]/, "", at); print "insn", at, $2 " " $3 }'
    readelf -sW "$1" |
      awk '$4 == "FUNC" && ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { print "function", $2, $8 }'
    readelf -rW "$1" |
      awk '/^Relocation section/ { data = $3 !~ /\.rela\.(text|eh_frame|debug)/ }
           data && $5 == ".text" && $6 == "+" { print "slot", $7, "at " $1 }'
  } | awk -v pad="$pad" '
    function key(hex) { sub(/^0+/, "", hex); return hex == "" ? "0" : hex }
    $1 == "insn" { first[key($2)] = $3 " " $4; next }
    { kind[++n] = $1; at[n] = key($2); name[n] = $3 " " $4 }
    END {
      for (i = 1; i <= n; ++i) {
        count[kind[i]]++
        if (index(first[at[i]], pad) != 1 && ++unmarked <= 3)
          print kind[i] " " name[i] " (.text+0x" at[i] "): " (at[i] in first ? first[at[i]] : "no instruction")
      }
      if (unmarked > 3) printf "and %d more\n", unmarked - 3
      printf "%d functions, %d slots\n", count["function"], count["slot"]
    }'
}
# The FDEs of an object as "start end" (hex, no 0x), from its frame table.
fdes() { readelf --debug-dump=frames "$1" 2>/dev/null | sed -n 's/.*FDE cie=[0-9a-f]* pc=\([0-9a-f]*\)\.\.\([0-9a-f]*\)$/\1 \2/p'; }
for member in $(ar t "$archive"); do
  [[ $member == *resolver* ]] || continue
  ar p "$archive" "$member" >"$(dirname "$archive")/.form-$member"
  object="$(dirname "$archive")/.form-$member"
  uncovered=$(symbols -sW "$object" | awk '$4 == "FUNC" && $7 != "UND" {print $2, $3, $8}' |
    while read -r value size name; do
      start=$((16#$value)) end=$((16#$value + size)) found=
      while read -r from to; do
        ((16#$from <= start && 16#$to >= end)) && found=1
      done < <(fdes "$object")
      [ -n "$found" ] || echo "$name"
    done | xargs)
  rm -f "$object"
  expect "the resolver's unwind information covers each of its functions whole" "" "$uncovered"
done
# ppc64el: each stub keeps no TOC pointer of its own ("localentry 1"), so
# that the linker saves and restores the r2 of a caller in the same module
# around its call, as for a PLT call: the function it reaches sets its own.
if readelf -h "$archive" | grep -q 'Machine: *PowerPC64'; then
  for object in "$dir"/vek_talvo_stubs/*/*.stubs.o; do
    stubs=$(symbols -sW "$object" | awk '$4 == "FUNC" && $5 == "WEAK"' | wc -l)
    expect "every stub in $(basename "$object") keeps no TOC pointer (localentry 1)" "$stubs" \
      "$(readelf -sW "$object" | awk '$4 == "FUNC" && $5 == "WEAK" && /\[<localentry>: 1\]/' | wc -l)"
  done
fi
[ "$pad" = none ] && exit $((failures > 0))
for object in "$dir"/vek_talvo_stubs/*/*.stubs.o; do
  stubs=$(readelf -sW "$object" | awk '$4 == "FUNC" && $5 == "WEAK"' | wc -l)
  expect "every stub and every slot's first target in $(basename "$object") begins with $pad" \
    "$stubs functions, $stubs slots" "$(unmarked_targets "$object" | paste -sd';')"
done
members=$(mktemp -d)
trap 'rm -rf "$members"' EXIT
for member in $(ar t "$archive"); do
  ar p "$archive" "$member" >"$members/$member"
  expect "$member is marked: $note" "$note" "$(properties "$members/$member")"
  if [[ $member == *resolver* ]]; then
    expect "the resolver's entries begin with $pad" "$entries functions, 0 slots" \
      "$(unmarked_targets "$members/$member" | paste -sd';')"
  fi
done
for object in "$dir"/vek_talvo_stubs/*/*.stubs.o; do
  expect "$(basename "$object") is marked: $note" "$note" "$(properties "$object")"
done
exit $((failures > 0))
