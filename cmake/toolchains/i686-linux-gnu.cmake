# Cross build for 32-bit x86 (i386) Linux with glibc, with Debian's cross
# compilers (gcc-i686-linux-gnu, g++-i686-linux-gnu, libc6-dev-i386-cross) and
# the i386 libraries of the multiarch tree (dpkg --add-architecture i386;
# zlib1g-dev:i386 ...). This architecture has no delay-loading port: the
# build is the loader with isolation but without the seed's sharing, and
# stubs fall back to linking the real library.
#
#   cmake --preset i686        or   cmake -DCMAKE_TOOLCHAIN_FILE=<this file> ...
#
# Programs built here run on this machine under qemu-user, which CMake and
# the test suite use as the emulator (debian-multiarch.cmake).
set(vek_talvo_processor i686)
set(vek_talvo_triplet i686-linux-gnu)
set(vek_talvo_multiarch i386-linux-gnu)
set(vek_talvo_qemu qemu-i386)
set(vek_talvo_qemu_cache VEK_TALVO_QEMU_I386)
set(vek_talvo_interpreter /lib/ld-linux.so.2)
include("${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake")
