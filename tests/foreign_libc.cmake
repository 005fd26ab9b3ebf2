# A program whose C library is another build of glibc than the system's:
# Debian's cross toolchain copy (libc6-amd64-cross, or libc6-arm64-cross on
# aarch64; on s390x, whose system C library is the cross copy, Debian's
# libc6:s390x), with its own dynamic loader and RUNPATH. Included by the case
# tables' CMakeLists once vt_cases exists.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(vt_foreign_libc_dir /usr/aarch64-linux-gnu/lib)
  set(vt_foreign_ld_so ld-linux-aarch64.so.1)
  set(vt_system_ld_so /lib/ld-linux-aarch64.so.1)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  set(vt_foreign_libc_dir /usr/i686-linux-gnu/lib)
  set(vt_foreign_ld_so ld-linux.so.2)
  set(vt_system_ld_so /lib/ld-linux.so.2)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(vt_foreign_libc_dir /usr/arm-linux-gnueabihf/lib)
  set(vt_foreign_ld_so ld-linux-armhf.so.3)
  set(vt_system_ld_so /lib/ld-linux-armhf.so.3)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ppc64le|powerpc64le)$")
  set(vt_foreign_libc_dir /usr/powerpc64le-linux-gnu/lib)
  set(vt_foreign_ld_so ld64.so.2)
  set(vt_system_ld_so /lib64/ld64.so.2)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^riscv64")
  # The cross toolchain's copy is the only riscv64 C library here, the one
  # every program of this build runs with (qemu's prefix): there is no
  # other build to test against, and the cases say so.
  # The system's dynamic loader is named by that copy's path, which is
  # the build machine's too.
  set(vt_foreign_libc_dir /usr/riscv64-linux-gnu/lib)
  set(vt_foreign_ld_so "")
  set(vt_system_ld_so /usr/riscv64-linux-gnu/lib/ld-linux-riscv64-lp64d.so.1)
  target_compile_definitions(vt_cases PRIVATE VT_ONE_C_LIBRARY)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "s390x")
  # The system's C library is the cross toolchain's here (the emulator's
  # root); the other build is Debian's own, unpacked beside it.
  set(vt_foreign_libc_dir "${CMAKE_FIND_ROOT_PATH}/opt/debian-libc/lib/s390x-linux-gnu")
  set(vt_foreign_ld_so ld64.so.1)
  set(vt_system_ld_so /lib/ld64.so.1)
else()
  set(vt_foreign_libc_dir /usr/x86_64-linux-gnu/lib)
  set(vt_foreign_ld_so ld-linux-x86-64.so.2)
  set(vt_system_ld_so /lib64/ld-linux-x86-64.so.2)
endif()

set(vt_foreign_sharing "")
set(vt_foreign_inner_paths "")
set(vt_foreign_thread_state "")
# A sanitizer's runtime is linked against the system's C library.
if(vt_foreign_ld_so AND EXISTS "${vt_foreign_libc_dir}/${vt_foreign_ld_so}" AND NOT VEK_TALVO_SANITIZE)
  foreach(program sharing inner_paths thread_state)
    add_executable(vt_${program}_foreign scenario/${program}.cpp)
    # libm is a need of the program's own, so that libstdc++'s need of it
    # finds the copy beside that C library rather than the system's.
    target_link_libraries(vt_${program}_foreign PRIVATE
      vek_talvo::loader ${CMAKE_DL_LIBS} Threads::Threads vek_talvo_warnings
      "-Wl,--push-state,--no-as-needed" -l:libm.so.6 "-Wl,--pop-state")
    target_link_options(vt_${program}_foreign PRIVATE
      "LINKER:--dynamic-linker=${vt_foreign_libc_dir}/${vt_foreign_ld_so}")
    set_target_properties(vt_${program}_foreign PROPERTIES BUILD_RPATH "${vt_foreign_libc_dir}")
    target_compile_features(vt_${program}_foreign PRIVATE cxx_std_17)
    target_include_directories(vt_${program}_foreign PRIVATE "${PROJECT_SOURCE_DIR}/loader")
    add_dependencies(vt_cases vt_${program}_foreign)
    set(vt_foreign_${program} "$<TARGET_FILE:vt_${program}_foreign>")
  endforeach()
endif()

target_sources(vt_cases PRIVATE foreign_libc_cases.cpp)
target_compile_definitions(vt_cases PRIVATE
  VT_FOREIGN_SHARING_PATH="${vt_foreign_sharing}"
  VT_FOREIGN_INNER_PATHS_PATH="${vt_foreign_inner_paths}"
  VT_FOREIGN_THREAD_STATE_PATH="${vt_foreign_thread_state}"
  VT_FOREIGN_LIBC_DIR="${vt_foreign_libc_dir}"
  VT_SYSTEM_LD_SO="${vt_system_ld_so}")
