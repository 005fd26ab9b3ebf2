// The shape of the resolver's save area (resolver_x86_64.S): which
// instruction saves the vector state, and how many bytes it writes for the
// components that can carry arguments. Learnt on the first first call of
// the module, before any vector register is saved, so this file is built to
// use none (-mgeneral-regs-only) and calls nothing that would.
//
// No cpuid where it can be helped: the instruction traps to the hypervisor
// on many virtual machines (over a microsecond each). The C library has run
// it once for the process at start-up and keeps the raw leaves it read, 1
// and 0xd sub-leaf 1, which __x86_get_cpuid_feature_leaf hands out (a bare
// load from the dynamic loader's data). The enabled components come from
// xgetbv, which does not trap. For the compacted form the sizes of the
// components saved are architectural (the width of their registers), and
// every one of them, like the legacy area and the header (576 bytes), is a
// multiple of 64: a component's 64-byte alignment bit never moves the one
// after it, so the size is their plain sum. Only a CPU without xsavec needs
// the standard form's offsets, which cpuid alone tells.
#include <sys/platform/x86.h>

#include <cpuid.h>
#include <cstdint>

extern "C" {
// Defined only by test programs, which link this part statically: on the way
// in the kind to use (0 for the CPU's best; one the CPU lacks is not taken),
// on the way out the shape learnt. Elsewhere it is undefined, its address is
// null, and nothing reads it.
extern unsigned vek_talvo_stubs_test_save_shape __attribute__((weak, visibility("hidden")));
extern unsigned vek_talvo_stubs_save_shape __attribute__((visibility("hidden")));
}

namespace {

constexpr unsigned kFxsave = 1;
constexpr unsigned kXsave = 2;
constexpr unsigned kXsavec = 3;

// The components that can carry arguments: SSE (1), AVX (2), the AVX-512
// opmasks (5), upper halves of zmm0-15 (6) and zmm16-31 (7).
constexpr std::uint32_t kArgumentState = 0xe6;

// The bytes of each component in the compacted form, by number.
constexpr unsigned kComponentBytes[8] = {0, 0, 256, 0, 0, 64, 512, 1024};

constexpr unsigned kLegacyAndHeader = 576;

std::uint32_t enabledComponents() noexcept {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

unsigned compactedSize(std::uint32_t saved) noexcept {
  unsigned size = kLegacyAndHeader;
  for (unsigned component = 2; component < 8; ++component) {
    if ((saved >> component & 1u) != 0) {
      size += kComponentBytes[component];
    }
  }
  return size;
}

unsigned standardSize(std::uint32_t saved) noexcept {
  unsigned size = kLegacyAndHeader;
  for (unsigned component = 2; component < 8; ++component) {
    if ((saved >> component & 1u) != 0) {
      unsigned bytes = 0, offset = 0, ecx = 0, edx = 0;
      __cpuid_count(0xd, component, bytes, offset, ecx, edx);
      size = offset + bytes > size ? offset + bytes : size;
    }
  }
  return size;
}

} // namespace

// The shape, area size << 2 | kind, kept for the module. Threads that race
// here store the same value.
extern "C" __attribute__((visibility("hidden"))) unsigned vek_talvo_stubs_learn_save_shape() noexcept {
  const cpuid_feature *basic = __x86_get_cpuid_feature_leaf(CPUID_INDEX_1);
  unsigned shape = 512u << 2 | kFxsave;
  // OSXSAVE: the system saves the XSAVE state, and xgetbv may run.
  if ((basic->cpuid_array[cpuid_register_index_ecx] & bit_OSXSAVE) != 0) {
    const std::uint32_t saved = enabledComponents() & kArgumentState;
    const cpuid_feature *xsaveLeaf = __x86_get_cpuid_feature_leaf(CPUID_INDEX_D_ECX_1);
    unsigned kind = (xsaveLeaf->cpuid_array[cpuid_register_index_eax] & bit_XSAVEC) != 0 ? kXsavec : kXsave;
    // A test may ask for a lesser kind than the CPU's best.
    if (&vek_talvo_stubs_test_save_shape != nullptr) {
      const unsigned asked = vek_talvo_stubs_test_save_shape & 3u;
      kind = asked != 0 && asked < kind ? asked : kind;
    }
    shape = kind == kXsavec  ? compactedSize(saved) << 2 | kXsavec
            : kind == kXsave ? standardSize(saved) << 2 | kXsave
                             : shape;
  }
  if (&vek_talvo_stubs_test_save_shape != nullptr) {
    vek_talvo_stubs_test_save_shape = shape;
  }
  __atomic_store_n(&vek_talvo_stubs_save_shape, shape, __ATOMIC_RELAXED);
  return shape;
}
