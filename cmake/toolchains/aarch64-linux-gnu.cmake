# Cross build for 64-bit Arm Linux with glibc, with Debian's cross compilers
# (gcc-aarch64-linux-gnu, g++-aarch64-linux-gnu) and the arm64 libraries of
# the multiarch tree (dpkg --add-architecture arm64; zlib1g-dev:arm64 ...).
#
#   cmake --preset aarch64        or   cmake -DCMAKE_TOOLCHAIN_FILE=<this file> ...
#
# Programs built here run on this machine under qemu-user, which CMake and
# the test suite use as the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)

# The arm64 libraries and headers are the multiarch ones, in the host's own
# /usr (lib/aarch64-linux-gnu, include/aarch64-linux-gnu), beside the cross
# C library in /usr/aarch64-linux-gnu: no root path confines the search, and
# the library architecture keeps it to arm64 libraries. Programs found are
# the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config (FindLibXml2, FindCURL, libelf) reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# qemu-user runs the programs. With the arm64 C library of the multiarch tree
# installed (libc6:arm64, which every arm64 library package brings), the
# system's own /lib/ld-linux-aarch64.so.1 and the libraries it finds are one
# consistent set, and qemu needs no prefix: a prefix would take the dynamic
# loader from the cross C library and libc.so.6 from the multiarch one, two
# builds that must not be mixed. Without it, the cross C library is the
# prefix.
find_program(VEK_TALVO_QEMU_AARCH64 qemu-aarch64)
if(VEK_TALVO_QEMU_AARCH64)
  if(EXISTS /lib/ld-linux-aarch64.so.1)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VEK_TALVO_QEMU_AARCH64}")
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VEK_TALVO_QEMU_AARCH64};-L;/usr/aarch64-linux-gnu")
  endif()
endif()
