# GoogleTest for the case runner. A cross build whose architecture's
# multiarch libgtest-dev cannot be installed (the archive's libc6 for it lags
# the host's) builds it here from Debian's sources (package googletest,
# /usr/src/googletest) with the cross compilers, into the build tree.
include_guard(GLOBAL)

find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(vek_talvo_gtest_source "/usr/src/googletest" CACHE PATH
    "GoogleTest's sources, built when no GoogleTest for the target is found")
  if(NOT CMAKE_CROSSCOMPILING OR NOT EXISTS "${vek_talvo_gtest_source}/CMakeLists.txt")
    find_package(GTest REQUIRED)
  endif()
  message(STATUS "vek_talvo: GoogleTest built from ${vek_talvo_gtest_source}")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${vek_talvo_gtest_source}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
