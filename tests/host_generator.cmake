# A cross build has no generator of its own (it is a program of the build
# machine): the tests build one for the build machine from this same source,
# unless VEK_TALVO_STUBS_GENERATOR names one. vek_talvo_add_stubs depends on
# the target vek_talvo_host_generator when it exists.
if(TARGET vek-talvo-stubs OR VEK_TALVO_STUBS_GENERATOR)
  return()
endif()
include(ExternalProject)
set(vt_host_dir "${PROJECT_BINARY_DIR}/host-generator")
ExternalProject_Add(vek_talvo_host_generator
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${vt_host_dir}"
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DVEK_TALVO_BUILD_TESTS=OFF
    -DVEK_TALVO_BUILD_PROBE=OFF
    -DVEK_TALVO_BUILD_EXAMPLES=OFF
    -DVEK_TALVO_WARNINGS_AS_ERRORS=${VEK_TALVO_WARNINGS_AS_ERRORS}
  BUILD_COMMAND "${CMAKE_COMMAND}" --build "${vt_host_dir}" --target vek-talvo-stubs
  BUILD_BYPRODUCTS "${vt_host_dir}/generator/vek-talvo-stubs"
  # Its sources are this tree's: make decides whether anything changed.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  STEP_TARGETS build)
set(VEK_TALVO_STUBS_GENERATOR "${vt_host_dir}/generator/vek-talvo-stubs")
