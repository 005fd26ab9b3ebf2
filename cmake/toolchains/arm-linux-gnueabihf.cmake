# Cross build for 32-bit Arm Linux with hardware floating point (armhf) and
# glibc, with Debian's cross compilers (gcc-arm-linux-gnueabihf,
# g++-arm-linux-gnueabihf, libc6-dev-armhf-cross) and the
# armhf libraries of the multiarch tree (dpkg --add-architecture armhf;
# zlib1g-dev:armhf ...). This architecture has no delay-loading port: the
# build is the loader with isolation but without the seed's sharing, and
# stubs fall back to linking the real library.
#
#   cmake --preset armhf        or   cmake -DCMAKE_TOOLCHAIN_FILE=<this file> ...
#
# Programs built here run on this machine under qemu-user, which CMake and
# the test suite use as the emulator (debian-multiarch.cmake).
set(vek_talvo_processor armv7l)
set(vek_talvo_triplet arm-linux-gnueabihf)
set(vek_talvo_multiarch arm-linux-gnueabihf)
set(vek_talvo_qemu qemu-arm)
set(vek_talvo_qemu_cache VEK_TALVO_QEMU_ARMHF)
set(vek_talvo_interpreter /lib/ld-linux-armhf.so.3)
include("${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake")
