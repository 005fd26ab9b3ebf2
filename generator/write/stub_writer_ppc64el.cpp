// The ppc64el (ELFv2) parts of a stub file: the stubs and their lazy
// entries. The tables are written by stub_writer.cpp, as for x86-64; the
// architecture has no property note.
#include "write/stub_writer.h"

namespace vek_talvo {
namespace {

// The slot's address from the stub's own: lr is borrowed for the bcl
// (the form that leaves the return-address predictor alone) and put back,
// so that no TOC pointer is needed, which the stub's callers in other
// modules do not give it. The load is followed by lwsync, so that it is
// ordered before every load of the function's (of data that the library's
// constructors wrote), which a plain load and a branch to the loaded
// address do not promise on this architecture. r12 holds the function's
// address for its global entry point; only r0 and r12 are used, which no
// argument travels in. r11, GCC's static chain, is kept.
void slotJump(std::ostream &out, std::size_t i) {
  const std::string here = ".Lhere_" + std::to_string(i);
  const std::string slot = ".Lslot_" + std::to_string(i);
  out << "\t.cfi_startproc\n"
      << "\tmflr\t0\n"
      << "\t.cfi_register 65, 0\n"
      << "\tbcl\t20, 31, " << here << "\n"
      << here << ":\n"
      << "\tmflr\t12\n"
      << "\tmtlr\t0\n"
      << "\t.cfi_restore 65\n"
      << "\taddis\t12, 12, " << slot << " - " << here << "@ha\n"
      << "\taddi\t12, 12, " << slot << " - " << here << "@l\n"
      << "\tld\t12, 0(12)\n"
      << "\tlwsync\n"
      << "\tmtctr\t12\n"
      << "\tbctr\n"
      << "\t.cfi_endproc\n";
}

// The stub. Its one entry keeps no TOC pointer ("localentry 1": r2 is
// caller-saved for local calls too), so that the linker saves and restores
// the r2 of a caller in this module around the call, as for a PLT call:
// the function it reaches sets its own.
void stubEntry(std::ostream &out, const StubPlan &plan, std::size_t i) {
  out << "\n\t.balign\t16\n";
  const std::string label = writeStubLabel(out, plan, i);
  slotJump(out, i);
  out << "\t.localentry\t" << label << ", 1\n"
      << "\t.size\t" << label << ", .-.Lstub_" << i << "\n";
}

// The entry of a private function, which no name exports and only
// pointers reach: the callers of a pointer keep their own r2.
void privateEntry(std::ostream &out, const StubPlan &plan, std::size_t i) {
  out << "\n\t.balign\t16\n";
  writePrivateLabel(out, plan, i);
  slotJump(out, i);
}

} // namespace

void writeEntriesPpc64el(std::ostream &out, const StubPlan &plan) {
  const std::size_t count = plan.entries();
  out << "\t.abiversion\t2\n";
  for (std::size_t i = 0; i < plan.stubs.size(); ++i) {
    stubEntry(out, plan, i);
  }
  for (std::size_t i = plan.stubs.size(); i < count; ++i) {
    privateEntry(out, plan, i);
  }

  // Until its function is known, a slot leads to its lazy entry, reached by
  // the stub's bctr with r12 the entry's own address: from it the entry
  // makes the set's, and hands the index in r0, neither of them an argument
  // register. The entries are one local function with unwind information;
  // the CFA stays r1 and the return address lr throughout.
  out << "\n\t.hidden\tvek_talvo_stubs_resolver\n"
      << "\t.type\tvek_talvo_stubs_lazy, @function\n"
      << "vek_talvo_stubs_lazy:\n"
      << "\t.cfi_startproc\n";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string lazy = ".Llazy_" + std::to_string(i);
    out << lazy << ":\n"
        << "\taddis\t12, 12, .Lset - " << lazy << "@ha\n"
        << "\taddi\t12, 12, .Lset - " << lazy << "@l\n";
    if (i < 0x8000) {
      out << "\tli\t0, " << i << "\n";
    } else {
      out << "\tlis\t0, " << ((i >> 16) & 0xffff) << "\n"
          << "\tori\t0, 0, " << (i & 0xffff) << "\n";
    }
    out << "\tb\tvek_talvo_stubs_resolver\n";
  }
  out << "\t.cfi_endproc\n"
      << "\t.size\tvek_talvo_stubs_lazy, .-vek_talvo_stubs_lazy\n";
}

} // namespace vek_talvo
