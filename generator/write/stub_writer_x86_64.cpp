// The x86-64 parts of a stub file: the stubs, their lazy entries and the
// property note. The tables are written by stub_writer.cpp, as for aarch64.
#include "write/stub_writer.h"

namespace vek_talvo {
namespace {

// The entry point of stub i, under the name the program calls.
void stubEntry(std::ostream &out, const StubPlan &plan, std::size_t i) {
  out << "\n\t.balign\t16\n";
  const std::string label = writeStubLabel(out, plan, i);
  out << "\t.cfi_startproc\n"
      << "\tendbr64\n"
      << "\tjmp\t*.Lslot_" << i << "(%rip)\n"
      << "\t.cfi_endproc\n"
      << "\t.size\t" << label << ", .-.Lstub_" << i << "\n";
}

// Until its function is known, a slot leads to its lazy entry: it pushes
// the stub's index and hands the set to the resolver in %r11, the one
// register no argument travels in. The entries and their shared tail are
// one local function with unwind information, so that a debugger stopped
// in them sees the stub's caller: the CFA is %rsp + 8 at each entry, + 16
// once the index is pushed.
void lazyEntries(std::ostream &out, std::size_t count) {
  out << "\n\t.hidden\tvek_talvo_stubs_resolver\n"
      << "\t.type\tvek_talvo_stubs_lazy, @function\n"
      << "vek_talvo_stubs_lazy:\n"
      << "\t.cfi_startproc\n";
  for (std::size_t i = 0; i < count; ++i) {
    out << ".Llazy_" << i << ":\n"
        << "\t.cfi_def_cfa_offset 8\n"
        << "\tendbr64\n"
        << "\tpushq\t$" << i << "\n"
        << "\t.cfi_def_cfa_offset 16\n"
        << "\tjmp\t.Lresolve\n";
  }
  out << ".Lresolve:\n"
      << "\t.cfi_def_cfa_offset 16\n"
      << "\tleaq\t.Lset(%rip), %r11\n"
      << "\tjmp\tvek_talvo_stubs_resolver\n"
      << "\t.cfi_endproc\n"
      << "\t.size\tvek_talvo_stubs_lazy, .-vek_talvo_stubs_lazy\n";
}

} // namespace

void writeEntriesX86_64(std::ostream &out, const StubPlan &plan) {
  for (std::size_t i = 0; i < plan.stubs.size(); ++i) {
    stubEntry(out, plan, i);
  }
  lazyEntries(out, plan.stubs.size());
}

void writePropertyNoteX86_64(std::ostream &out) {
  out << "\n/* Compatible with indirect branch tracking and shadow stacks. */\n"
      << "\t.section\t.note.gnu.property, \"a\"\n"
      << "\t.balign\t8\n"
      << "\t.long\t4, 16, 5\n"
      << "\t.asciz\t\"GNU\"\n"
      << "\t.long\t0xc0000002, 4, 3\n"
      << "\t.balign\t8\n";
}

} // namespace vek_talvo
