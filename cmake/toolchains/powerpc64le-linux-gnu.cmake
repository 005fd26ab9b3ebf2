# Cross build for 64-bit little-endian POWER Linux with glibc (ELFv2), with
# Debian's cross compilers (gcc-powerpc64le-linux-gnu,
# g++-powerpc64le-linux-gnu, libc6-dev-ppc64el-cross) and the ppc64el
# libraries of the multiarch tree (dpkg --add-architecture ppc64el;
# zlib1g-dev:ppc64el ...).
#
#   cmake --preset ppc64le        or   cmake -DCMAKE_TOOLCHAIN_FILE=<this file> ...
#
# Programs built here run on this machine under qemu-user, which CMake and
# the test suite use as the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(CMAKE_LIBRARY_ARCHITECTURE powerpc64le-linux-gnu)

set(CMAKE_C_COMPILER powerpc64le-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc64le-linux-gnu-g++)
set(CMAKE_ASM_COMPILER powerpc64le-linux-gnu-gcc)

# The ppc64el libraries and headers are the multiarch ones, in the host's
# own /usr, beside the cross C library in /usr/powerpc64le-linux-gnu; the
# library architecture keeps the search to them. Programs found are the
# build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/powerpc64le-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# With the multiarch C library installed (libc6:ppc64el), the system's own
# /lib64/ld64.so.2 and the libraries it finds are one set, and qemu needs no
# prefix; without it the cross C library is the prefix. The two are other
# builds of glibc and must not be mixed.
find_program(VEK_TALVO_QEMU_PPC64LE qemu-ppc64le)
if(VEK_TALVO_QEMU_PPC64LE)
  if(EXISTS /lib/powerpc64le-linux-gnu/ld64.so.2)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VEK_TALVO_QEMU_PPC64LE}")
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VEK_TALVO_QEMU_PPC64LE};-L;/usr/powerpc64le-linux-gnu")
  endif()
endif()
