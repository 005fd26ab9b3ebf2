# The quick start's set-up: with VEK_TALVO_SETUP on (the demo and test
# presets turn it on; nothing else does), configure first installs, on
# Debian or Ubuntu, the packages this build needs and the machine lacks,
# says which and why, and runs apt-get through sudo when not root. Included
# before project(), so that it can bring the compilers too.
#
# Never in a Debian package build (dpkg-buildpackage sets DEB_HOST_ARCH and
# DEB_RULES_REQUIRES_ROOT), nor for a cross build or a build inside another
# project: those say what they need in their own way.
include_guard(GLOBAL)

function(_vek_talvo_setup)
  if(CMAKE_TOOLCHAIN_FILE OR NOT CMAKE_SOURCE_DIR STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    return()
  endif()
  if(DEFINED ENV{DEB_HOST_ARCH} OR DEFINED ENV{DEB_RULES_REQUIRES_ROOT})
    message(STATUS "vek_talvo set-up: a Debian package build installs nothing: skipped")
    return()
  endif()
  find_program(vt_dpkg_query dpkg-query NO_CACHE)
  find_program(vt_apt_get apt-get NO_CACHE)
  if(NOT vt_dpkg_query OR NOT vt_apt_get)
    message(STATUS "vek_talvo set-up: knows only Debian and Ubuntu (dpkg and apt-get): "
      "install by hand what docs/building.md lists")
    return()
  endif()

  # Each package with the reason it is here, as "package|reason".
  set(wanted
    "g++|the C and C++ compilers"
    "make|the build tool of the presets"
    "pkgconf|finds libelf for the stub generator"
    "libelf-dev|elfutils' libelf, with which the stub generator reads libraries"
    "zlib1g-dev|zlib's header and link name: the demo calls zlib through its stubs")
  if(VEK_TALVO_BUILD_TESTS)
    list(APPEND wanted
      "libgtest-dev|GoogleTest, which runs the test cases"
      "libxml2-dev|libxml2, a library the tests delay-load and shim"
      "libcurl4-openssl-dev|libcurl, a library the tests delay-load and shim"
      "libffi-dev|libffi, whose data objects the shims' cases serve"
      "libz3-4|Z3, a C++ library that throws inside itself, for the reliability cases"
      "libxml2-utils|xmllint, an unmodified program the shims go in front of"
      "curl|curl, an unmodified program the shims go in front of"
      "python3|checks the JSON that the probe writes"
      "gdb|the debugger's backtrace from inside a first call"
      "gpg|gpg, an unmodified program that starts with a libreadline shim"
      "ruby|ruby, an unmodified program that starts with a libgmp shim"
      "ffmpeg|ffmpeg, an unmodified program whose tree the generator picks shims for"
      "xsltproc|xsltproc, an unmodified program that starts with a libxslt shim"
      "php-cli|php, whose xsl extension starts with libxml2 and libxslt shims"
      "php-xml|php's xsl extension")
  endif()

  # Either pkg-config will do (Ubuntu 22.04 ships pkgconf in universe).
  find_program(vt_pkg_config pkg-config NO_CACHE)
  if(vt_pkg_config)
    list(FILTER wanted EXCLUDE REGEX "^pkgconf[|]")
  endif()

  set(missing)
  set(reasons)
  foreach(entry IN LISTS wanted)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 package)
    list(GET entry 1 reason)
    execute_process(COMMAND "${vt_dpkg_query}" -W -f=\${Status} "${package}"
      OUTPUT_VARIABLE status ERROR_QUIET)
    if(NOT status MATCHES "install ok installed")
      list(APPEND missing "${package}")
      string(APPEND reasons "\n  ${package}: ${reason}")
    endif()
  endforeach()
  if(NOT missing)
    return()
  endif()

  set(command env DEBIAN_FRONTEND=noninteractive "${vt_apt_get}")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0")
    find_program(vt_sudo sudo NO_CACHE)
    if(NOT vt_sudo)
      list(JOIN missing " " names)
      message(FATAL_ERROR "vek_talvo set-up: this machine lacks:${reasons}\n"
        "Not root, and no sudo: install them as root (apt-get install ${names}), or configure "
        "with -DVEK_TALVO_SETUP=OFF to try without them.")
    endif()
    set(command "${vt_sudo}" ${command})
  endif()
  list(JOIN missing " " names)
  message(STATUS "vek_talvo set-up: installing with apt-get, since this machine lacks:${reasons}\n"
    "   (configure with -DVEK_TALVO_SETUP=OFF to install nothing)")
  # A fresh machine may have no package lists yet; a stale one may name
  # versions gone from the archive: either way, update and try once more.
  foreach(try 1 2)
    execute_process(COMMAND ${command} install -y --no-install-recommends ${missing}
      RESULT_VARIABLE result)
    if(result EQUAL 0)
      break()
    endif()
    if(try EQUAL 1)
      message(STATUS "vek_talvo set-up: apt-get update, then again")
      execute_process(COMMAND ${command} update RESULT_VARIABLE updated)
    endif()
  endforeach()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "vek_talvo set-up: apt-get could not install ${names}: install them as "
      "root (apt-get install ${names}), or configure with -DVEK_TALVO_SETUP=OFF to try without them.")
  endif()
endfunction()

_vek_talvo_setup()
