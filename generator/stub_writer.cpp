#include "stub_writer.h"

#include <cstdio>
#include <sstream>

namespace vek_talvo {
namespace {

// The table layout that stubs/stub_table.h describes.
constexpr int kStubTableLayout = 1;

bool plainIdentifier(const std::string &name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '$';
    if (!ok) {
      return false;
    }
  }
  return true;
}

std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void heading(std::ostream &out, const StubPlan &plan) {
  out << "/*\n"
      << " * " << (plan.shim ? "Shim" : "Delay-load stubs") << " of " << plan.library << ", "
      << plan.stubs.size() << " function" << (plan.stubs.size() == 1 ? "" : "s")
      << ", loaded as \"" << plan.loadName << "\".\n"
      << " * Written by vek-talvo-stubs; link with the vek_talvo stubs run-time part\n"
      << " * and the loader. Each stub jumps through its slot, which first leads to\n"
      << " * the resolver and, once the function is found, to the function itself.\n"
      << " */\n";
}

// The entry point of stub i, under the name the program calls.
void stubEntry(std::ostream &out, const StubPlan &plan, std::size_t i) {
  out << "\n\t.balign\t16\n";
  const std::string label = writeStubLabel(out, plan, i);
  out << "\t.cfi_startproc\n"
      << "\tendbr64\n"
      << "\tjmp\t*.Lslot_" << i << "(%rip)\n"
      << "\t.cfi_endproc\n"
      << "\t.size\t" << label << ", .-" << label << "\n";
}

void writeEntriesX86_64(std::ostream &out, const StubPlan &plan) {
  const std::size_t count = plan.stubs.size();
  for (std::size_t i = 0; i < count; ++i) {
    stubEntry(out, plan, i);
  }

  // Until its function is known, a slot leads to its lazy entry: it pushes
  // the stub's index and hands the set to the resolver in %r11, the one
  // register no argument travels in.
  out << "\n\t.hidden\tvek_talvo_stubs_resolver\n";
  for (std::size_t i = 0; i < count; ++i) {
    out << ".Llazy_" << i << ":\n"
        << "\tendbr64\n"
        << "\tpushq\t$" << i << "\n"
        << "\tjmp\t.Lresolve\n";
  }
  out << ".Lresolve:\n"
      << "\tleaq\t.Lset(%rip), %r11\n"
      << "\tjmp\tvek_talvo_stubs_resolver\n";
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

} // namespace

std::string assemblerSymbol(const std::string &name) {
  return plainIdentifier(name) ? name : quoted(name);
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
    out << "\t.globl\t" << label << "\n"
        << "\t.symver\t" << label << ", " << assemblerSymbol(stub.name)
        << (stub.defaultVersion ? "@@" : "@") << assemblerSymbol(stub.version) << ", remove\n";
  }
  out << "\t.type\t" << label << ", %function\n" << label << ":\n";
  return label;
}

std::string stubSource(const StubPlan &plan) {
  std::ostringstream out;
  heading(out, plan);
  const std::size_t count = plan.stubs.size();

  out << "\n\t.text\n";
  if (plan.architecture == Architecture::Aarch64) {
    writeEntriesAarch64(out, plan);
  } else {
    writeEntriesX86_64(out, plan);
  }

  out << "\n\t.data\n\t.balign\t8\n.Lslots:\n";
  for (std::size_t i = 0; i < count; ++i) {
    out << ".Lslot_" << i << ":\n\t.quad\t.Llazy_" << i << "\n";
  }

  // struct StubSet: layout, count, load name, slots, symbols, then the
  // handle and the first failure's reason, which the run-time part writes.
  out << "\n\t.balign\t64\n.Lset:\n"
      << "\t.long\t" << kStubTableLayout << "\n"
      << "\t.long\t" << count << "\n"
      << "\t.quad\t.Lload_name\n"
      << "\t.quad\t.Lslots\n"
      << "\t.quad\t.Lsymbols\n"
      << "\t.quad\t0\n"
      << "\t.quad\t0\n";

  out << "\n\t.section\t.data.rel.ro, \"aw\"\n\t.balign\t8\n.Lsymbols:\n";
  for (std::size_t i = 0; i < count; ++i) {
    out << "\t.quad\t.Lname_" << i << ", "
        << (plan.stubs[i].version.empty() ? "0" : ".Lversion_" + std::to_string(i)) << "\n";
  }

  out << "\n\t.section\t.rodata.str1.1, \"aMS\", %progbits, 1\n"
      << ".Lload_name:\n\t.asciz\t" << quoted(plan.loadName) << "\n";
  for (std::size_t i = 0; i < count; ++i) {
    out << ".Lname_" << i << ":\n\t.asciz\t" << quoted(plan.stubs[i].name) << "\n";
    if (!plan.stubs[i].version.empty()) {
      out << ".Lversion_" << i << ":\n\t.asciz\t" << quoted(plan.stubs[i].version) << "\n";
    }
  }

  // The run-time part finds every set of its module through this section.
  out << "\n\t.section\tvek_talvo_stub_sets, \"awR\", %progbits\n"
      << "\t.balign\t8\n"
      << "\t.quad\t.Lset\n";

  out << "\n\t.section\t.note.GNU-stack, \"\", %progbits\n";
  if (plan.architecture == Architecture::Aarch64) {
    writePropertyNoteAarch64(out);
  } else {
    writePropertyNoteX86_64(out);
  }
  return out.str();
}

} // namespace vek_talvo
