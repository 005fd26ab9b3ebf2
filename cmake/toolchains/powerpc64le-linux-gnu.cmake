# Cross build for 64-bit little-endian POWER Linux with glibc (ELFv2), with
# Debian's cross compilers (gcc-powerpc64le-linux-gnu,
# g++-powerpc64le-linux-gnu, libc6-dev-ppc64el-cross) and the ppc64el
# libraries of the multiarch tree (dpkg --add-architecture ppc64el;
# zlib1g-dev:ppc64el ...).
#
#   cmake --preset ppc64le        or   cmake -DCMAKE_TOOLCHAIN_FILE=<this file> ...
#
# Programs built here run on this machine under qemu-user, which CMake and
# the test suite use as the emulator (debian-multiarch.cmake).
set(vek_talvo_processor ppc64le)
set(vek_talvo_triplet powerpc64le-linux-gnu)
set(vek_talvo_multiarch powerpc64le-linux-gnu)
set(vek_talvo_qemu qemu-ppc64le)
set(vek_talvo_qemu_cache VEK_TALVO_QEMU_PPC64LE)
set(vek_talvo_interpreter /lib/powerpc64le-linux-gnu/ld64.so.2)
include("${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake")
