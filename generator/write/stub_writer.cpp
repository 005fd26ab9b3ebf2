#include "write/stub_writer.h"

#include "plan/output_names.h"

#include <sstream>

namespace vek_talvo {
namespace {

// The table layout that stubs/stub_table.h describes.
constexpr int kStubTableLayout = 3;

// A string for .ascii and the like: the assembler decodes its escapes.
std::string quoted(const std::string &text) { return shown(text); }

// A string of the library's inside a comment: shown with escapes, and a
// '/' next to a '*' escaped too, so that nothing ends the comment early or
// opens one within it.
std::string commented(const std::string &text) {
  const std::string escaped = shown(text);
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const bool besideStar = (i > 0 && escaped[i - 1] == '*') || (i + 1 < escaped.size() && escaped[i + 1] == '*');
    out += escaped[i] == '/' && besideStar ? std::string("\\057") : std::string(1, escaped[i]);
  }
  return out;
}

void heading(std::ostream &out, const StubPlan &plan) {
  out << "/*\n"
      << " * " << (plan.shim ? "Shim" : "Delay-load stubs") << " of " << commented(plan.library) << ", "
      << plan.stubs.size() << " function" << (plan.stubs.size() == 1 ? "" : "s")
      << ", loaded as " << commented(plan.loadName) << ".\n"
      << " * Written by vek-talvo-stubs; link with the vek_talvo stubs run-time part\n"
      << " * and the loader. Each stub jumps through its slot, which first leads to\n"
      << " * the resolver and, once the function is found, to the function itself.\n"
      << " */\n";
}

} // namespace

// A symbol name as the assembler takes it, always in quotes, so that no
// name can read as a register, a number or an operator, nor as a macro when
// the C preprocessor reads the file first (unix, linux). In a quoted name
// the assembler decodes \" and \\ only; names that hold other characters it
// cannot take are refused before anything is written.
std::string assemblerSymbol(const std::string &name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

std::string writeStubLabel(std::ostream &out, const StubPlan &plan, std::size_t i) {
  const Stub &stub = plan.stubs[i];
  std::string label;
  if (!plan.shim) {
    // Hidden, so that nothing outside the module binds to it; weak, so
    // that a function of the same name in the program itself wins, as it
    // would over the library's.
    label = assemblerSymbol(stub.name);
    out << "\t.weak\t" << label << "\n\t.hidden\t" << label << "\n";
  } else if (stub.version.empty()) {
    label = assemblerSymbol(stub.name);
    out << "\t.globl\t" << label << "\n";
  } else {
    label = "vek_talvo_shim_" + std::to_string(i);
    // The name and its version as one quoted string, which is how the
    // assembler takes a name that needs quotes.
    out << "\t.globl\t" << label << "\n"
        << "\t.symver\t" << label << ", " << assemblerSymbol(stub.name + (stub.defaultVersion ? "@@" : "@") + stub.version)
        << ", remove\n";
  }
  // The name appears in no expression, where the assembler would read a
  // name such as "%rip" as the register: the size is measured from a label
  // of our own, .Lstub_<i>.
  out << "\t.type\t" << label << ", %function\n"
      << label << ":\n"
      << ".Lstub_" << i << ":\n";
  return label;
}

void writePrivateLabel(std::ostream &out, const StubPlan &plan, std::size_t i) {
  out << ".Lprivate_" << i - plan.stubs.size() << ":\n"
      << ".Lstub_" << i << ":\n";
}

std::string stubSource(const StubPlan &plan) {
  std::ostringstream out;
  heading(out, plan);
  const std::size_t count = plan.stubs.size();
  const std::size_t entries = plan.entries();

  out << "\n\t.text\n";
  if (plan.architecture == Architecture::Aarch64) {
    writeEntriesAarch64(out, plan);
  } else if (plan.architecture == Architecture::Ppc64el) {
    writeEntriesPpc64el(out, plan);
  } else if (plan.architecture == Architecture::S390x) {
    writeEntriesS390x(out, plan);
  } else if (plan.architecture == Architecture::Riscv64) {
    writeEntriesRiscv64(out, plan);
  } else {
    writeEntriesX86_64(out, plan);
  }

  out << "\n\t.data\n\t.balign\t8\n.Lslots:\n";
  for (std::size_t i = 0; i < entries; ++i) {
    out << ".Lslot_" << i << ":\n\t.quad\t.Llazy_" << i << "\n";
  }

  // struct StubSet: layout, count, then the load name, the symbols and the
  // slots as offsets from their own fields (no relocation), the turn, the
  // handle and the first failure's reason, which the run-time part writes;
  // then the library's build-id and its size, and each function's offset in
  // that build (none without a build-id), and whether the loaded library is
  // that build, which the run-time part writes.
  const bool offsets = !plan.buildId.empty();
  out << "\n\t.balign\t64\n.Lset:\n"
      << "\t.long\t" << kStubTableLayout << "\n"
      << "\t.long\t" << count << "\n"
      << "\t.long\t.Lload_name - .\n"
      << "\t.long\t.Lsymbols - .\n"
      << "\t.long\t.Lslots - .\n"
      << "\t.long\t0\n"
      << "\t.quad\t0\n"
      << "\t.quad\t0\n"
      << "\t.long\t" << (offsets ? ".Lbuild_id - ." : "0") << "\n"
      << "\t.long\t" << plan.buildId.size() << "\n"
      << "\t.long\t" << (offsets && entries > 0 ? ".Loffsets - ." : "0") << "\n"
      << "\t.long\t0\n"
      << "\t.quad\t0\n";

  // What a first call reads (the load name, the build-id and the offsets)
  // goes after the rest of the module's read-only data, which the linker
  // puts in .rodata, so next to the run-time part's own: a few pages that
  // are mapped together, not three runs of them apart. The symbols' names
  // and versions, which only a look-up by name reads, stay in .rodata.
  out << "\n\t.section\t.rodata1, \"a\"\n"
      << ".Lload_name:\n\t.asciz\t" << quoted(plan.loadName) << "\n";
  if (offsets) {
    out << "\t.balign\t8\n.Loffsets:\n";
    for (std::size_t i = 0; i < count; ++i) {
      out << "\t.quad\t" << plan.stubs[i].offset << "\n";
    }
    // A shim's private functions, after the stubs: found at these only.
    for (const PrivateFunction &function : plan.privateFunctions) {
      out << "\t.quad\t" << function.address << "\n";
    }
    out << ".Lbuild_id:\n\t.byte\t";
    for (std::size_t i = 0; i < plan.buildId.size(); ++i) {
      out << (i == 0 ? "" : ", ") << static_cast<unsigned>(static_cast<unsigned char>(plan.buildId[i]));
    }
    out << "\n";
  }

  // struct StubSymbol: the name and the version (0: none), each an offset
  // from its own field, so read-only data.
  out << "\n\t.section\t.rodata\n\t.balign\t4\n.Lsymbols:\n";
  for (std::size_t i = 0; i < entries; ++i) {
    out << "\t.long\t.Lname_" << i << " - ., "
        << (i >= count || plan.stubs[i].version.empty() ? "0" : ".Lversion_" + std::to_string(i) + " - .")
        << "\n";
  }

  out << "\n\t.section\t.rodata.str1.1, \"aMS\", %progbits, 1\n";
  for (std::size_t i = 0; i < count; ++i) {
    out << ".Lname_" << i << ":\n\t.asciz\t" << quoted(plan.stubs[i].name) << "\n";
    if (!plan.stubs[i].version.empty()) {
      out << ".Lversion_" << i << ":\n\t.asciz\t" << quoted(plan.stubs[i].version) << "\n";
    }
  }
  for (std::size_t i = count; i < entries; ++i) {
    out << ".Lname_" << i << ":\n\t.asciz\t" << quoted(plan.privateFunctions[i - count].description) << "\n";
  }

  // The run-time part finds every set of its module through this section.
  out << "\n\t.section\tvek_talvo_stub_sets, \"awR\", %progbits\n"
      << "\t.balign\t8\n"
      << "\t.quad\t.Lset\n";

  out << "\n\t.section\t.note.GNU-stack, \"\", %progbits\n";
  if (plan.architecture == Architecture::Aarch64) {
    writePropertyNoteAarch64(out);
  } else if (plan.architecture == Architecture::Ppc64el) {
    // No property note on this architecture.
  } else if (plan.architecture == Architecture::S390x) {
    // No property note: the architecture has no landing pads or shadow stack.
  } else if (plan.architecture == Architecture::Riscv64) {
    // No landing pads or shadow stacks on riscv64 here: no property note.
  } else {
    writePropertyNoteX86_64(out);
  }
  return out.str();
}

} // namespace vek_talvo
