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
# the test suite use as the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_ASM_COMPILER i686-linux-gnu-gcc)

# The i386 libraries and headers are the multiarch ones, in the host's own
# /usr, beside the cross C library in /usr/i686-linux-gnu; the library
# architecture keeps the search to them. Programs found are the build
# machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# With the multiarch C library installed (libc6:i386), the system's own
# /lib/ld-linux.so.2 and the libraries it finds are one set, and qemu needs
# no prefix; without it (an archive whose libc6:i386 lags the host's
# cannot install beside it) the cross C library is the prefix.
find_program(VEK_TALVO_QEMU_I386 qemu-i386)
if(VEK_TALVO_QEMU_I386)
  if(EXISTS /lib/ld-linux.so.2)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VEK_TALVO_QEMU_I386}")
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VEK_TALVO_QEMU_I386};-L;/usr/i686-linux-gnu")
  endif()
endif()
