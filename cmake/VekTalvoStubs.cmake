# vek_talvo_add_stubs(<target> <library> [LOAD_NAME <name>] [SYMBOLS <name>...])
#
# Generates delay-load stubs of <library> (a shared object's file, or a
# target that builds or imports one) at build time, and makes <target> a
# static library of them that links the stubs' run-time part and the
# loader. Link <target> in place of the library:
#
#   vek_talvo_add_stubs(zlib_stubs /usr/lib/x86_64-linux-gnu/libz.so.1)
#   target_link_libraries(app PRIVATE zlib_stubs)
#
# LOAD_NAME is the name the stubs open the library by (default: the
# library's SONAME); SYMBOLS limits the stubs to the functions named.
# Works in projects that enable only C, or only C++: the stubs are
# assembler source, which either compiler driver assembles.
#
# On an architecture without a delay-loading port (i386, armhf and the
# others listed in docs/architectures.md), <target> links the library
# itself, with the run-time functions that say it is loaded, and configure
# says so in one line: the project builds and runs as it would without
# stubs.
#
# vek_talvo_add_shim(<name> <library>... [DIRECTORY <dir>])
#
# Builds, at build time, a shim of each <library> (a shared object's file,
# or a target that builds or imports one) into <dir>, each named by its
# library's SONAME (default ${CMAKE_CURRENT_BINARY_DIR}/<name>; a relative
# <dir> is taken from ${CMAKE_CURRENT_BINARY_DIR}): drop-in stand-ins to put
# in front of an unmodified program, which load the real library on their
# first call, into the namespace the loader chose. <name> becomes a target
# that builds them all (all or none), with the directory in its property
# VEK_TALVO_SHIM_DIRECTORY. Install them with install(DIRECTORY):
#
#   vek_talvo_add_shim(app_shims ZLIB::ZLIB LibXml2::LibXml2)
#   install(DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/app_shims/"
#           DESTINATION ${CMAKE_INSTALL_LIBDIR}/app/shims USE_SOURCE_PERMISSIONS)
#
# A shim loads the very file it was built from, by its absolute path (by
# the SONAME's link beside it, for a target that names the linker's link), and
# finds the loader beside itself or where the loader that built it is. In a
# cross build the shims are linked by the project's compiler driver, with
# the run-time part and the loader of the package found.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/VekTalvoArchitecture.cmake")

# The generator, from this build or installed; sets generator and
# generator_depends in the caller.
macro(_vek_talvo_generator caller)
  if(TARGET vek-talvo-stubs)
    set(generator "$<TARGET_FILE:vek-talvo-stubs>")
    set(generator_depends vek-talvo-stubs)
  elseif(VEK_TALVO_STUBS_GENERATOR)
    set(generator "${VEK_TALVO_STUBS_GENERATOR}")
    set(generator_depends "${VEK_TALVO_STUBS_GENERATOR}")
    if(TARGET vek_talvo_host_generator) # a cross build's tests make it
      list(APPEND generator_depends vek_talvo_host_generator)
    endif()
  else()
    message(FATAL_ERROR "${caller}: the stub generator vek-talvo-stubs is not "
      "installed (on Debian it is the package vek-talvo-stubs)")
  endif()
endmacro()

# A library given as a target or a file: sets library_file and
# library_depends in the caller.
macro(_vek_talvo_library library)
  if(TARGET "${library}")
    set(library_file "$<TARGET_FILE:${library}>")
    set(library_depends "${library}")
  else()
    get_filename_component(library_file "${library}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(library_depends "${library_file}")
  endif()
endmacro()

# Where there is no port: the stub set is the library itself.
function(_vek_talvo_link_directly target library)
  get_property(said GLOBAL PROPERTY _VEK_TALVO_NO_PORT_SAID)
  if(NOT said)
    message(STATUS "vek_talvo_add_stubs: ${CMAKE_SYSTEM_PROCESSOR} has no delay-loading: "
      "each library is linked directly")
    set_property(GLOBAL PROPERTY _VEK_TALVO_NO_PORT_SAID TRUE)
  endif()
  if(TARGET "${library}")
    set(linked "${library}")
  else()
    get_filename_component(linked "${library}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE "${linked}" vek_talvo::stubs)
endfunction()

function(vek_talvo_add_stubs target library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "LOAD_NAME" "SYMBOLS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vek_talvo_add_stubs: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()

  # The C or C++ compiler driver assembles the source, so that projects need
  # not enable ASM. Asked first: without either, the pointer size that tells
  # the port is not known.
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("C" IN_LIST languages)
    set(driver "${CMAKE_C_COMPILER}")
    set(language C)
  elseif("CXX" IN_LIST languages)
    set(driver "${CMAKE_CXX_COMPILER}")
    set(language CXX)
  else()
    message(FATAL_ERROR "vek_talvo_add_stubs: needs C or C++ enabled")
  endif()
  _vek_talvo_port(port)
  if(NOT port)
    _vek_talvo_link_directly("${target}" "${library}")
    return()
  endif()
  _vek_talvo_generator(vek_talvo_add_stubs)
  _vek_talvo_library("${library}")

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/vek_talvo_stubs/${target}")
  file(MAKE_DIRECTORY "${dir}")
  set(source "${dir}/${target}.stubs.S")
  set(options)
  set(option_depends)
  # An empty name after LOAD_NAME leaves arg_LOAD_NAME undefined: look for
  # the keyword itself.
  set(load_name_given FALSE)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 2 ${last})
    if("${ARGV${i}}" STREQUAL "LOAD_NAME")
      set(load_name_given TRUE)
    endif()
  endforeach()
  if(load_name_given)
    # One argument, so that an empty name survives.
    list(APPEND options "--load-name=${arg_LOAD_NAME}")
  endif()
  if(arg_SYMBOLS)
    list(JOIN arg_SYMBOLS "\n" names)
    # Rewritten only when the list changes, so that builds stay quiet.
    file(CONFIGURE OUTPUT "${dir}/symbols" CONTENT "${names}\n" @ONLY)
    list(APPEND options --symbols "${dir}/symbols")
    list(APPEND option_depends "${dir}/symbols")
  endif()

  set(object "${dir}/${target}.stubs.o")

  add_custom_command(OUTPUT "${source}"
    COMMAND "${generator}" -o "${source}" ${options} "${library_file}"
    DEPENDS ${generator_depends} ${library_depends} ${option_depends}
    COMMENT "Generating delay-load stubs of ${library}"
    VERBATIM)
  add_custom_command(OUTPUT "${object}"
    COMMAND "${driver}" -c -x assembler-with-cpp -o "${object}" "${source}"
    DEPENDS "${source}"
    COMMENT "Assembling delay-load stubs of ${library}"
    VERBATIM)

  add_library(${target} STATIC "${object}")
  set_source_files_properties("${object}" TARGET_DIRECTORY ${target}
    PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE ${language})
  target_link_libraries(${target} PUBLIC vek_talvo::stubs vek_talvo::loader ${CMAKE_DL_LIBS})
endfunction()

function(vek_talvo_add_shim name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY" "")
  set(libraries ${arg_UNPARSED_ARGUMENTS})
  if(NOT libraries)
    message(FATAL_ERROR "vek_talvo_add_shim: no library given")
  endif()
  _vek_talvo_generator(vek_talvo_add_shim)
  if(arg_DIRECTORY)
    get_filename_component(dir "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  else()
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  endif()
  set(files)
  set(depends ${generator_depends})
  foreach(library IN LISTS libraries)
    _vek_talvo_library("${library}")
    list(APPEND files "${library_file}")
    list(APPEND depends "${library_depends}")
  endforeach()
  set(generate "${generator}")
  if(TARGET vek_talvo_stubs)
    # In the loader's own build: what the generator links into each shim.
    list(APPEND depends vek_talvo_stubs vek_talvo_loader)
  elseif(CMAKE_CROSSCOMPILING AND TARGET vek_talvo::stubs)
    # A cross build runs the build machine's generator: the shims are linked
    # with the run-time part and the loader of the package found, which are
    # for the machine built for, by this build's compiler driver.
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if("C" IN_LIST languages)
      set(driver "${CMAKE_C_COMPILER}")
    else()
      set(driver "${CMAKE_CXX_COMPILER}")
    endif()
    set(generate "${CMAKE_COMMAND}" -E env "CC=${driver}" "${generator}"
      --runtime "$<TARGET_FILE_DIR:vek_talvo::stubs>")
  endif()
  # The shims' names are their libraries' SONAMEs, known only once read: a
  # stamp stands for them.
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/vek_talvo_shims")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/vek_talvo_shims/${name}.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${generate} --shim "${dir}" -- ${files}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${depends}
    COMMENT "Building the shims ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${stamp}")
  set_target_properties(${name} PROPERTIES VEK_TALVO_SHIM_DIRECTORY "${dir}")
endfunction()
