// Whether the CPU has the vector facility (and the kernel lets programs use
// it), for the resolver, which keeps v24-v31, the vector ABI's argument
// registers, only where they exist: an instruction that touches them traps
// elsewhere. Learnt on the module's first first call, before any vector
// register is saved, so this file is built to use none (-mno-vx); the C
// library's getauxval hands out its copy of AT_HWCAP with a load. Not in a
// constructor: a module's code may run before its constructors do (called
// from a preloaded library's, say).
#include <sys/auxv.h>

// 0 unknown, 1 no vector facility, 2 vector facility (read by resolver_s390x.S).
extern "C" {
__attribute__((visibility("hidden"))) int vek_talvo_stubs_vector = 0;

// Called by the resolver only, with the argument registers saved but for
// v24-v31. Racing first calls learn the same.
__attribute__((visibility("hidden"))) int vek_talvo_stubs_learn_vector() noexcept {
  const int state = (getauxval(AT_HWCAP) & HWCAP_S390_VXRS) != 0 ? 2 : 1;
  __atomic_store_n(&vek_talvo_stubs_vector, state, __ATOMIC_RELAXED);
  return state;
}
}
