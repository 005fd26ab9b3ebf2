# vek_talvo_atomics: what a target links so that its atomics on single bytes
# resolve. GCC 12 for RISC-V calls libatomic for those (std::atomic<bool>'s
# exchange); the static archive goes in, as libgcc's does, so that the
# loader needs no library more and an isolated namespace gets none.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

add_library(vek_talvo_atomics INTERFACE)
check_cxx_source_compiles([[
#include <atomic>
std::atomic<bool> flag;
int main() { return flag.exchange(true) ? 1 : 0; }
]] VEK_TALVO_ATOMICS_INLINE)
if(NOT VEK_TALVO_ATOMICS_INLINE)
  # After the objects that need it, so a link library rather than an option.
  target_link_libraries(vek_talvo_atomics INTERFACE
    "-Wl,--push-state,-Bstatic" atomic "-Wl,--pop-state" "-Wl,--exclude-libs,libatomic.a")
endif()
