# Cross build for 64-bit IBM Z (s390x) Linux with glibc, with Debian's cross
# compilers (gcc-s390x-linux-gnu, g++-s390x-linux-gnu, libc6-dev-s390x-cross).
#
#   cmake --preset s390x        or   cmake -DCMAKE_TOOLCHAIN_FILE=<this file> ...
#
# The archive's libc6:s390x can lag the host's libc6 by a security update,
# and multiarch then cannot install s390x libraries beside the host's. So
# the s390x libraries the build and its tests use are unpacked from their
# Debian packages into a root of their own (s390x-root.sh; VEK_TALVO_S390X_ROOT,
# by default build/s390x-root in this tree), with the cross toolchain's C
# library, and qemu-user runs the programs in that root (-L).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_ASM_COMPILER s390x-linux-gnu-gcc)

if(DEFINED ENV{VEK_TALVO_S390X_ROOT})
  set(vek_talvo_s390x_root "$ENV{VEK_TALVO_S390X_ROOT}")
else()
  get_filename_component(vek_talvo_s390x_root "${CMAKE_CURRENT_LIST_DIR}/../../build/s390x-root" ABSOLUTE)
endif()
# The compiler checks' projects read this file too: the root is made once.
if(NOT EXISTS "${vek_talvo_s390x_root}/.complete")
  message(STATUS "vek_talvo: unpacking the s390x libraries into ${vek_talvo_s390x_root}")
  execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/s390x-root.sh" "${vek_talvo_s390x_root}"
    RESULT_VARIABLE vek_talvo_s390x_root_result OUTPUT_QUIET)
  if(NOT vek_talvo_s390x_root_result EQUAL 0)
    message(FATAL_ERROR "vek_talvo: the s390x libraries could not be unpacked (see above); "
      "run cmake/toolchains/s390x-root.sh by hand or set VEK_TALVO_S390X_ROOT")
  endif()
endif()

# Libraries and headers of the target come from the root only (and the
# cross C library beside the compilers); programs are the build machine's,
# and CMake packages are found wherever a prefix names them.
set(CMAKE_FIND_ROOT_PATH "${vek_talvo_s390x_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} "${vek_talvo_s390x_root}/usr/lib/s390x-linux-gnu/pkgconfig")
# The unpacked libraries' own needs, for the linker.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${vek_talvo_s390x_root}/usr/lib/s390x-linux-gnu:${vek_talvo_s390x_root}/lib/s390x-linux-gnu")
endforeach()

find_program(VEK_TALVO_QEMU_S390X qemu-s390x)
if(VEK_TALVO_QEMU_S390X)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VEK_TALVO_QEMU_S390X};-L;${vek_talvo_s390x_root}")
endif()
