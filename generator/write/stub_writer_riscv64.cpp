// The riscv64 parts of a stub file: the stubs and their lazy entries. The
// tables are written by stub_writer.cpp, as for x86-64 and aarch64.
#include "write/stub_writer.h"

namespace vek_talvo {
namespace {

// Lazy entries within this many reach their shared tail with one jal
// (+-1 MiB, at 12 bytes an entry at most); beyond it, with a tail call.
constexpr std::size_t kNearEntries = 65536;

// The stub: one load of its slot, a fence that makes it an acquire, and one
// indirect jump. The acquire pairs with the run-time part's release when it
// fills the slot: a thread that takes the new function also sees everything
// written before it (the library's constructors among it), which a plain
// load followed by a jump does not promise under RISC-V's memory model
// (only stores are ordered behind a control dependency). t3 is the register
// a PLT entry loads its target into, and one a call may change on its way.
void slotJump(std::ostream &out, std::size_t i) {
  out << ".Lpc_" << i << ":\n"
      << "\tauipc\tt3, %pcrel_hi(.Lslot_" << i << ")\n"
      << "\tld\tt3, %pcrel_lo(.Lpc_" << i << ")(t3)\n"
      << "\tfence\tr, rw\n"
      << "\tjr\tt3\n";
}

void stubEntry(std::ostream &out, const StubPlan &plan, std::size_t i) {
  const Stub &stub = plan.stubs[i];
  out << "\n\t.balign\t16\n";
  const std::string label = writeStubLabel(out, plan, i);
  if (stub.variantPcs) {
    out << "\t.variant_cc\t" << label << "\n";
  }
  out << "\t.cfi_startproc\n";
  slotJump(out, i);
  out << "\t.cfi_endproc\n"
      << "\t.size\t" << label << ", .-.Lstub_" << i << "\n";
}

// The entry of a private function, which no name exports; as a stub.
void privateEntry(std::ostream &out, const StubPlan &plan, std::size_t i) {
  out << "\n\t.balign\t16\n";
  writePrivateLabel(out, plan, i);
  out << "\t.cfi_startproc\n";
  slotJump(out, i);
  out << "\t.cfi_endproc\n";
}

} // namespace

void writeEntriesRiscv64(std::ostream &out, const StubPlan &plan) {
  const std::size_t count = plan.entries();
  for (std::size_t i = 0; i < plan.stubs.size(); ++i) {
    stubEntry(out, plan, i);
  }
  for (std::size_t i = plan.stubs.size(); i < count; ++i) {
    privateEntry(out, plan, i);
  }

  // Until its function is known, a slot leads to its lazy entry. It hands
  // the index and the set to the resolver in t5 and t4, which no argument
  // uses and neither a PLT entry nor a far tail call (both t1) changes.
  // Functions of a variant calling convention go to the resolver that keeps
  // the vector registers too. The entries and their tails are one local
  // function with unwind information; the CFA stays sp and the return
  // address ra throughout.
  const char *toTail = count <= kNearEntries ? "\tj\t" : "\ttail\t";
  out << "\n\t.hidden\tvek_talvo_stubs_resolver\n"
      << "\t.hidden\tvek_talvo_stubs_resolver_variant\n"
      << "\t.type\tvek_talvo_stubs_lazy, %function\n"
      << "vek_talvo_stubs_lazy:\n"
      << "\t.cfi_startproc\n";
  bool anyVariant = false;
  for (std::size_t i = 0; i < count; ++i) {
    // A private function's convention is not known: it may be a variant one.
    const bool variant = i >= plan.stubs.size() || plan.stubs[i].variantPcs;
    anyVariant = anyVariant || variant;
    out << ".Llazy_" << i << ":\n"
        << "\tli\tt5, " << i << "\n"
        << toTail << (variant ? ".Lresolve_variant" : ".Lresolve") << "\n";
  }
  for (const bool variant : {false, true}) {
    if (variant && !anyVariant) {
      break;
    }
    out << (variant ? ".Lresolve_variant" : ".Lresolve") << ":\n"
        << "\tlla\tt4, .Lset\n"
        << "\ttail\t" << (variant ? "vek_talvo_stubs_resolver_variant" : "vek_talvo_stubs_resolver")
        << "\n";
  }
  out << "\t.cfi_endproc\n"
      << "\t.size\tvek_talvo_stubs_lazy, .-vek_talvo_stubs_lazy\n";
}

} // namespace vek_talvo
