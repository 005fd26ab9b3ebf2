#!/usr/bin/env bash
# Consumer checks against an installed, then moved, copy of the loader:
#   run.sh stage BUILD STAGE     install BUILD into STAGE/prefix, move it
#   run.sh cmake SOURCE STAGE    build and run a consumer with find_package
#   run.sh pkg-config SOURCE STAGE   the same with pkg-config
#   run.sh probe STAGE           the probe's reports, its exit status and its usage errors
#   run.sh stubs-cmake SOURCE STAGE   zlib through stubs, from C-only and C++-only projects
#   run.sh stubs-pkg-config SOURCE STAGE   the same with the generator and pkg-config by hand
#   run.sh shims-cmake SOURCE STAGE   shims built by vek_talvo_add_shim, installed, in front of xmllint
#   run.sh shims-cross SOURCE STAGE TOOLCHAIN GENERATOR MACHINE   a cross-built project's shim, made by
#                                vek_talvo_add_shim with the build machine's GENERATOR, for MACHINE
#   run.sh direct SOURCE STAGE TOOLCHAIN CC PKG_CONFIG_LIBDIR EMULATOR...   a cross build for an
#                                architecture without delay-loading: the loader's consumer, and the
#                                stubs' consumers linking zlib directly, built with TOOLCHAIN (or CC
#                                and pkg-config) and run under EMULATOR
set -euo pipefail
what=$1
failures=0

expect() { # what, pattern (grep -E), text
  if grep -qE -- "$2" <<<"$3"; then
    echo "ok   $1"
  else
    echo "FAIL $1: [$3] does not match [$2]"
    failures=$((failures + 1))
  fi
}

case $what in
stage)
  build=$2 stage=$3
  rm -rf "$stage" && mkdir -p "$stage"
  cmake --install "$build" --prefix "$stage/prefix" >/dev/null
  # Installed trees must survive being moved.
  mv "$stage/prefix" "$stage/moved"
  prefix=$stage/moved
  for f in lib/libvek_talvo_loader.so.1 lib/libvek_talvo_loader.so include/vek_talvo_loader.h \
    lib/cmake/vek_talvo_loader/vek_talvo_loaderConfig.cmake \
    lib/cmake/vek_talvo_loader/vek_talvo_loaderConfigVersion.cmake \
    lib/cmake/vek_talvo_loader/vek_talvo_loaderTargets.cmake \
    lib/pkgconfig/vek_talvo_loader.pc bin/vek-talvo-probe share/man/man1/vek-talvo-probe.1 \
    share/man/man3/vek_talvo_stub_dlopen.3 share/man/man3/vek_talvo_namespace_init.3 \
    bin/vek-talvo-stubs share/man/man1/vek-talvo-stubs.1 include/vek_talvo_stubs.h \
    lib/libvek_talvo_stubs.a lib/pkgconfig/vek_talvo_stubs.pc \
    lib/cmake/vek_talvo_loader/VekTalvoStubs.cmake lib/cmake/vek_talvo_loader/VekTalvoArchitecture.cmake; do
    # A cross build has no generator (VT_STAGE_MACHINE: its machine).
    case $f in *vek-talvo-stubs*) [ -n "${VT_STAGE_MACHINE:-}" ] && continue ;; esac
    expect "installed $f" . "$([ -e "$prefix/$f" ] && echo yes)"
  done
  if [ -n "${VT_STAGE_MACHINE:-}" ]; then
    for f in lib/libvek_talvo_loader.so.1 lib/libvek_talvo_stubs.a bin/vek-talvo-probe; do
      expect "$f is for $VT_STAGE_MACHINE" "^ *Machine: +$VT_STAGE_MACHINE\$" \
        "$(readelf -h "$prefix/$f" | grep -m1 Machine:)"
    done
  fi
  expect "installed RUNPATH" '\[\$ORIGIN\]' "$(readelf -d "$prefix/lib/libvek_talvo_loader.so.1" | grep RUNPATH)"
  ;;
cmake)
  source=$2 stage=$3
  cmake -S "$source/tests/consumer" -B "$stage/cmake-consumer" -DCMAKE_PREFIX_PATH="$stage/moved" >/dev/null
  cmake --build "$stage/cmake-consumer" >/dev/null
  expect "find_package consumer runs" '^consumer: zlib 1\.' "$("$stage/cmake-consumer/consumer")"
  ;;
pkg-config)
  source=$2 stage=$3
  export PKG_CONFIG_PATH=$stage/moved/lib/pkgconfig
  libdir=$(pkg-config --variable=libdir vek_talvo_loader)
  # shellcheck disable=SC2046
  cc -o "$stage/pc-consumer" "$source/tests/consumer/consumer.c" \
    $(pkg-config --cflags --libs vek_talvo_loader) -ldl -Wl,-rpath,"$libdir"
  expect "pkg-config consumer runs" '^consumer: zlib 1\.' "$("$stage/pc-consumer")"
  expect "pkg-config version" '^1\.0\.0$' "$(pkg-config --modversion vek_talvo_loader)"
  ;;
probe)
  stage=$2
  probe=$stage/moved/bin/vek-talvo-probe
  status() { set +e; "$@" >/dev/null 2>&1; echo $?; set -e; }
  base=$(env -u VEK_TALVO_NAMESPACE "$probe" --json --symbol zlibVersion libz.so.1)
  expect "base: loaded" '"loaded": true, "errno": null, "error": null' "$base"
  expect "base: file" '"file": "/[^"]*/libz\.so\.1[.0-9]*"' "$base"
  expect "base: namespace" '"namespace": 0, "isolated": false, "fallback": false' "$base"
  expect "base: symbol" '"symbol": \{"name": "zlibVersion", "address": "0x[0-9a-f]+", "object": "/[^"]*libz\.so' "$base"
  isolated=$(VEK_TALVO_NAMESPACE=1 "$probe" --json libz.so.1)
  expect "isolated: namespace" '"namespace": [1-9][0-9]*, "isolated": true, "fallback": false' "$isolated"
  expect "isolated: objects" '"objects": \["[^"]*/vek_talvo/seed\.so", "[^"]*/libc\.so\.6", "[^"]*/ld-linux-x86-64\.so\.2", "[^"]*/libvek_talvo_loader\.so\.1", "[^"]*/libz\.so\.1"\]' "$isolated"
  expect "isolated: no symbol field without --symbol" '^0$' "$(grep -c '"symbol"' <<<"$isolated" || true)"
  # The empty name cannot be found in a new namespace; the base namespace
  # gives the program itself for it.
  fallback=$(VEK_TALVO_NAMESPACE=1 "$probe" --json "" 2>/dev/null)
  expect "fallback: loaded in the base namespace" '"loaded": true.*"namespace": 0, "isolated": false, "fallback": true' "$fallback"
  expect "fallback: said in text" '^isolation +asked for, but the loader fell back to the base namespace$' \
    "$(VEK_TALVO_NAMESPACE=1 "$probe" "" 2>/dev/null)"
  missing=$("$probe" --json libvt-does-not-exist.so.1 || true)
  expect "missing: exit status 1" '^1$' "$(status "$probe" libvt-does-not-exist.so.1)"
  expect "missing: report" '"loaded": false, "errno": "ENOENT", "error": "libvt-does-not-exist\.so\.1: [^"]+"' "$missing"
  expect "symbol not found: exit status 1" '^1$' "$(status "$probe" --symbol vt_no_such_symbol libz.so.1)"
  expect "symbol found: exit status 0" '^0$' "$(status "$probe" --symbol zlibVersion libz.so.1)"
  # Paths are bytes; the JSON stays valid UTF-8 whatever they hold.
  odd=$("$probe" --json $'/tmp/vt-\xff\xfe-\xc3\xa9-\xed\xa0\x80-\xf4\x90\x80\x80.so' || true)
  expect "odd bytes: valid UTF-8 JSON" '^ok$' "$(python3 -c 'import json, sys
r = json.loads(sys.stdin.buffer.read().decode("utf-8"))
print("ok" if r["path"] == "/tmp/vt-\ufffd\ufffd-\u00e9-\ufffd\ufffd\ufffd-\ufffd\ufffd\ufffd\ufffd.so" else r["path"])' <<<"$odd")"
  # In text, a name that holds a line break (a path, a library's needed
  # name) is quoted with escapes: it cannot add a line of its own.
  odd_text=$("$probe" $'/tmp/vt-odd\nloaded     yes.so' || true)
  expect "odd path in text: quoted" '^path +"/tmp/vt-odd\\nloaded     yes\.so"$' "$odd_text"
  expect "odd path in text: no line of its own" '^1$' "$(grep -c '^loaded' <<<"$odd_text" || true)"
  expect "unknown option: exit status 2" '^2$' "$(status "$probe" --bogus libz.so.1)"
  expect "unknown option: named first" "^vek-talvo-probe: unknown option '--bogus'\$" "$("$probe" --bogus libz.so.1 2>&1 | head -1)"
  expect "repeated option: named" "^vek-talvo-probe: option '--json' given twice\$" "$("$probe" --json --json libz.so.1 2>&1 | head -1)"
  expect "repeated option: exit status 2" '^2$' "$(status "$probe" --symbol a --symbol b libz.so.1)"
  expect "text report" '^namespace +1 \(isolated\)$' "$(VEK_TALVO_NAMESPACE=1 "$probe" libz.so.1)"
  # A report that cannot be written is no success, loaded or not.
  for report in "" --json; do
    expect "report to a full disk${report:+ ($report)}: exit status 1" '^1$' \
      "$(set +e; "$probe" $report libz.so.1 >/dev/full 2>/dev/null; echo $?)"
    expect "report to a full disk${report:+ ($report)}: said" \
      '^vek-talvo-probe: cannot write standard output: No space left on device$' \
      "$("$probe" $report libz.so.1 2>&1 >/dev/full || true)"
  done
  # xmllint links libxml2: the isolated tree's objects that its namespace
  # holds too, without the run-times; none asked for in the base namespace.
  xmllint=$(command -v xmllint)
  shared=$(VEK_TALVO_NAMESPACE=1 "$probe" --json --program "$xmllint" libxml2.so.2)
  expect "shared: libxml2 and libz" '"shared_with_program": \[[^]]*/libxml2\.so\.2[^]]*/libz\.so\.1' "$shared"
  expect "shared: no run-time" '^0$' "$(grep -o '"shared_with_program": \[[^]]*\]' <<<"$shared" |
    grep -cE 'libc\.so|ld-linux|libm\.so|libstdc|libvek_talvo' || true)"
  expect "shared: said in text" '^shared +/[^ ]*/libxml2\.so\.2 \(also in the program' \
    "$(VEK_TALVO_NAMESPACE=1 "$probe" --program "$xmllint" libxml2.so.2)"
  expect "shared: not asked in the base namespace" '^0$' \
    "$(env -u VEK_TALVO_NAMESPACE "$probe" --json --program "$xmllint" libxml2.so.2 | grep -c shared_with || true)"
  expect "shared: a program that cannot be listed" '"shared_with_program": null, "program_error": "the dynamic loader cannot list' \
    "$(VEK_TALVO_NAMESPACE=1 "$probe" --json --program /nonexistent/vt-program libz.so.1)"
  ;;
stubs-cmake)
  source=$2 stage=$3
  for language in c cxx; do
    build=$stage/stubs-$language
    cmake -S "$source/tests/consumer/stubs-$language" -B "$build" -DCMAKE_PREFIX_PATH="$stage/moved" >/dev/null
    cmake --build "$build" >/dev/null
    for mode in 0 1; do
      expect "$language project, switch $mode: zlib through stubs" \
        '^stubs consumer: zlib 1\.[0-9.]+, crc32 [0-9a-f]{8}$' "$(VEK_TALVO_NAMESPACE=$mode "$build/app")"
    done
    expect "$language project: no NEEDED entry for zlib" '^$' "$(readelf -d "$build/app" | grep 'libz\.so' || true)"
  done
  none=$(cmake -S "$source/tests/consumer/stubs-none" -B "$stage/stubs-none" -DCMAKE_PREFIX_PATH="$stage/moved" 2>&1 || true)
  expect "project without C or C++: refused, saying why" 'vek_talvo_add_stubs: needs C or C\+\+ enabled' "$none"
  expect "project without C or C++: not taken for an architecture without a port" '^0$' \
    "$(grep -c 'has no delay-loading' <<<"$none" || true)"
  ;;
shims-cmake)
  source=$2 stage=$3
  build=$stage/shims-build install=$stage/shims-installed
  rm -rf "$build" "$install"
  cmake -S "$source/tests/consumer/shims" -B "$build" -DCMAKE_PREFIX_PATH="$stage/moved" \
    -DCMAKE_INSTALL_PREFIX="$install" >/dev/null
  cmake --build "$build" >/dev/null
  cmake --install "$build" >/dev/null
  shims=$install/lib/app/shims
  expect "built in the DIRECTORY given" '^libxml2\.so\.2 libz\.so\.1$' "$(cd "$build/made/shims" && ls -A | xargs)"
  expect "installed shims" '^libxml2\.so\.2 libz\.so\.1$' "$(cd "$shims" && ls -A | xargs)"
  # Only the shims' folder on the search path. A shim needs no loader at
  # start-up; in isolation (switch 1 below) each finds the loader that built
  # it by its own run-time path.
  expect "the loader not needed at start-up" '^0$' \
    "$(LD_LIBRARY_PATH=$shims /lib64/ld-linux-x86-64.so.2 --list "$shims/libxml2.so.2" | grep -c libvek_talvo_loader)"
  xmllint=$(command -v xmllint)
  printf '<talvo><vek n="1">x</vek><vek n="2"/></talvo>\n' >"$stage/doc.xml"
  for mode in 0 1; do
    # libxml2 reads the file through zlib: both shims serve.
    for args in --version "--xpath count(//vek) $stage/doc.xml" "--memory --xpath count(//vek) $stage/doc.xml"; do
      # shellcheck disable=SC2086
      expect "switch $mode: xmllint $args through the installed shims as without" '^same$' \
        "$([ "$(VEK_TALVO_NAMESPACE=$mode LD_LIBRARY_PATH=$shims "$xmllint" $args 2>&1)" = \
             "$("$xmllint" $args 2>&1)" ] && echo same)"
    done
  done
  # Imported targets name the development package's link (libz.so): the
  # shims load by the SONAME's, which a machine without that package has.
  for shim in libz.so.1 libxml2.so.2; do
    expect "$shim loads its library by its SONAME's link" "^  load name: /.*/$shim\$" \
      "$("$stage/moved/bin/vek-talvo-stubs" --describe "$shims/$shim" | grep '^  load name: ')"
  done
  expect "the shim answered" "$shims/libxml2\\.so\\.2" \
    "$(LD_LIBRARY_PATH=$shims /lib64/ld-linux-x86-64.so.2 --list "$xmllint")"
  ;;
stubs-pkg-config)
  source=$2 stage=$3
  export PKG_CONFIG_PATH=$stage/moved/lib/pkgconfig
  work=$stage/stubs-pc
  rm -rf "$work" && mkdir -p "$work"
  generator=$(pkg-config --variable=generator vek_talvo_stubs)
  libz=$(cc -print-file-name=libz.so)
  "$generator" -o "$work/zlib.stubs.S" "$libz"
  cc -c -o "$work/zlib.stubs.o" "$work/zlib.stubs.S"
  # shellcheck disable=SC2046
  cc -o "$work/app" "$source/tests/consumer/stubs_app.c" "$work/zlib.stubs.o" \
    $(pkg-config --cflags --libs vek_talvo_stubs) -Wl,-rpath,"$(pkg-config --variable=libdir vek_talvo_stubs)"
  expect "pkg-config: zlib through stubs" '^stubs consumer: zlib 1\.' "$("$work/app")"
  expect "pkg-config: --libs brings the run-time part, the loader and libdl" \
    '-lvek_talvo_stubs .*-ldl.*-lvek_talvo_loader|-lvek_talvo_stubs .*-lvek_talvo_loader.*-ldl' \
    "$(pkg-config --libs vek_talvo_stubs)"
  ;;
shims-cross)
  source=$2 stage=$3 toolchain=$4 generator=$5 machine=$6
  build=$stage/shims-cross
  rm -rf "$build"
  cmake -S "$source/tests/consumer/shims-cross" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -Dvek_talvo_loader_DIR="$stage/moved/lib/cmake/vek_talvo_loader" -DVEK_TALVO_STUBS_GENERATOR="$generator" \
    >/dev/null
  # Built as a user builds, with no CC in the environment.
  env -u CC cmake --build "$build" >"$build/said" 2>&1 || cat "$build/said"
  expect "the shim is for $machine" "^ *Machine: +$machine\$" \
    "$(readelf -h "$build/app_shims/libtiny.so.1" 2>&1 | grep -m1 -e Machine: -e Error)"
  ;;
direct)
  source=$2 stage=$3 toolchain=$4 compiler=$5 pcdir=$6
  shift 6
  emulator=("$@")
  build=$stage/direct-loader
  cmake -S "$source/tests/consumer" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$stage/moved" >/dev/null
  cmake --build "$build" >/dev/null
  for mode in 0 1; do
    expect "switch $mode: find_package consumer runs" '^consumer: zlib 1\.' \
      "$(VEK_TALVO_NAMESPACE=$mode "${emulator[@]}" -E LD_LIBRARY_PATH="$stage/moved/lib" "$build/consumer" 2>/dev/null)"
  done
  for language in c cxx; do
    build=$stage/direct-$language
    rm -rf "$build"
    said=$(cmake -S "$source/tests/consumer/stubs-$language" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_PREFIX_PATH="$stage/moved")
    expect "$language project: configure says, once, that there is no delay-loading" \
      '^1 -- vek_talvo_add_stubs: [^ ]+ has no delay-loading: each library is linked directly$' \
      "$(grep -c 'no delay-loading' <<<"$said") $(grep 'no delay-loading' <<<"$said")"
    cmake --build "$build" >/dev/null
    for mode in 0 1; do
      expect "$language project, switch $mode: zlib linked directly" \
        '^stubs consumer: zlib 1\.[0-9.]+, crc32 [0-9a-f]{8}$' \
        "$(VEK_TALVO_NAMESPACE=$mode "${emulator[@]}" "$build/app")"
    done
    expect "$language project: a NEEDED entry for zlib" 'libz\.so\.1' "$(readelf -d "$build/app" | grep NEEDED)"
  done
  # The pkg-config recipe: delay_loading says which way to link.
  export PKG_CONFIG_LIBDIR=$stage/moved/lib/pkgconfig:$pcdir
  expect "pkg-config: no delay-loading" '^no$' "$(pkg-config --variable=delay_loading vek_talvo_stubs)"
  # shellcheck disable=SC2046
  "$compiler" -o "$stage/direct-pc-app" "$source/tests/consumer/direct_app.c" \
    $(pkg-config --cflags --libs vek_talvo_stubs zlib)
  expect "pkg-config: the run-time functions with zlib linked directly" \
    '^load -> 0, error -> none.stubs consumer: zlib 1\.' \
    "$("${emulator[@]}" -E LD_LIBRARY_PATH="$stage/moved/lib" "$stage/direct-pc-app" | tr '\n' .)"
  ;;
esac
exit $((failures > 0))
