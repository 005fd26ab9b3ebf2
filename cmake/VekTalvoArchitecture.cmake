# _vek_talvo_port(<variable>)
#
# Sets <variable> to the port this build's target architecture has (the
# stubs' resolver, the generator's writer and the namespace seed's forwards
# are written for each one), or to the empty string where it has none. There
# the loader still builds and isolates, without the seed's sharing, and
# vek_talvo_add_stubs links each library directly.
#
# The pointer size tells a 32-bit build on a 64-bit kernel (an i386 or armhf
# chroot, whose processor reads x86_64 or aarch64) and x32 from the port.
include_guard(GLOBAL)

function(_vek_talvo_port variable)
  set(port "")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
      set(port x86_64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
      set(port aarch64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ppc64le|powerpc64le)$")
      set(port ppc64el)
    elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "s390x")
      set(port s390x)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^riscv64$")
      set(port riscv64)
    endif()
  endif()
  set(${variable} "${port}" PARENT_SCOPE)
endfunction()
