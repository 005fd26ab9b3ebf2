#!/usr/bin/env bash
# s390x-root.sh ROOT: the tree that qemu-s390x runs the s390x programs in
# (its -L prefix) and that the cross build finds its libraries in. The
# archive's libc6:s390x lags the host's libc6, so multiarch cannot install
# s390x packages beside the host's: the real libraries the tests use are
# unpacked here from their Debian packages instead (apt-get download,
# dpkg -x; needs "dpkg --add-architecture s390x" and an apt-get update), and
# the C library is the cross toolchain's (libc6-s390x-cross), linked in
# where its dynamic loader looks. Writes ROOT/.complete when done; on a
# failure says which package and exits non-zero, leaving no .complete.
set -euo pipefail
root=$(realpath -m "$1")
cross=/usr/s390x-linux-gnu/lib
[ -e "$cross/ld64.so.1" ] || { echo "s390x-root: no $cross/ld64.so.1 (libc6-s390x-cross)" >&2; exit 1; }

# zlib, libxml2 (with its ICU and lzma), libcurl with its tree of needs, Z3
# and libffi, and curl, a real program to put shims in front of; headers
# and .pc files for what the tests link against. Not the
# C library, libgcc or libstdc++: those are the cross toolchain's.
packages=(
  zlib1g zlib1g-dev libxml2 libxml2-dev libicu72 libicu-dev liblzma5
  libcurl4 libcurl4-openssl-dev libbrotli1 libgssapi-krb5-2 libk5crypto3 libkrb5-3 libkrb5support0
  libkeyutils1 libcom-err2 libidn2-0 libunistring2 libldap-2.5-0 libsasl2-2 libnghttp2-14 libpsl5
  librtmp1 libgnutls30 libhogweed6 libnettle8 libgmp10 libp11-kit0 libtasn1-6 libssh2-1 libssl3
  libzstd1 libffi8 libffi-dev libz3-4 libcrypt1
  curl
)
rm -rf "$root.partial"
mkdir -p "$root.partial/debs"
(cd "$root.partial/debs" && apt-get download -q "${packages[@]/%/:s390x}") >&2 ||
  { echo "s390x-root: apt-get download of the s390x packages failed" >&2; exit 1; }
for deb in "$root.partial"/debs/*.deb; do
  dpkg -x "$deb" "$root.partial"
  rm "$deb"
done
# Debian's own s390x C library, another build than the cross toolchain's,
# apart in opt/debian-libc (the tests' C library of another build), and
# from libc-bin the C.UTF-8 locale in the target's byte order (the build
# machine's is little-endian). Neither goes among the root's libraries,
# which must stay one build with the cross dynamic loader.
mkdir -p "$root.partial/opt/debian-libc" "$root.partial/debs/libc-bin" "$root.partial/usr/lib/locale"
(cd "$root.partial/debs" && apt-get download -q libc6:s390x libc-bin:s390x) >&2 &&
  dpkg -x "$root.partial"/debs/libc6_*_s390x.deb "$root.partial/opt/debian-libc" &&
  dpkg -x "$root.partial"/debs/libc-bin_*_s390x.deb "$root.partial/debs/libc-bin" &&
  cp -r "$root.partial/debs/libc-bin/usr/lib/locale/C.utf8" "$root.partial/usr/lib/locale/" ||
  { echo "s390x-root: apt-get download of libc6:s390x and libc-bin:s390x failed" >&2; exit 1; }
rm -rf "$root.partial/debs"
# A package's absolute links (libz.so to /lib/s390x-linux-gnu/libz.so.1...)
# lead into the root.
find "$root.partial" -type l -lname '/*' | while read -r link; do
  ln -sfn "$root$(readlink "$link")" "$link"
done

# The .pc files name the root's folders, so that pkg-config needs no
# sysroot (which would also move the paths of packages outside the root).
sed -i -E "s@^(prefix|includedir|libdir) *= */usr@\\1=$root/usr@" "$root.partial"/usr/lib/s390x-linux-gnu/pkgconfig/*.pc

# The dynamic loader where s390x programs name it, and the cross C library
# in the first folder it searches.
mkdir -p "$root.partial/lib/s390x-linux-gnu"
ln -sfn "$cross/ld64.so.1" "$root.partial/lib/ld64.so.1"
for f in "$cross"/*.so*; do
  [ -e "$root.partial/lib/s390x-linux-gnu/${f##*/}" ] || ln -s "$f" "$root.partial/lib/s390x-linux-gnu/"
done
rm -rf "$root"
mv "$root.partial" "$root"
touch "$root/.complete"
