// Whether the CPU has SVE, for the resolver's variant-PCS entry, which saves
// the SVE registers only where they exist. It cannot ask while it runs: the
// call would itself change the vector registers it must keep. So it is learnt
// before the module's code can run, among the first of its constructors.
#include <asm/hwcap.h>
#include <sys/auxv.h>

// 0 unknown, 1 no SVE, 2 SVE (read by resolver_aarch64.S).
extern "C" {
__attribute__((visibility("hidden"))) int vek_talvo_stubs_sve = 0;
}

namespace {
__attribute__((constructor(101))) void learnVectorState() noexcept {
  vek_talvo_stubs_sve = (getauxval(AT_HWCAP) & HWCAP_SVE) != 0 ? 2 : 1;
}
} // namespace
