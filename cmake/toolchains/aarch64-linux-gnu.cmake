# Cross build for 64-bit Arm Linux with glibc, with Debian's cross compilers
# (gcc-aarch64-linux-gnu, g++-aarch64-linux-gnu) and the arm64 libraries of
# the multiarch tree (dpkg --add-architecture arm64; zlib1g-dev:arm64 ...).
#
#   cmake --preset aarch64        or   cmake -DCMAKE_TOOLCHAIN_FILE=<this file> ...
#
# Programs built here run on this machine under qemu-user, which CMake and
# the test suite use as the emulator (debian-multiarch.cmake).
set(vek_talvo_processor aarch64)
set(vek_talvo_triplet aarch64-linux-gnu)
set(vek_talvo_multiarch aarch64-linux-gnu)
set(vek_talvo_qemu qemu-aarch64)
set(vek_talvo_qemu_cache VEK_TALVO_QEMU_AARCH64)
set(vek_talvo_interpreter /lib/ld-linux-aarch64.so.1)
include("${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake")
