# GoogleTest for the test suite. Where the target architecture's archive has
# none (riscv64 on Debian 12, or any cross build whose multiarch libgtest-dev
# is missing), it is built here from the source that libgtest-dev installs
# for the build machine (/usr/src/googletest), with this build's toolchain,
# inside the build tree. Either way GTest::gtest_main is the target to link.
include_guard(GLOBAL)

find_package(GTest QUIET)
if(NOT TARGET GTest::gtest_main)
  set(vek_talvo_gtest_source /usr/src/googletest/googletest)
  if(NOT CMAKE_CROSSCOMPILING OR NOT EXISTS "${vek_talvo_gtest_source}/CMakeLists.txt")
    find_package(GTest REQUIRED)
  endif()
  message(STATUS "vek_talvo: GoogleTest built for ${CMAKE_SYSTEM_PROCESSOR} from ${vek_talvo_gtest_source}")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory("${vek_talvo_gtest_source}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
