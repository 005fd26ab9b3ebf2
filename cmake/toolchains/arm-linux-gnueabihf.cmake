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
# the test suite use as the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_ASM_COMPILER arm-linux-gnueabihf-gcc)

# The armhf libraries and headers are the multiarch ones, in the host's own
# /usr, beside the cross C library in /usr/arm-linux-gnueabihf; the library
# architecture keeps the search to them. Programs found are the build
# machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")

# With the multiarch C library installed (libc6:armhf), the system's own
# /lib/ld-linux-armhf.so.3 and the libraries it finds are one set, and qemu
# needs no prefix; without it (an archive whose libc6:armhf lags the host's
# cannot install beside it) the cross C library is the prefix.
find_program(VEK_TALVO_QEMU_ARMHF qemu-arm)
if(VEK_TALVO_QEMU_ARMHF)
  if(EXISTS /lib/ld-linux-armhf.so.3)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VEK_TALVO_QEMU_ARMHF}")
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VEK_TALVO_QEMU_ARMHF};-L;/usr/arm-linux-gnueabihf")
  endif()
endif()
