# The part of a cross toolchain file that the multiarch ports share: Debian's
# cross compilers named by their triplet, the target's libraries and headers
# from the multiarch tree in the host's own /usr, and qemu-user as the
# emulator. The including file sets, before include():
#
#   vek_talvo_processor   CMAKE_SYSTEM_PROCESSOR ("aarch64", "ppc64le" ...)
#   vek_talvo_triplet     the compilers' prefix and the cross C library's
#                         folder in /usr ("i686-linux-gnu")
#   vek_talvo_multiarch   the multiarch folder of its libraries
#                         ("i386-linux-gnu")
#   vek_talvo_qemu        qemu's program ("qemu-i386") and the cache
#   vek_talvo_qemu_cache  variable that finds it (VEK_TALVO_QEMU_I386)
#   vek_talvo_interpreter the multiarch C library's dynamic loader, which
#                         says whether libc6 of the target is installed
#
# CMake reads a toolchain file again for each compiler check's project, so
# this holds settings only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${vek_talvo_processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${vek_talvo_multiarch})

set(CMAKE_C_COMPILER ${vek_talvo_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${vek_talvo_triplet}-g++)
set(CMAKE_ASM_COMPILER ${vek_talvo_triplet}-gcc)

# The libraries and headers are the multiarch ones, in the host's own /usr
# (lib/<multiarch>, include/<multiarch>), beside the cross C library in
# /usr/<triplet>: no root path confines the search, and the library
# architecture keeps it to the target's libraries. Programs found are the
# build machine's. pkg-config (FindLibXml2, FindCURL, libelf) reads the
# target's .pc files only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${vek_talvo_multiarch}/pkgconfig:/usr/share/pkgconfig")

# qemu-user runs the programs. With the multiarch C library installed (which
# every library package of the target brings), the system's own dynamic
# loader and the libraries it finds are one consistent set, and qemu needs
# no prefix: a prefix would take the dynamic loader from the cross C library
# and libc.so.6 from the multiarch one, two builds of glibc that must not be
# mixed. Without it (an archive whose libc6 of the target lags the host's
# cannot install beside it) the cross C library is the prefix.
find_program(${vek_talvo_qemu_cache} ${vek_talvo_qemu})
if(${vek_talvo_qemu_cache})
  if(EXISTS "${vek_talvo_interpreter}")
    set(CMAKE_CROSSCOMPILING_EMULATOR "${${vek_talvo_qemu_cache}}")
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${${vek_talvo_qemu_cache}};-L;/usr/${vek_talvo_triplet}")
  endif()
endif()
