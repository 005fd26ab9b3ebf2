/*
 * Turns a shim's data objects into assembler text. For each object it picks a section, aligns it,
 * defines all the object's names at that one address, then writes the contents: raw bytes, broken
 * by an eight-byte word wherever a reference stands. The stubs' source must be in the same file,
 * because references to functions use its local .Lstub_ labels. A last section records how many
 * objects there are.
 */
#include "write/data_writer.h"

#include "write/stub_writer.h"

#include <algorithm>
#include <ostream>

namespace vek_talvo {
namespace {

// RelroData is marked writable because the dynamic loader has to fill in its addresses before the
// pages become read-only. Bss is @nobits and takes no room in the file.
const char *sectionOf(DataObject::Placement placement) {
  switch (placement) {
  case DataObject::Placement::ReadOnly:
    return "\t.section\t.rodata, \"a\", @progbits\n";
  case DataObject::Placement::RelroData:
    return "\t.section\t.data.rel.ro, \"aw\", @progbits\n";
  case DataObject::Placement::Bss:
    return "\t.section\t.bss, \"aw\", @nobits\n";
  case DataObject::Placement::Data:
    break;
  }
  return "\t.section\t.data, \"aw\", @progbits\n";
}

// A negative addend brings its own sign: 8 gives "name+8", -8 gives "name-8".
std::string withAddend(const std::string &symbol, std::int64_t addend) {
  if (addend == 0) {
    return symbol;
  }
  return symbol + (addend > 0 ? "+" : "") + std::to_string(addend);
}

void bytes(std::ostream &out, const std::vector<unsigned char> &from, std::uint64_t begin,
           std::uint64_t end) {
  while (begin < end) {
    std::uint64_t zeros = begin;
    while (zeros < end && from[zeros] == 0) {
      ++zeros;
    }
    if (zeros - begin >= 8 || zeros == end) {
      out << "\t.zero\t" << zeros - begin << "\n";
      begin = zeros;
      continue;
    }
    out << "\t.byte\t";
    for (std::uint64_t i = begin; i < end && i < begin + 16; ++i) {
      out << (i > begin ? "," : "") << static_cast<unsigned>(from[i]);
    }
    out << "\n";
    begin = std::min(end, begin + 16);
  }
}

} // namespace

void writeDataSource(std::ostream &out, const std::vector<DataObject> &objects) {
  out << "\n/* The library's data objects, " << objects.size() << " served. */\n";
  // Counts across all objects, not per object, so that no vek_talvo_import_ label is defined twice
  // in the file.
  std::size_t externals = 0;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    const DataObject &object = objects[k];
    out << "\n" << sectionOf(object.placement) << "\t.balign\t" << object.alignment << "\n";
    // Only labels and directives come out of this loop, no data, so every name of the object gets
    // the same address.
    for (std::size_t j = 0; j < object.names.size(); ++j) {
      const DataName &name = object.names[j];
      // A versioned name is an alias of a label of ours, as the stubs are.
      const std::string label = name.version.empty()
                                    ? assemblerSymbol(name.name)
                                    : "vek_talvo_data_" + std::to_string(k) + "_" + std::to_string(j);
      const std::string versioned =
          name.version.empty()
              ? std::string()
              : assemblerSymbol(name.name + (name.defaultVersion ? "@@" : "@") + name.version);
      if (name.unique && !name.version.empty()) {
        // A unique binding does not pass from a label to its .symver name:
        // the versioned name is set to a local label and typed itself.
        out << "\t.type\t" << label << ", @object\n"
            << label << ":\n"
            << "\t.set\t" << versioned << ", " << label << "\n"
            << "\t.globl\t" << versioned << "\n"
            << "\t.type\t" << versioned << ", @gnu_unique_object\n"
            << "\t.size\t" << versioned << ", " << name.size << "\n";
        // Skips the .globl below, which keeps the label local; only the versioned name is
        // exported.
        continue;
      }
      out << (name.weak ? "\t.weak\t" : "\t.globl\t") << label << "\n";
      if (!name.version.empty()) {
        // "remove" takes the label itself out of the symbol table, leaving the versioned name.
        out << "\t.symver\t" << label << ", " << versioned << ", remove\n";
      }
      out << "\t.type\t" << label << (name.unique ? ", @gnu_unique_object\n" : ", @object\n")
          << "\t.size\t" << label << ", " << name.size << "\n"
          << label << ":\n";
    }
    if (object.placement == DataObject::Placement::Bss) {
      out << "\t.zero\t" << object.size << "\n";
      continue;
    }
    // How far the object has been written. References must come in rising order of offset without
    // overlap: with one at 8 in an object of 24 bytes, bytes 0 to 7 come out, then the .quad, then
    // bytes 16 to 23.
    std::uint64_t at = 0;
    for (const DataReference &reference : object.references) {
      bytes(out, object.bytes, at, reference.offset);
      std::string target;
      switch (reference.kind) {
      case DataReference::Kind::Stub:
        target = ".Lstub_" + std::to_string(reference.stub);
        break;
      case DataReference::Kind::ByName:
        target = assemblerSymbol(reference.name);
        break;
      case DataReference::Kind::External:
        if (reference.version.empty()) {
          target = assemblerSymbol(reference.name);
          if (reference.weak) {
            out << "\t.weak\t" << target << "\n";
          }
        } else {
          // A label of our own stands for the import and .symver ties it to name@version, so two
          // versions of one name can be referred to in the same file.
          target = "vek_talvo_import_" + std::to_string(externals++);
          out << (reference.weak ? "\t.weak\t" + target + "\n" : "") << "\t.symver\t" << target
              << ", " << assemblerSymbol(reference.name + "@" + reference.version) << "\n";
        }
        break;
      }
      out << "\t.quad\t" << withAddend(target, reference.addend) << "\n";
      // 8 is the width of the .quad just written; the object's own bytes there are skipped.
      at = reference.offset + 8;
    }
    bytes(out, object.bytes, at, object.size);
  }
  // The run-time part puts a shim with data objects into the process's
  // global scope before it opens the library; this section tells it so.
  out << "\n\t.section\tvek_talvo_shim_data, \"aR\", @progbits\n"
      << "\t.balign\t4\n\t.long\t" << objects.size() << "\n";
}

} // namespace vek_talvo
