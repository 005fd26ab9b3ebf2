# Cross build for 64-bit RISC-V Linux with glibc (lp64d), with Debian's cross
# compilers (gcc-riscv64-linux-gnu, g++-riscv64-linux-gnu) and the cross C
# library (libc6-dev-riscv64-cross). Debian 12 has no riscv64 packages in its
# archive, so no multiarch library exists: the search is kept to the cross
# C library's tree, and what the tests need beyond it they build themselves
# (GoogleTest from /usr/src/googletest, cmake/CrossGoogleTest.cmake).
#
#   cmake --preset riscv64        or   cmake -DCMAKE_TOOLCHAIN_FILE=<this file> ...
#
# Programs built here run on this machine under qemu-user, which CMake and
# the test suite use as the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CMAKE_LIBRARY_ARCHITECTURE riscv64-linux-gnu)

set(CMAKE_C_COMPILER riscv64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER riscv64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER riscv64-linux-gnu-gcc)

# Libraries, headers and packages only from the cross C library's tree, so
# that the host's own (x86-64) zlib or libelf is never taken for riscv64's.
set(CMAKE_FIND_ROOT_PATH /usr/riscv64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/riscv64-linux-gnu/lib/pkgconfig")

# The cross C library is the prefix of the only riscv64 dynamic loader here.
# The CPU has the vector extension (at 128 bits), so that the resolver's
# vector path runs; the version is named, or qemu says on stderr that it
# chose one.
find_program(VEK_TALVO_QEMU_RISCV64 qemu-riscv64)
if(VEK_TALVO_QEMU_RISCV64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${VEK_TALVO_QEMU_RISCV64};-cpu;rv64,v=true,vlen=128,vext_spec=v1.0;-L;/usr/riscv64-linux-gnu")
endif()
