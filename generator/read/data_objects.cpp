#include "read/data_objects.h"

#include "plan/output_names.h"
#include "read/architecture.h"
#include "read/dynamic_relocations.h"
#include "read/dynamic_symbols.h"
#include "read/elf_file.h"
#include "read/elf_image.h"

#include <gelf.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

namespace vek_talvo {
namespace {

// What holds references: an exported object, or a copy of private data.
struct Holder {
  std::string reason; // non-empty: cannot be served
  std::vector<std::size_t> refersTo; // groups referred to by name
  std::vector<std::size_t> copies;   // copies of private data pointed into
  std::vector<std::size_t> privates; // private functions pointed to
};

// An object as the library holds it: every name at one address.
struct Group : Holder {
  GElf_Addr start = 0;
  GElf_Xword size = 0;
  std::size_t section = 0;
  DataObject object;
};

// A section of private read-only data, copied whole.
struct Copy : Holder {
  std::size_t section = 0;
  bool busy = false; // being filled: a pointer back into it is taken as sound
  PrivateCopy copy;
};

// Whether the assembler can take the name, quoted, exactly as it is.
bool writable(const std::string &name) { return !symbolNameProblem(name); }

// A version name goes into the assembler's quoted name@version only.
bool writableVersion(const std::string &version) { return !versionNodeProblem(version); }

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
  return text;
}

class Reader {
public:
  Reader(const std::string &path, const std::vector<Stub> &stubs) : path(path), stubs(stubs) {}
  std::optional<LibraryData> read(std::string &why);

private:
  void makeGroups(LibraryData &data);
  void fill(Group &group);
  bool reference(Holder &holder, GElf_Addr base, const DynamicRelocation &relocation, DataReference &out);
  bool privateTarget(Holder &holder, GElf_Addr target, DataReference &out);
  std::optional<std::size_t> copyOf(std::size_t section, std::string &why);
  bool references(Holder &holder, GElf_Addr start, GElf_Xword size, std::vector<DataReference> &out);
  void keepWhatIsServed(LibraryData &data);
  std::optional<std::size_t> stubFor(const std::string &name, const std::string &version) const;
  std::optional<std::size_t> groupAt(GElf_Addr address) const;
  void leaveOutReferrers();

  const std::string &path;
  const std::vector<Stub> &stubs;
  ElfImage image;
  std::vector<DynamicSymbol> symbols;
  std::vector<DynamicRelocation> relocations; // by offset
  std::multimap<GElf_Addr, const DynamicSymbol *> functionsAt; // exported ones
  std::map<std::pair<std::string, std::string>, std::size_t> stubIndex; // by name and version
  std::vector<std::string> needed; // DT_NEEDED
  std::vector<Group> groups;       // by address
  std::set<std::string> files;     // of the kept external references
  bool unversionedExternal = false;
  std::vector<unsigned char> buildId;
  std::deque<Copy> copies;                       // stays put as it grows
  std::map<std::size_t, std::size_t> copyIndex;  // by section
  std::vector<GElf_Addr> privateFunctions;       // by first use
  std::map<GElf_Addr, std::size_t> privateIndex; // by address
};

std::optional<std::size_t> Reader::stubFor(const std::string &name, const std::string &version) const {
  const auto found = stubIndex.find({name, version});
  if (found == stubIndex.end()) {
    return std::nullopt;
  }
  return found->second;
}

// The object that holds the address. An address just past an object's end
// is not taken for it: it is as likely the start of what the library keeps
// next, privately.
std::optional<std::size_t> Reader::groupAt(GElf_Addr address) const {
  // Finds the first group that starts beyond the address and tests the one before it. With an
  // object at 0x100 of size 0x20, 0x110 is inside, but 0x120 gives nothing.
  auto after = std::upper_bound(groups.begin(), groups.end(), address,
                                [](GElf_Addr a, const Group &g) { return a < g.start; });
  if (after == groups.begin()) {
    return std::nullopt;
  }
  const Group &group = *(after - 1);
  if (address - group.start < group.size || address == group.start) {
    return static_cast<std::size_t>(after - 1 - groups.begin());
  }
  return std::nullopt;
}

void Reader::makeGroups(LibraryData &data) {
  std::map<std::pair<GElf_Addr, std::size_t>, Group> byAddress;
  for (const DynamicSymbol &symbol : symbols) {
    const int type = symbol.type();
    if (!symbol.exported || linkerDefined(symbol.name) ||
        (type != STT_OBJECT && type != STT_COMMON && type != STT_TLS)) {
      continue;
    }
    const DataName name{symbol.name,
                        symbol.version,
                        symbol.defaultVersion,
                        symbol.binding() == STB_WEAK,
                        symbol.binding() == STB_GNU_UNIQUE,
                        symbol.elf.st_size};
    if (type == STT_TLS) {
      data.leftOut.push_back({displayName(name), "thread-local", name.name, name.version});
      continue;
    }
    if (symbol.elf.st_shndx == SHN_ABS || symbol.elf.st_shndx >= image.sections().size()) {
      data.leftOut.push_back(
          {displayName(name), "an absolute symbol, not an object in a section", name.name, name.version});
      continue;
    }
    Group &group = byAddress[{symbol.elf.st_value, symbol.elf.st_shndx}];
    // The library reads a protected object where it lies, through no
    // relocation that could be pointed at the program's copy.
    if (GELF_ST_VISIBILITY(symbol.elf.st_other) == STV_PROTECTED) {
      group.reason = "it is protected, so the library reads it where it lies, and a copy in the shim would be a "
                     "second one";
    }
    group.start = symbol.elf.st_value;
    group.section = symbol.elf.st_shndx;
    group.size = std::max(group.size, symbol.elf.st_size);
    group.object.names.push_back(name);
  }
  for (auto &[key, group] : byAddress) {
    groups.push_back(std::move(group));
  }
  std::sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.start < b.start; });
  for (std::size_t i = 1; i < groups.size(); ++i) {
    if (groups[i].start < groups[i - 1].start + groups[i - 1].size) {
      groups[i].reason = "overlaps " + noted(displayName(groups[i - 1].object.names.front()));
    }
  }
}

bool Reader::reference(Holder &group, GElf_Addr base, const DynamicRelocation &relocation, DataReference &out) {
  out.offset = relocation.offset - base;
  if (relocation.type == R_X86_64_RELATIVE) {
    std::uint64_t target = static_cast<std::uint64_t>(relocation.addend);
    if (relocation.implicitAddend && !image.word(relocation.offset, target)) {
      group.reason = "its relocated word at " + hex(out.offset) + " cannot be read";
      return false;
    }
    // A function of the library: its stub, with the same binding.
    const auto [first, last] = functionsAt.equal_range(target);
    for (auto it = first; it != last; ++it) {
      if (const auto stub = stubFor(it->second->name, it->second->version)) {
        out.kind = DataReference::Kind::Stub;
        out.stub = *stub;
        return true;
      }
    }
    if (const auto to = groupAt(target)) {
      const Group &other = groups[*to];
      const auto name = std::find_if(other.object.names.begin(), other.object.names.end(),
                                     [](const DataName &n) { return n.defaultVersion; });
      if (name == other.object.names.end()) {
        group.reason = "points into " + noted(displayName(other.object.names.front())) +
                       ", which the library exports under an old version only";
        return false;
      }
      out.kind = DataReference::Kind::ByName;
      out.name = name->name;
      out.version = name->version;
      out.addend = static_cast<std::int64_t>(target - other.start);
      group.refersTo.push_back(*to);
      return true;
    }
    return privateTarget(group, target, out);
  }
  if (relocation.type != R_X86_64_64 && relocation.type != R_X86_64_GLOB_DAT) {
    group.reason = "holds a relocation of type " + std::to_string(relocation.type) +
                   " at " + hex(out.offset) + ", which a shim cannot write";
    return false;
  }
  if (relocation.symbol == 0 || relocation.symbol >= symbols.size()) {
    group.reason = "holds a reference to no symbol at " + hex(out.offset);
    return false;
  }
  const DynamicSymbol &symbol = symbols[relocation.symbol];
  out.addend = relocation.addend;
  out.name = symbol.name;
  out.version = symbol.version;
  if (!writable(symbol.name) || (!symbol.version.empty() && !writableVersion(symbol.version)) ||
      (!symbol.file.empty() && !plainFileName(symbol.file))) {
    group.reason = "refers to a name that cannot be written exactly";
    return false;
  }
  if (symbol.type() == STT_TLS || symbol.type() == STT_GNU_IFUNC) {
    group.reason = "refers to " + noted(symbol.name) +
                   (symbol.type() == STT_TLS ? ", a thread-local" : ", an indirect function");
    return false;
  }
  if (!symbol.defined()) {
    out.kind = DataReference::Kind::External;
    out.weak = symbol.binding() == STB_WEAK;
    if (symbol.file.empty()) {
      unversionedExternal = true;
    } else {
      files.insert(symbol.file);
    }
    return true;
  }
  if (!symbol.exported) {
    group.reason = "refers to " + noted(symbol.name) + ", which the library does not export";
    return false;
  }
  if (symbol.type() == STT_FUNC) {
    const auto stub = stubFor(symbol.name, symbol.version);
    if (!stub) {
      group.reason = "refers to the function " + noted(symbol.name) + ", which the shim does not serve";
      return false;
    }
    // By name, as the library binds it; an old version only by its stub.
    out.kind = symbol.defaultVersion ? DataReference::Kind::ByName : DataReference::Kind::Stub;
    out.stub = *stub;
    return true;
  }
  const auto to = groupAt(symbol.elf.st_value);
  if (!to || !symbol.defaultVersion) {
    group.reason = "refers to " + noted(symbol.name) + ", which the shim cannot serve by that name";
    return false;
  }
  out.kind = DataReference::Kind::ByName;
  group.refersTo.push_back(*to);
  return true;
}

void Reader::fill(Group &group) {
  for (const DataName &name : group.object.names) {
    if (!writable(name.name) || (!name.version.empty() && !writableVersion(name.version))) {
      group.reason = "its name cannot be written exactly";
      return;
    }
  }
  const ElfSection &section = image.sections()[group.section];
  const GElf_Shdr &header = section.header;
  if ((header.sh_flags & SHF_ALLOC) == 0 || group.start < header.sh_addr ||
      group.start - header.sh_addr > header.sh_size || header.sh_size - (group.start - header.sh_addr) < group.size) {
    group.reason = "lies outside its section";
    return;
  }
  DataObject &object = group.object;
  object.size = group.size;
  // As aligned as both its section and its address are.
  const GElf_Xword sectionAlign = std::max<GElf_Xword>(header.sh_addralign, 1);
  if ((sectionAlign & (sectionAlign - 1)) != 0) {
    group.reason = "its section's alignment is not a power of two";
    return;
  }
  const GElf_Addr addressAlign = group.start == 0 ? sectionAlign : (group.start & (~group.start + 1));
  object.alignment = std::min<std::uint64_t>(sectionAlign, addressAlign);

  if (!references(group, group.start, group.size, object.references)) {
    return;
  }

  const bool written = !object.references.empty();
  if (header.sh_type == SHT_NOBITS) {
    // No linker relocates zero-filled bytes; served, the object's size,
    // which the file alone sets, would become bytes of the shim's file.
    if (written) {
      group.reason = "a relocation writes into its zero-filled bytes";
      return;
    }
    object.placement = DataObject::Placement::Bss;
    return;
  }
  object.placement = (header.sh_flags & SHF_WRITE) == 0 && !written ? DataObject::Placement::ReadOnly
                     : image.inRelro(group.start, group.size)       ? DataObject::Placement::RelroData
                     : (header.sh_flags & SHF_WRITE) == 0           ? DataObject::Placement::RelroData
                                                                    : DataObject::Placement::Data;
  if (!image.bytes(section, group.start - header.sh_addr, object.size, object.bytes)) {
    group.reason = "its bytes cannot be read";
  }
}

// Every pointer in [start, start + size), by offset from start.
bool Reader::references(Holder &holder, GElf_Addr start, GElf_Xword size, std::vector<DataReference> &out) {
  const auto first = std::lower_bound(relocations.begin(), relocations.end(), start,
                                      [](const DynamicRelocation &r, GElf_Addr a) { return r.offset < a; });
  // A word written just before the start fills its first bytes, which the
  // shim would serve as the file has them.
  for (auto it = first; it != relocations.begin() && (it - 1)->offset + 8 > start;) {
    if ((--it)->type != R_X86_64_NONE) {
      holder.reason = "a relocated word before it runs into it";
      return false;
    }
  }
  for (auto it = first; it != relocations.end() && it->offset < start + size; ++it) {
    if (it->type == R_X86_64_NONE) {
      continue;
    }
    if (it->offset + 8 > start + size) {
      holder.reason = "a relocated word runs past its end";
      return false;
    }
    // Each word is written whole in its place: one that overlaps the last
    // would move the bytes after it.
    if (!out.empty() && it->offset - start < out.back().offset + 8) {
      holder.reason = "its relocated words at " + hex(out.back().offset) + " and " + hex(it->offset - start) +
                      " overlap";
      return false;
    }
    DataReference reference;
    if (!this->reference(holder, start, *it, reference)) {
      return false;
    }
    out.push_back(reference);
  }
  return true;
}

// A pointer to what the library keeps private. Its code: an entry bound by
// the function's address in the file, sound for this very build only,
// which the library's build-id tells at the first call. Its read-only data
// (read-only after relocation too): a copy in the shim, of the whole
// section, since where the data the pointer leads to ends is not known;
// nothing writes it, so the library's copy and the shim's stay the same.
// Its writable data cannot be served: the library would write its own and
// the program would read the shim's.
bool Reader::privateTarget(Holder &holder, GElf_Addr target, DataReference &out) {
  const std::size_t index = image.sectionIndexAt(target);
  const GElf_Shdr *header = index != 0 ? &image.sections()[index].header : nullptr;
  if (header != nullptr && (header->sh_flags & SHF_EXECINSTR) != 0) {
    if (buildId.empty()) {
      holder.reason = "points to a function the library keeps private (at " + hex(target) +
                      "), and the library has no build-id to check its address by";
      return false;
    }
    const auto [at, added] = privateIndex.emplace(target, privateFunctions.size());
    if (added) {
      privateFunctions.push_back(target);
    }
    out.kind = DataReference::Kind::Private;
    out.stub = at->second;
    out.addend = 0;
    holder.privates.push_back(at->second);
    return true;
  }
  const bool readOnly = header != nullptr && header->sh_type == SHT_PROGBITS &&
                        ((header->sh_flags & SHF_WRITE) == 0 || image.inRelro(header->sh_addr, header->sh_size));
  if (!readOnly) {
    const bool writable = header != nullptr && (header->sh_flags & SHF_WRITE) != 0;
    holder.reason = std::string("points into the library's private ") +
                    (writable ? "writable data" : "parts") + " (at " + hex(target) + ")" +
                    (writable ? ", which the library would write and the program would not see" : "");
    return false;
  }
  std::string why;
  const std::optional<std::size_t> copy = copyOf(index, why);
  if (!copy) {
    holder.reason = "points into the library's private read-only data (at " + hex(target) + "), which " + why;
    return false;
  }
  out.kind = DataReference::Kind::Copy;
  out.stub = *copy;
  out.addend = static_cast<std::int64_t>(target - header->sh_addr);
  holder.copies.push_back(*copy);
  return true;
}

// The copy of a section, made when first asked for.
std::optional<std::size_t> Reader::copyOf(std::size_t section, std::string &why) {
  if (const auto found = copyIndex.find(section); found != copyIndex.end()) {
    const Copy &copy = copies[found->second];
    if (!copy.reason.empty()) {
      why = copy.reason;
      return std::nullopt;
    }
    return found->second;
  }
  const std::size_t index = copies.size();
  copyIndex.emplace(section, index);
  copies.emplace_back();
  Copy &copy = copies.back();
  copy.section = section;
  const ElfSection &from = image.sections()[section];
  const GElf_Shdr &header = from.header;
  copy.copy.address = header.sh_addr;
  copy.copy.alignment = std::max<GElf_Xword>(header.sh_addralign, 1);
  Elf_Data *data = elf_rawdata(from.scn, nullptr);
  if ((copy.copy.alignment & (copy.copy.alignment - 1)) != 0) {
    copy.reason = "lies in a section whose alignment is not a power of two";
  } else if (data == nullptr || data->d_buf == nullptr || data->d_size != header.sh_size) {
    copy.reason = "cannot be read";
  } else {
    const auto *bytes = static_cast<const unsigned char *>(data->d_buf);
    copy.copy.bytes.assign(bytes, bytes + data->d_size);
    copy.busy = true;
    std::vector<DataReference> found;
    if (references(copy, header.sh_addr, header.sh_size, found)) {
      copy.copy.references = std::move(found);
    }
    copy.busy = false;
  }
  if (!copy.reason.empty()) {
    why = copy.reason;
    return std::nullopt;
  }
  return index;
}

// An object that refers by name to one left out would bind to nothing; one
// that points into a copy that cannot be made, to something else.
void Reader::leaveOutReferrers() {
  const auto failed = [&](const Holder &holder, std::string &why) {
    for (const std::size_t to : holder.refersTo) {
      if (!groups[to].reason.empty()) {
        why = "refers to " + noted(displayName(groups[to].object.names.front())) + ", which is left out";
        return true;
      }
    }
    for (const std::size_t to : holder.copies) {
      if (!copies[to].reason.empty()) {
        why = "points into the library's private read-only data (at " + hex(copies[to].copy.address) +
              "), which " + copies[to].reason;
        return true;
      }
    }
    return false;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (Copy &copy : copies) {
      std::string why;
      if (copy.reason.empty() && failed(copy, why)) {
        copy.reason = why;
        changed = true;
      }
    }
    for (Group &group : groups) {
      std::string why;
      if (group.reason.empty() && failed(group, why)) {
        group.reason = why;
        changed = true;
      }
    }
  }
}

// The copies and private functions that the served objects reach, numbered
// again in that order.
void Reader::keepWhatIsServed(LibraryData &data) {
  std::map<std::size_t, std::size_t> copyNumber;
  std::map<std::size_t, std::size_t> privateNumber;
  std::vector<std::size_t> order;
  const auto reach = [&](const Holder &holder) {
    for (const std::size_t to : holder.copies) {
      if (copyNumber.emplace(to, copyNumber.size()).second) {
        order.push_back(to);
      }
    }
  };
  for (const Group &group : groups) {
    if (group.reason.empty()) {
      reach(group);
    }
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    reach(copies[order[i]]);
  }
  const auto renumber = [&](std::vector<DataReference> &references) {
    for (DataReference &reference : references) {
      if (reference.kind == DataReference::Kind::Copy) {
        reference.stub = copyNumber.at(reference.stub);
      } else if (reference.kind == DataReference::Kind::Private) {
        const auto [at, added] = privateNumber.emplace(reference.stub, privateNumber.size());
        if (added) {
          data.privateFunctions.push_back(
              {privateFunctions[reference.stub], "the private function at " + hex(privateFunctions[reference.stub])});
        }
        reference.stub = at->second;
      }
    }
  };
  for (Group &group : groups) {
    if (group.reason.empty()) {
      renumber(group.object.references);
    }
  }
  for (const std::size_t index : order) {
    PrivateCopy &copy = copies[index].copy;
    renumber(copy.references);
    data.copies.push_back(std::move(copy));
  }
  if (!data.privateFunctions.empty()) {
    data.buildId = buildId;
  }
}

std::optional<LibraryData> Reader::read(std::string &why) {
  if (!image.open(path, why)) {
    return std::nullopt;
  }
  DynamicSymbols dynamic = readDynamicSymbols(image);
  symbols = std::move(dynamic.symbols);
  needed = std::move(dynamic.needed);
  for (std::size_t i = 0; i < stubs.size(); ++i) {
    stubIndex.emplace(std::make_pair(stubs[i].name, stubs[i].version), i);
  }
  for (const DynamicSymbol &symbol : symbols) {
    if (symbol.exported && symbol.type() == STT_FUNC) {
      functionsAt.emplace(symbol.elf.st_value, &symbol);
    }
  }
  relocations = readDynamicRelocations(image);
  buildId = image.buildId();
  LibraryData data;
  makeGroups(data);
  for (Group &group : groups) {
    if (group.reason.empty()) {
      fill(group);
    }
  }
  leaveOutReferrers();
  keepWhatIsServed(data);
  for (Group &group : groups) {
    if (group.reason.empty()) {
      data.served.push_back(std::move(group.object));
      continue;
    }
    for (const DataName &name : group.object.names) {
      data.leftOut.push_back({displayName(name), group.reason, name.name, name.version});
    }
  }
  // The files the kept references need; an unversioned one may be in any.
  data.neededFiles.assign(files.begin(), files.end());
  data.versionedFiles = data.neededFiles.size();
  if (unversionedExternal) {
    for (const std::string &name : needed) {
      if (files.count(name) == 0) {
        data.neededFiles.push_back(name);
      }
    }
  }
  return data;
}

} // namespace

// A default version is shown as foo@@V2, another one as foo@V1, the way symbol versions are
// usually written.
std::string displayName(const DataName &name) {
  if (name.version.empty()) {
    return name.name;
  }
  return name.name + (name.defaultVersion ? "@@" : "@") + name.version;
}

std::optional<LibraryData> readDataObjects(const std::string &path, const std::vector<Stub> &stubs,
                                           std::string &why) {
  Reader reader(path, stubs);
  return reader.read(why);
}

} // namespace vek_talvo
