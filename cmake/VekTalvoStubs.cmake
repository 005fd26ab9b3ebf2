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
include_guard(GLOBAL)

function(vek_talvo_add_stubs target library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "LOAD_NAME" "SYMBOLS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vek_talvo_add_stubs: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()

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
    message(FATAL_ERROR "vek_talvo_add_stubs: the stub generator vek-talvo-stubs is not "
      "installed (on Debian it is the package vek-talvo-stubs)")
  endif()

  if(TARGET "${library}")
    set(library_file "$<TARGET_FILE:${library}>")
    set(library_depends "${library}")
  else()
    get_filename_component(library_file "${library}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(library_depends "${library_file}")
  endif()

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

  # The C or C++ compiler driver assembles the source, so that projects need
  # not enable ASM.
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
