// The aarch64 parts of a stub file: the stubs, their lazy entries and the
// property note. The tables are written by stub_writer.cpp, as for x86-64.
#include "write/stub_writer.h"

namespace vek_talvo {
namespace {

// The stub: one load of its slot and one indirect branch. The load is an
// acquire, paired with the run-time part's release when it fills the slot:
// a thread that takes the new function also sees everything written before
// it (the library's constructors among it), which a plain load followed by
// a branch does not promise on this architecture. x16 is the register that
// the function's landing pad ("bti c") takes a br through, and one that a
// stub, like a PLT entry, may change.
void stubEntry(std::ostream &out, const StubPlan &plan, std::size_t i) {
  const Stub &stub = plan.stubs[i];
  out << "\n\t.balign\t16\n";
  const std::string label = writeStubLabel(out, plan, i);
  if (stub.variantPcs) {
    out << "\t.variant_pcs\t" << label << "\n";
  }
  out << "\t.cfi_startproc\n"
      << "\tbti\tc\n"
      << "\tadrp\tx16, .Lslot_" << i << "\n"
      << "\tadd\tx16, x16, :lo12:.Lslot_" << i << "\n"
      << "\tldar\tx16, [x16]\n"
      << "\tbr\tx16\n"
      << "\t.cfi_endproc\n"
      << "\t.size\t" << label << ", .-.Lstub_" << i << "\n";
}

// The index in x10, with one or two moves.
void moveIndex(std::ostream &out, std::size_t i) {
  out << "\tmovz\tx10, #" << (i & 0xffff) << "\n";
  if (i > 0xffff) {
    out << "\tmovk\tx10, #" << ((i >> 16) & 0xffff) << ", lsl #16\n";
  }
}

} // namespace

void writeEntriesAarch64(std::ostream &out, const StubPlan &plan) {
  const std::size_t count = plan.stubs.size();
  for (std::size_t i = 0; i < count; ++i) {
    stubEntry(out, plan, i);
  }

  // Until its function is known, a slot leads to its lazy entry, reached by
  // the stub's br (so a landing pad). It hands the index and the set to the
  // resolver in x10 and x9, which no argument uses: a veneer that the linker
  // may put before the resolver changes x16 and x17. Functions of a variant
  // calling convention go to the resolver that keeps the registers theirs.
  // The entries and their tails are one local function with unwind
  // information; the CFA stays sp and the return address x30 throughout.
  out << "\n\t.hidden\tvek_talvo_stubs_resolver\n"
      << "\t.hidden\tvek_talvo_stubs_resolver_variant\n"
      << "\t.type\tvek_talvo_stubs_lazy, %function\n"
      << "vek_talvo_stubs_lazy:\n"
      << "\t.cfi_startproc\n";
  bool anyVariant = false;
  for (std::size_t i = 0; i < count; ++i) {
    const bool variant = plan.stubs[i].variantPcs;
    anyVariant = anyVariant || variant;
    out << ".Llazy_" << i << ":\n"
        << "\tbti\tc\n";
    moveIndex(out, i);
    out << "\tb\t" << (variant ? ".Lresolve_variant" : ".Lresolve") << "\n";
  }
  for (const bool variant : {false, true}) {
    if (variant && !anyVariant) {
      break;
    }
    out << (variant ? ".Lresolve_variant" : ".Lresolve") << ":\n"
        << "\tadrp\tx9, .Lset\n"
        << "\tadd\tx9, x9, :lo12:.Lset\n"
        << "\tb\t" << (variant ? "vek_talvo_stubs_resolver_variant" : "vek_talvo_stubs_resolver")
        << "\n";
  }
  out << "\t.cfi_endproc\n"
      << "\t.size\tvek_talvo_stubs_lazy, .-vek_talvo_stubs_lazy\n";
}

void writePropertyNoteAarch64(std::ostream &out) {
  out << "\n/* Compatible with branch target identification (every target of an\n"
      << "   indirect branch here is a landing pad) and with pointer\n"
      << "   authentication of return addresses (none is kept here). */\n"
      << "\t.section\t.note.gnu.property, \"a\"\n"
      << "\t.balign\t8\n"
      << "\t.long\t4, 16, 5\n"
      << "\t.asciz\t\"GNU\"\n"
      << "\t.long\t0xc0000000, 4, 3\n"
      << "\t.balign\t8\n";
}

} // namespace vek_talvo
