// The s390x parts of a stub file: the stubs and their lazy entries. The
// tables are written by stub_writer.cpp, as for x86-64; the architecture
// has no landing pads and no property note.
#include "write/stub_writer.h"

namespace vek_talvo {
namespace {

// The stub: one load of its slot and one indirect branch, through r1, which
// no argument uses and which a PLT entry may change too. Loads are not
// reordered with each other here, so a thread that takes the new function
// also sees what was written before the run-time part filled the slot. The
// slot is doubleword-aligned, as lgrl needs.
void slotJump(std::ostream &out, std::size_t i) {
  out << "\t.cfi_startproc\n"
      << "\tlgrl\t%r1, .Lslot_" << i << "\n"
      << "\tbr\t%r1\n"
      << "\t.cfi_endproc\n";
}

} // namespace

void writeEntriesS390x(std::ostream &out, const StubPlan &plan) {
  const std::size_t count = plan.entries();
  for (std::size_t i = 0; i < plan.stubs.size(); ++i) {
    out << "\n\t.balign\t16\n";
    const std::string label = writeStubLabel(out, plan, i);
    slotJump(out, i);
    out << "\t.size\t" << label << ", .-.Lstub_" << i << "\n";
  }
  for (std::size_t i = plan.stubs.size(); i < count; ++i) {
    out << "\n\t.balign\t16\n";
    writePrivateLabel(out, plan, i);
    slotJump(out, i);
  }

  // Until its function is known, a slot leads to its lazy entry, which hands
  // the index in r0 and the set in r1 to the resolver: no argument travels
  // in either. The entries and their tail are one local function with
  // unwind information; the CFA stays r15 + 160 and the return address r14
  // throughout.
  out << "\n\t.hidden\tvek_talvo_stubs_resolver\n"
      << "\t.type\tvek_talvo_stubs_lazy, @function\n"
      << "vek_talvo_stubs_lazy:\n"
      << "\t.cfi_startproc\n";
  for (std::size_t i = 0; i < count; ++i) {
    out << ".Llazy_" << i << ":\n"
        << "\tlgfi\t%r0, " << i << "\n"
        << "\tj\t.Lresolve\n";
  }
  out << ".Lresolve:\n"
      << "\tlarl\t%r1, .Lset\n"
      << "\tjg\tvek_talvo_stubs_resolver\n"
      << "\t.cfi_endproc\n"
      << "\t.size\tvek_talvo_stubs_lazy, .-vek_talvo_stubs_lazy\n";
}

} // namespace vek_talvo
