#include "read/data_objects.h"

#include "read/architecture.h"
#include "read/elf_file.h"
#include "plan/output_names.h"

#include <fcntl.h>
#include <gelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace vek_talvo {
namespace {

// Packed relative relocations; older elf.h lacks the name.
constexpr GElf_Word kRelrSection = 19;

struct Section {
  Elf_Scn *scn = nullptr;
  GElf_Shdr header{};
};

struct Symbol {
  std::string name;
  std::string version; // of the definition, or of the need for an undefined one
  std::string file;    // for an undefined one: the library its version need names
  bool defaultVersion = true;
  bool exported = false;
  GElf_Sym elf{};
  int type() const { return GELF_ST_TYPE(elf.st_info); }
  int binding() const { return GELF_ST_BIND(elf.st_info); }
  bool defined() const { return elf.st_shndx != SHN_UNDEF; }
};

struct Relocation {
  GElf_Addr offset = 0;
  unsigned type = 0;
  std::size_t symbol = 0;
  std::int64_t addend = 0;
  bool implicitAddend = false; // packed: the addend is the word in place
};

// An object as the library holds it: every name at one address.
struct Group {
  GElf_Addr start = 0;
  GElf_Xword size = 0;
  std::size_t section = 0;
  DataObject object;
  std::string reason; // non-empty: left out
  std::vector<std::size_t> refersTo; // groups referred to by name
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

const char *stringAt(Elf *elf, GElf_Word table, std::size_t offset) {
  const char *text = elf_strptr(elf, table, offset);
  return text != nullptr ? text : "";
}

// The version definitions, by index. The walk is bounded by the section's
// entry count and size, and moves forward only.
std::map<unsigned, std::pair<std::string, bool>> versionDefinitions(Elf *elf, const Section &verdef) {
  std::map<unsigned, std::pair<std::string, bool>> versions;
  Elf_Data *data = verdef.scn != nullptr ? elf_getdata(verdef.scn, nullptr) : nullptr;
  if (data == nullptr) {
    return versions;
  }
  std::size_t offset = 0;
  for (GElf_Word n = 0; n < verdef.header.sh_info && offset < data->d_size; ++n) {
    GElf_Verdef definition{};
    GElf_Verdaux auxiliary{};
    if (gelf_getverdef(data, static_cast<int>(offset), &definition) == nullptr ||
        offset + definition.vd_aux > data->d_size ||
        gelf_getverdaux(data, static_cast<int>(offset + definition.vd_aux), &auxiliary) == nullptr) {
      break;
    }
    versions[definition.vd_ndx] = {stringAt(elf, verdef.header.sh_link, auxiliary.vda_name),
                                   (definition.vd_flags & VER_FLG_BASE) != 0};
    if (definition.vd_next == 0) {
      break;
    }
    offset += definition.vd_next;
  }
  return versions;
}

// The version needs, by index: the version's name and the library's file.
std::map<unsigned, std::pair<std::string, std::string>> versionNeeds(Elf *elf, const Section &verneed) {
  std::map<unsigned, std::pair<std::string, std::string>> needs;
  Elf_Data *data = verneed.scn != nullptr ? elf_getdata(verneed.scn, nullptr) : nullptr;
  if (data == nullptr) {
    return needs;
  }
  std::size_t offset = 0;
  const std::size_t limit = data->d_size / sizeof(Elf64_Vernaux) + 1;
  std::size_t seen = 0;
  for (GElf_Word n = 0; n < verneed.header.sh_info && offset < data->d_size; ++n) {
    GElf_Verneed need{};
    if (gelf_getverneed(data, static_cast<int>(offset), &need) == nullptr) {
      break;
    }
    const std::string file = stringAt(elf, verneed.header.sh_link, need.vn_file);
    std::size_t at = offset + need.vn_aux;
    for (unsigned k = 0; k < need.vn_cnt && at < data->d_size && ++seen <= limit; ++k) {
      GElf_Vernaux auxiliary{};
      if (gelf_getvernaux(data, static_cast<int>(at), &auxiliary) == nullptr) {
        break;
      }
      needs[auxiliary.vna_other] = {stringAt(elf, verneed.header.sh_link, auxiliary.vna_name), file};
      if (auxiliary.vna_next == 0) {
        break;
      }
      at += auxiliary.vna_next;
    }
    if (need.vn_next == 0) {
      break;
    }
    offset += need.vn_next;
  }
  return needs;
}

class Reader {
public:
  Reader(const std::string &path, const std::vector<Stub> &stubs) : path(path), stubs(stubs) {}
  std::optional<LibraryData> read(std::string &why);

private:
  bool open(std::string &why);
  void readSymbols();
  void readRelocations();
  bool word(GElf_Addr address, std::uint64_t &value) const;
  const Section *sectionAt(GElf_Addr address) const;
  bool inRelro(GElf_Addr start, GElf_Xword size) const;
  void makeGroups(LibraryData &data);
  void fill(Group &group);
  bool reference(Group &group, const Relocation &relocation, DataReference &out);
  std::optional<std::size_t> stubFor(const std::string &name, const std::string &version) const;
  std::optional<std::size_t> groupAt(GElf_Addr address) const;
  void leaveOutReferrers();

  const std::string &path;
  const std::vector<Stub> &stubs;
  ElfFile file;
  std::vector<Section> sections;
  std::size_t dynsym = 0;
  std::vector<Symbol> symbols;
  std::vector<Relocation> relocations; // by offset
  std::multimap<GElf_Addr, const Symbol *> functionsAt; // exported ones
  std::map<std::pair<std::string, std::string>, std::size_t> stubIndex; // by name and version
  std::vector<std::pair<GElf_Addr, GElf_Addr>> relro;
  std::vector<std::string> needed; // DT_NEEDED
  std::vector<Group> groups;       // by address
  unsigned machine = EM_X86_64;    // e_machine
  std::set<std::string> files;     // of the kept external references
  bool unversionedExternal = false;
};

bool Reader::open(std::string &why) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    why = "cannot be read: libelf is out of date";
    return false;
  }
  // Without blocking, and only a regular file: the path was read once
  // already, and may have been replaced since.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status {};
  if (file.fd < 0 || fstat(file.fd, &status) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    why = "is not a regular file";
    return false;
  }
  file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
  GElf_Ehdr header{};
  if (file.elf == nullptr || gelf_getehdr(file.elf, &header) == nullptr) {
    why = "cannot be read: " + std::string(elf_errmsg(-1) != nullptr ? elf_errmsg(-1) : "libelf");
    return false;
  }
  machine = header.e_machine;
  std::size_t count = 0;
  if (elf_getshdrnum(file.elf, &count) != 0) {
    why = "is damaged: its section count cannot be read";
    return false;
  }
  sections.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    sections[i].scn = elf_getscn(file.elf, i);
    if (sections[i].scn == nullptr || gelf_getshdr(sections[i].scn, &sections[i].header) == nullptr) {
      why = "is damaged: a section header cannot be read";
      return false;
    }
    if (sections[i].header.sh_type == SHT_DYNSYM) {
      dynsym = i;
    }
  }
  std::size_t segments = 0;
  if (elf_getphdrnum(file.elf, &segments) == 0) {
    for (std::size_t i = 0; i < segments; ++i) {
      GElf_Phdr segment{};
      if (gelf_getphdr(file.elf, static_cast<int>(i), &segment) != nullptr &&
          segment.p_type == PT_GNU_RELRO) {
        relro.emplace_back(segment.p_vaddr, segment.p_vaddr + segment.p_memsz);
      }
    }
  }
  if (dynsym == 0) {
    why = "has no dynamic symbols";
    return false;
  }
  return true;
}

void Reader::readSymbols() {
  Section versym;
  Section verdef;
  Section verneed;
  for (const Section &section : sections) {
    switch (section.header.sh_type) {
    case SHT_GNU_versym:
      versym = section;
      break;
    case SHT_GNU_verdef:
      verdef = section;
      break;
    case SHT_GNU_verneed:
      verneed = section;
      break;
    case SHT_DYNAMIC:
      if (Elf_Data *data = elf_getdata(section.scn, nullptr);
          data != nullptr && section.header.sh_entsize != 0) {
        const std::size_t count = section.header.sh_size / section.header.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
          GElf_Dyn entry{};
          if (gelf_getdyn(data, static_cast<int>(i), &entry) == nullptr || entry.d_tag == DT_NULL) {
            break;
          }
          if (entry.d_tag == DT_NEEDED) {
            needed.emplace_back(stringAt(file.elf, section.header.sh_link, entry.d_un.d_val));
          }
        }
      }
      break;
    default:
      break;
    }
  }
  const auto definitions = versionDefinitions(file.elf, verdef);
  const auto needs = versionNeeds(file.elf, verneed);
  const Section &table = sections[dynsym];
  Elf_Data *data = elf_getdata(table.scn, nullptr);
  Elf_Data *versions = versym.scn != nullptr ? elf_getdata(versym.scn, nullptr) : nullptr;
  if (data == nullptr || table.header.sh_entsize == 0) {
    return;
  }
  const std::size_t count = table.header.sh_size / table.header.sh_entsize;
  symbols.resize(count);
  for (std::size_t i = 1; i < count; ++i) {
    Symbol &symbol = symbols[i];
    if (gelf_getsym(data, static_cast<int>(i), &symbol.elf) == nullptr) {
      continue;
    }
    symbol.name = stringAt(file.elf, table.header.sh_link, symbol.elf.st_name);
    GElf_Versym value = 1;
    if (versions != nullptr && gelf_getversym(versions, static_cast<int>(i), &value) == nullptr) {
      value = 1;
    }
    const unsigned index = value & 0x7fff;
    symbol.defaultVersion = (value & 0x8000) == 0;
    if (symbol.defined()) {
      if (auto found = definitions.find(index); found != definitions.end() && !found->second.second) {
        symbol.version = found->second.first;
      }
    } else if (auto found = needs.find(index); found != needs.end()) {
      symbol.version = found->second.first;
      symbol.file = found->second.second;
    }
    const int visibility = GELF_ST_VISIBILITY(symbol.elf.st_other);
    const int binding = symbol.binding();
    symbol.exported = symbol.defined() && index != VER_NDX_LOCAL &&
                      (binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE) &&
                      (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
    // The linker marks each version the library defines with an absolute
    // symbol of the version's name.
    if (symbol.elf.st_shndx == SHN_ABS) {
      for (const auto &[number, version] : definitions) {
        if (version.first == symbol.name) {
          symbol.exported = false;
        }
      }
    }
  }
}

void Reader::readRelocations() {
  for (const Section &section : sections) {
    const GElf_Shdr &header = section.header;
    if ((header.sh_flags & SHF_ALLOC) == 0) {
      continue;
    }
    Elf_Data *data = nullptr;
    if (header.sh_type == SHT_RELA && header.sh_entsize == sizeof(Elf64_Rela) &&
        (data = elf_getdata(section.scn, nullptr)) != nullptr) {
      const std::size_t count = data->d_size / sizeof(Elf64_Rela);
      for (std::size_t i = 0; i < count; ++i) {
        GElf_Rela entry{};
        if (gelf_getrela(data, static_cast<int>(i), &entry) != nullptr) {
          relocations.push_back({entry.r_offset,
                                 dataRelocationKind(machine, static_cast<unsigned>(GELF_R_TYPE(entry.r_info))),
                                 GELF_R_SYM(entry.r_info), entry.r_addend, false});
        }
      }
    } else if (header.sh_type == kRelrSection && (data = elf_rawdata(section.scn, nullptr)) != nullptr) {
      // An address, then bitmaps of the 63 words after it, each marked by
      // its lowest bit.
      GElf_Addr base = 0;
      for (std::size_t at = 0; at + 8 <= data->d_size; at += 8) {
        std::uint64_t entry = 0;
        std::memcpy(&entry, static_cast<const char *>(data->d_buf) + at, 8);
        if ((entry & 1) == 0) {
          relocations.push_back({entry, R_X86_64_RELATIVE, 0, 0, true});
          base = entry + 8;
          continue;
        }
        for (unsigned bit = 1; bit < 64; ++bit) {
          if ((entry >> bit) & 1) {
            relocations.push_back({base + (bit - 1) * 8, R_X86_64_RELATIVE, 0, 0, true});
          }
        }
        base += 63 * 8;
      }
    }
  }
  std::sort(relocations.begin(), relocations.end(),
            [](const Relocation &a, const Relocation &b) { return a.offset < b.offset; });
}

const Section *Reader::sectionAt(GElf_Addr address) const {
  for (const Section &section : sections) {
    const GElf_Shdr &header = section.header;
    if ((header.sh_flags & SHF_ALLOC) != 0 && header.sh_type != SHT_NOBITS &&
        address >= header.sh_addr && address - header.sh_addr < header.sh_size) {
      return &section;
    }
  }
  return nullptr;
}

// The word the file holds at a run-time address.
bool Reader::word(GElf_Addr address, std::uint64_t &value) const {
  const Section *section = sectionAt(address);
  Elf_Data *data = section != nullptr ? elf_rawdata(section->scn, nullptr) : nullptr;
  const GElf_Addr at = section != nullptr ? address - section->header.sh_addr : 0;
  if (data == nullptr || at > data->d_size || data->d_size - at < 8) {
    return false;
  }
  std::memcpy(&value, static_cast<const char *>(data->d_buf) + at, 8);
  return true;
}

bool Reader::inRelro(GElf_Addr start, GElf_Xword size) const {
  return std::any_of(relro.begin(), relro.end(), [&](const auto &range) {
    return start >= range.first && start + size <= range.second;
  });
}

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
  for (const Symbol &symbol : symbols) {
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
      data.leftOut.push_back({displayName(name), "thread-local"});
      continue;
    }
    if (symbol.elf.st_shndx == SHN_ABS || symbol.elf.st_shndx >= sections.size()) {
      data.leftOut.push_back({displayName(name), "an absolute symbol, not an object in a section"});
      continue;
    }
    Group &group = byAddress[{symbol.elf.st_value, symbol.elf.st_shndx}];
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

bool Reader::reference(Group &group, const Relocation &relocation, DataReference &out) {
  out.offset = relocation.offset - group.start;
  if (relocation.type == R_X86_64_RELATIVE) {
    std::uint64_t target = static_cast<std::uint64_t>(relocation.addend);
    if (relocation.implicitAddend && !word(relocation.offset, target)) {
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
    group.reason = "points into the library's private parts (at " + hex(target) + ")";
    return false;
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
  const Symbol &symbol = symbols[relocation.symbol];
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
  const Section &section = sections[group.section];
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

  const auto first = std::lower_bound(relocations.begin(), relocations.end(), group.start,
                                      [](const Relocation &r, GElf_Addr a) { return r.offset < a; });
  for (auto it = first; it != relocations.end() && it->offset < group.start + group.size; ++it) {
    if (it->type == R_X86_64_NONE) {
      continue;
    }
    if (it->offset + 8 > group.start + group.size) {
      group.reason = "a relocated word runs past its end";
      return;
    }
    DataReference reference;
    if (!this->reference(group, *it, reference)) {
      return;
    }
    object.references.push_back(reference);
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
                     : inRelro(group.start, group.size)             ? DataObject::Placement::RelroData
                     : (header.sh_flags & SHF_WRITE) == 0           ? DataObject::Placement::RelroData
                                                                    : DataObject::Placement::Data;
  Elf_Data *data = elf_rawdata(section.scn, nullptr);
  const GElf_Addr at = group.start - header.sh_addr;
  if (data == nullptr || data->d_buf == nullptr || at > data->d_size || data->d_size - at < object.size) {
    group.reason = "its bytes cannot be read";
    return;
  }
  const auto *bytes = static_cast<const unsigned char *>(data->d_buf) + at;
  object.bytes.assign(bytes, bytes + object.size);
}

// An object that refers by name to one left out would bind to nothing.
void Reader::leaveOutReferrers() {
  for (bool changed = true; changed;) {
    changed = false;
    for (Group &group : groups) {
      if (!group.reason.empty()) {
        continue;
      }
      for (const std::size_t to : group.refersTo) {
        if (!groups[to].reason.empty()) {
          group.reason = "refers to " + noted(displayName(groups[to].object.names.front())) +
                         ", which is left out";
          changed = true;
          break;
        }
      }
    }
  }
}

std::optional<LibraryData> Reader::read(std::string &why) {
  if (!open(why)) {
    return std::nullopt;
  }
  readSymbols();
  for (std::size_t i = 0; i < stubs.size(); ++i) {
    stubIndex.emplace(std::make_pair(stubs[i].name, stubs[i].version), i);
  }
  for (const Symbol &symbol : symbols) {
    if (symbol.exported && symbol.type() == STT_FUNC) {
      functionsAt.emplace(symbol.elf.st_value, &symbol);
    }
  }
  readRelocations();
  LibraryData data;
  makeGroups(data);
  for (Group &group : groups) {
    if (group.reason.empty()) {
      fill(group);
    }
  }
  leaveOutReferrers();
  for (Group &group : groups) {
    if (group.reason.empty()) {
      data.served.push_back(std::move(group.object));
      continue;
    }
    for (const DataName &name : group.object.names) {
      data.leftOut.push_back({displayName(name), group.reason});
    }
  }
  // The files the kept references need; an unversioned one may be in any.
  data.neededFiles.assign(files.begin(), files.end());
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
