#!/usr/bin/env bash
# unpack_program.sh DIR PACKAGE:ARCH: a real program of another
# architecture, for shims to be put in front of, unpacked from its Debian
# package into DIR (apt-get download, dpkg -x; its libraries must be
# installed from the multiarch archive). A program package of another
# architecture would replace the build machine's own if installed. Writes
# DIR/.complete when done; on a failure says so and exits non-zero.
set -euo pipefail
dir=$(realpath -m "$1") package=$2
[ -e "$dir/.complete" ] && exit 0
rm -rf "$dir.partial"
mkdir -p "$dir.partial/debs"
(cd "$dir.partial/debs" && apt-get download -q "$package") >&2 ||
  { echo "unpack_program: apt-get download $package failed" >&2; exit 1; }
dpkg -x "$dir.partial"/debs/*.deb "$dir.partial"
rm -rf "$dir.partial/debs" "$dir"
mv "$dir.partial" "$dir"
touch "$dir/.complete"
