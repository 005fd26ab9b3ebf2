// Whether the CPU has the vector facility (and the kernel lets programs use
// it), for the resolver, which keeps v24-v31, the vector ABI's argument
// registers, only where they exist: an instruction that touches them traps
// elsewhere. It cannot ask while it runs (the call could itself change the
// registers it must keep), so it is learnt before the module's code can run,
// among the first of its constructors.
#include <sys/auxv.h>

// 0 unknown, 1 no vector facility, 2 vector facility (read by resolver_s390x.S).
extern "C" {
__attribute__((visibility("hidden"))) int vek_talvo_stubs_vector = 0;
}

namespace {
__attribute__((constructor(101))) void learnVectorState() noexcept {
  vek_talvo_stubs_vector = (getauxval(AT_HWCAP) & HWCAP_S390_VXRS) != 0 ? 2 : 1;
}
} // namespace
