#!/usr/bin/env bash
# Consumer checks against an installed, then moved, copy of the loader:
#   run.sh stage BUILD STAGE     install BUILD into STAGE/prefix, move it
#   run.sh cmake SOURCE STAGE    build and run a consumer with find_package
#   run.sh pkg-config SOURCE STAGE   the same with pkg-config
#   run.sh probe STAGE           the probe's JSON in each mode, and for a missing library
#   run.sh deb BUILD STAGE       cpack -G DEB, and the packages' contents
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
    lib/pkgconfig/vek_talvo_loader.pc bin/vek-talvo-probe share/man/man1/vek-talvo-probe.1; do
    expect "installed $f" . "$([ -e "$prefix/$f" ] && echo yes)"
  done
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
  base=$(env -u VEK_TALVO_NAMESPACE "$probe" --json --symbol zlibVersion libz.so.1)
  expect "base: loaded" '"loaded": true, "errno": null, "error": null' "$base"
  expect "base: file" '"file": "/[^"]*/libz\.so\.1[.0-9]*"' "$base"
  expect "base: namespace" '"namespace": 0, "isolated": false' "$base"
  expect "base: symbol" '"symbol": \{"name": "zlibVersion", "address": "0x[0-9a-f]+", "object": "/[^"]*libz\.so' "$base"
  isolated=$(VEK_TALVO_NAMESPACE=1 "$probe" --json libz.so.1)
  expect "isolated: namespace" '"namespace": [1-9][0-9]*, "isolated": true' "$isolated"
  expect "isolated: objects" '"objects": \["[^"]*/libvek_talvo_loader\.so\.1", "[^"]*/libc\.so\.6", "[^"]*/ld-linux-x86-64\.so\.2", "[^"]*/libz\.so\.1"\]' "$isolated"
  set +e
  missing=$("$probe" --json libvt-does-not-exist.so.1)
  status=$?
  "$probe" --bogus >/dev/null 2>&1
  usage=$?
  set -e
  expect "missing: exit status 1" '^1$' "$status"
  expect "missing: report" '"loaded": false, "errno": "ENOENT", "error": "libvt-does-not-exist\.so\.1: cannot open shared object file: No such file or directory"' "$missing"
  expect "usage error: exit status 2" '^2$' "$usage"
  expect "text report" '^namespace +1 \(isolated\)$' "$(VEK_TALVO_NAMESPACE=1 "$probe" libz.so.1)"
  ;;
deb)
  build=$2 stage=$3
  (cd "$build" && cpack -G DEB -B "$stage/deb" >/dev/null)
  runtime=$(ls "$stage"/deb/libvek-talvo-loader1_*.deb)
  dev=$(ls "$stage"/deb/libvek-talvo-loader-dev_*.deb)
  expect "runtime package holds the library" 'libvek_talvo_loader\.so\.1' "$(dpkg-deb -c "$runtime")"
  expect "runtime package version" '^1\.0\.0$' "$(dpkg-deb -f "$runtime" Version)"
  expect "runtime package dependencies" 'libc6' "$(dpkg-deb -f "$runtime" Depends)"
  expect "runtime package maintainer" '.' "$(dpkg-deb -f "$runtime" Maintainer)"
  expect "development package holds the header" 'vek_talvo_loader\.h' "$(dpkg-deb -c "$dev")"
  expect "development package needs the library" 'libvek-talvo-loader1' "$(dpkg-deb -f "$dev" Depends)"
  ;;
esac
exit $((failures > 0))
