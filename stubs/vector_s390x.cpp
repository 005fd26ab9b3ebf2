// Whether the CPU has the vector facility (and the kernel lets programs use
// it), for the resolver, which keeps v24-v31, the vector ABI's argument
// registers, only where they exist: an instruction that touches them traps
// elsewhere. Learnt among the first of the module's constructors, and by
// the resolver itself, before it saves any vector register, for a first
// call made before them (a module's code may be called from a preloaded
// library's constructor, say). This file is built to use no vector register
// (-mno-vx); the C library's getauxval hands out its copy of AT_HWCAP with
// a load. The constructor keeps that call, through the module's PLT, out of
// the ordinary first call.
#include <sys/auxv.h>

// 0 unknown, 1 no vector facility, 2 vector facility (read by resolver_s390x.S).
extern "C" {
__attribute__((visibility("hidden"))) int vek_talvo_stubs_vector = 0;

// By the constructor below, and by the resolver with the argument registers
// saved but for v24-v31, should a first call come before it. Racing calls
// learn the same.
__attribute__((visibility("hidden"))) int vek_talvo_stubs_learn_vector() noexcept {
  const int state = (getauxval(AT_HWCAP) & HWCAP_S390_VXRS) != 0 ? 2 : 1;
  __atomic_store_n(&vek_talvo_stubs_vector, state, __ATOMIC_RELAXED);
  return state;
}
}

namespace {
__attribute__((constructor(101))) void learnVectorState() noexcept { (void)vek_talvo_stubs_learn_vector(); }
} // namespace
