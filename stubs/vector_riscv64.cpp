// Whether the CPU has the vector extension, for the resolver's variant-CC
// entry, which saves the vector registers only where they exist. It cannot
// ask while it runs: the call would itself change the registers it must
// keep. So it is learnt before the module's code can run, among the first
// of its constructors.
#include <sys/auxv.h>

// 0 unknown, 1 no V, 2 V (read by resolver_riscv64.S).
extern "C" {
__attribute__((visibility("hidden"))) int vek_talvo_stubs_vector = 0;
}

namespace {
// AT_HWCAP has a bit for each single-letter extension, 'A' its lowest.
constexpr unsigned long kVectorBit = 1ul << ('V' - 'A');

__attribute__((constructor(101))) void learnVectorState() noexcept {
  vek_talvo_stubs_vector = (getauxval(AT_HWCAP) & kVectorBit) != 0 ? 2 : 1;
}
} // namespace
