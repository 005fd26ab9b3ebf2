#include "read/elf_exports.h"

#include "read/dynamic_section.h"
#include "read/elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>

namespace vek_talvo {
namespace {

// A section with its header and contents. It counts as present once scn is set, which readSection
// does before its checks, so the other fields are usable only if readSection returned true.
struct Section {
  Elf_Scn *scn = nullptr;
  GElf_Shdr header{};
  Elf_Data *data = nullptr;
  bool present() const { return scn != nullptr; }
};

// Passing -1 asks libelf for the most recent error, so this must be called right after the failing
// call.
std::string libelfError() {
  const char *text = elf_errmsg(-1);
  return text != nullptr ? text : "unknown libelf error";
}

// Reads with pread, which leaves the descriptor's file offset alone. A file shorter than the magic
// number gives false.
bool startsLikeElf(int fd) {
  char magic[SELFMAG];
  return pread(fd, magic, SELFMAG, 0) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

// The file's form, before any of its contents is trusted.
bool checkForm(const ElfFile &file, off_t size, GElf_Ehdr &header, std::string &why) {
  switch (elf_kind(file.elf)) {
  case ELF_K_ELF:
    break;
  case ELF_K_AR:
    why = "is a static archive, not a shared object";
    return false;
  default:
    why = startsLikeElf(file.fd) ? "is truncated: its ELF header is cut short" : "is not an ELF file";
    return false;
  }
  if (gelf_getehdr(file.elf, &header) == nullptr) {
    why = "is truncated or damaged: " + libelfError();
    return false;
  }
  if (gelf_getclass(file.elf) != ELFCLASS64) {
    why = "is not a 64-bit object";
    return false;
  }
  if (!architectureOf(header.e_machine)) {
    why = "is an object for " + machineName(header.e_machine) +
          ", which vek-talvo-stubs writes no stubs for (it writes them for x86-64, aarch64, s390x, riscv64 and "
          "ppc64el)";
    return false;
  }
  // 64-bit PowerPC's big-endian libraries follow another ABI (ELFv1, with
  // function descriptors) than ppc64el's ELFv2, which alone has a writer.
  if (header.e_machine == EM_PPC64 && header.e_ident[EI_DATA] != ELFDATA2LSB) {
    why = "is an object for big-endian 64-bit PowerPC, which vek-talvo-stubs writes no stubs for (it writes "
          "them for little-endian ppc64el)";
    return false;
  }
  if (header.e_type == ET_REL) {
    why = "is an object file, not a shared object";
    return false;
  }
  if (header.e_type == ET_EXEC) {
    why = "is an executable, not a shared object";
    return false;
  }
  if (header.e_type != ET_DYN) {
    why = "is not a shared object";
    return false;
  }
  if (header.e_shoff == 0 || header.e_shnum == 0) {
    why = "has no section headers, so its dynamic symbols cannot be read";
    return false;
  }
  const auto tableEnd = header.e_shoff + static_cast<GElf_Off>(header.e_shnum) * header.e_shentsize;
  if (tableEnd > static_cast<GElf_Off>(size)) {
    why = "is truncated: its section headers lie past its end";
    return false;
  }
  return true;
}

bool readSection(Elf_Scn *scn, off_t size, Section &section, std::string &why) {
  section.scn = scn;
  if (gelf_getshdr(scn, &section.header) == nullptr) {
    why = "is damaged: " + libelfError();
    return false;
  }
  // The size is compared first so that the subtraction cannot wrap, and no sum of offset and size
  // is formed that could overflow. NOBITS sections occupy no file space and are exempt.
  if (section.header.sh_type != SHT_NOBITS &&
      (section.header.sh_size > static_cast<GElf_Off>(size) ||
       section.header.sh_offset > static_cast<GElf_Off>(size) - section.header.sh_size)) {
    why = "is truncated: its sections lie past its end";
    return false;
  }
  section.data = elf_getdata(scn, nullptr);
  if (section.data == nullptr) {
    why = "is damaged: " + libelfError();
    return false;
  }
  return true;
}

// The string table is the one the section's sh_link names. A bad offset yields an empty string
// rather than null, so callers can build a std::string from the result.
const char *stringAt(Elf *elf, const Section &section, std::size_t offset) {
  const char *text = elf_strptr(elf, section.header.sh_link, offset);
  return text != nullptr ? text : "";
}

// A version node with the index that symbols refer to it by; base marks the definition that stands
// for the library itself.
struct VersionDefinition {
  unsigned index = 0;
  bool base = false;
  VersionNode node;
};

// Where the next entry of a chain starts: `from` plus `step`, when that
// lies inside the section with room for an entry of `size` bytes. The steps
// are unsigned, at least an entry long, and a zero step ends a chain, so a
// chain only moves forward and ends within the section, whatever its links
// and counts say.
std::optional<int> within(const Elf_Data *data, std::size_t from, std::size_t step, std::size_t size) {
  // With 100 bytes of data, from 20, step 28 and size 20 give 48, as the entry ends at 68. From 60
  // the entry would start at 88 with 12 bytes left, so nothing is returned. INT_MAX caps the limit
  // because libelf takes these offsets as int.
  const std::size_t limit = std::min<std::size_t>(data->d_size, INT_MAX);
  if (step > limit || from > limit - step || size > limit - (from + step)) {
    return std::nullopt;
  }
  return static_cast<int>(from + step);
}

// The version definitions, in the section's order. Returns nothing when
// they lie outside their section.
std::optional<std::vector<VersionDefinition>> readVersionDefinitions(Elf *elf, const Section &verdef) {
  std::vector<VersionDefinition> versions;
  if (!verdef.present()) {
    // A library without version definitions is normal: the result is an empty list, not the empty
    // optional that means damage.
    return versions;
  }
  std::optional<int> offset = within(verdef.data, 0, 0, sizeof(Elf64_Verdef));
  for (unsigned n = 0; n < verdef.header.sh_info; ++n) {
    GElf_Verdef definition{};
    // The offset is tested here rather than where it is computed, so a bad link counts as damage
    // only if the count calls for another entry.
    if (!offset || gelf_getverdef(verdef.data, *offset, &definition) == nullptr) {
      return std::nullopt;
    }
    VersionDefinition version;
    version.index = definition.vd_ndx;
    version.base = (definition.vd_flags & VER_FLG_BASE) != 0;
    version.node.weak = (definition.vd_flags & VER_FLG_WEAK) != 0;
    // The first auxiliary entry names the version, the others its parents.
    std::optional<int> at = within(verdef.data, static_cast<std::size_t>(*offset), definition.vd_aux,
                                   sizeof(Elf64_Verdaux));
    // A chain ends at its count or at a zero link, whichever comes first.
    for (unsigned a = 0; a < definition.vd_cnt; ++a) {
      GElf_Verdaux auxiliary{};
      if (!at || gelf_getverdaux(verdef.data, *at, &auxiliary) == nullptr) {
        return std::nullopt;
      }
      const std::string name = stringAt(elf, verdef, auxiliary.vda_name);
      if (a == 0) {
        version.node.name = name;
      } else {
        version.node.parents.push_back(name);
      }
      if (auxiliary.vda_next == 0) {
        break;
      }
      if (auxiliary.vda_next < sizeof(Elf64_Verdaux)) {
        return std::nullopt; // entries that overlap
      }
      at = within(verdef.data, static_cast<std::size_t>(*at), auxiliary.vda_next, sizeof(Elf64_Verdaux));
    }
    versions.push_back(version);
    if (definition.vd_next == 0) {
      break;
    }
    // A shorter step would land inside the current entry, and overlapping entries could make the
    // walk far longer than the section warrants.
    if (definition.vd_next < sizeof(Elf64_Verdef)) {
      return std::nullopt;
    }
    offset = within(verdef.data, static_cast<std::size_t>(*offset), definition.vd_next,
                    sizeof(Elf64_Verdef));
  }
  return versions;
}

// How many entries of `size` bytes the section holds, or nothing when that
// is more than libelf can index.
std::optional<int> entries(const Section &section, std::size_t size) {
  // Takes the smaller of what the header claims and what the loaded data can hold. The caller must
  // have ruled out a zero sh_entsize, since it is a divisor here.
  const std::size_t count =
      std::min<std::size_t>(section.header.sh_size / section.header.sh_entsize, section.data->d_size / size);
  if (count > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  return static_cast<int>(count);
}

// The GNU build-id in a note section, or empty: a note of that type, named
// "GNU", whose bytes lie within the section and the file, and are few.
std::string buildIdIn(Elf_Scn *scn, off_t fileSize) {
  GElf_Shdr shdr{};
  // The same order of comparison as in readSection, but a bad note section gives an empty build-id
  // instead of refusing the file.
  if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_offset > static_cast<std::uint64_t>(fileSize) ||
      shdr.sh_size > static_cast<std::uint64_t>(fileSize) - shdr.sh_offset) {
    return {};
  }
  Elf_Data *data = elf_getdata(scn, nullptr);
  if (data == nullptr || data->d_buf == nullptr) {
    return {};
  }
  GElf_Nhdr note{};
  std::size_t nameAt = 0;
  std::size_t descAt = 0;
  // gelf_getnote returns the offset of the following note, or 0 when there is none or it is
  // malformed, which ends the loop.
  for (std::size_t at = 0, next = 0; at < data->d_size && (next = gelf_getnote(data, at, &note, &nameAt, &descAt)) > 0;
       at = next) {
    const auto *bytes = static_cast<const char *>(data->d_buf);
    // The name size of 4 counts the terminating NUL, which memcmp checks as well.
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(bytes + nameAt, "GNU", 4) == 0 &&
        note.n_descsz > 0 && note.n_descsz <= 64 && descAt + note.n_descsz <= data->d_size) {
      // These are the raw bytes, which may include NULs, so the length is passed explicitly.
      return std::string(bytes + descAt, note.n_descsz);
    }
  }
  return {};
}

// Types outside these cases, such as section and file symbols, give nothing, and readExports skips
// them.
std::optional<SymbolKind> kindOf(const GElf_Sym &symbol) {
  switch (GELF_ST_TYPE(symbol.st_info)) {
  case STT_FUNC:
  case STT_GNU_IFUNC:
    return SymbolKind::Function;
  case STT_OBJECT:
  case STT_COMMON:
    return SymbolKind::Data;
  case STT_TLS:
    return SymbolKind::Tls;
  case STT_NOTYPE:
    return SymbolKind::Untyped;
  default:
    return std::nullopt;
  }
}

// Protected symbols count because other modules can bind to them; hidden and internal ones cannot
// be reached from outside. Version indexes are not considered here, so readExports applies that
// test afterwards.
bool exported(const GElf_Sym &symbol) {
  const int binding = GELF_ST_BIND(symbol.st_info);
  const int visibility = GELF_ST_VISIBILITY(symbol.st_other);
  return symbol.st_shndx != SHN_UNDEF &&
         (binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE) &&
         (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
}

} // namespace

// Goes by the prefixes of the Itanium C++ mangling: _ZTV3Foo is described as a vtable, for
// instance. rfind with position 0 matches only at the start of the name.
std::string describeData(const std::string &name) {
  if (name.rfind("_ZTV", 0) == 0) {
    return "data object, C++ vtable";
  }
  if (name.rfind("_ZTI", 0) == 0 || name.rfind("_ZTS", 0) == 0) {
    return "data object, C++ typeinfo";
  }
  if (name.rfind("_ZTT", 0) == 0) {
    return "data object, C++ VTT";
  }
  return "data object";
}

std::optional<LibraryExports> readExports(const std::string &path, std::string &why) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    why = "cannot be read: libelf is out of date";
    return std::nullopt;
  }
  ElfFile file;
  // Without blocking, so that a FIFO is refused rather than waited on.
  file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat status {};
  if (fstat(file.fd, &status) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) {
    why = "is a directory";
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    why = "is not a regular file";
    return std::nullopt;
  }
  file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
  if (file.elf == nullptr) {
    why = "cannot be read: " + libelfError();
    return std::nullopt;
  }
  GElf_Ehdr header{};
  if (!checkForm(file, status.st_size, header, why)) {
    return std::nullopt;
  }

  Section dynsym;
  Section versym;
  Section verdef;
  std::string buildId;
  for (Elf_Scn *scn = elf_nextscn(file.elf, nullptr); scn != nullptr;
       scn = elf_nextscn(file.elf, scn)) {
    GElf_Shdr shdr{};
    if (gelf_getshdr(scn, &shdr) == nullptr) {
      why = "is damaged: " + libelfError();
      return std::nullopt;
    }
    if (shdr.sh_type == SHT_NOTE && buildId.empty()) {
      buildId = buildIdIn(scn, status.st_size);
    }
    Section *wanted = shdr.sh_type == SHT_DYNSYM     ? &dynsym
                      : shdr.sh_type == SHT_GNU_versym ? &versym
                      : shdr.sh_type == SHT_GNU_verdef ? &verdef
                                                       : nullptr;
    if (wanted != nullptr && !readSection(scn, status.st_size, *wanted, why)) {
      return std::nullopt;
    }
  }
  if (!dynsym.present() || dynsym.header.sh_entsize == 0) {
    why = "has no dynamic symbols";
    return std::nullopt;
  }

  LibraryExports exports;
  exports.architecture = *architectureOf(header.e_machine);
  exports.buildId = buildId;
  const std::optional<DynamicSection> dynamic = readDynamicSection(file.elf, why);
  if (!dynamic) {
    return std::nullopt;
  }
  for (const GElf_Dyn &entry : dynamic->entries) {
    if (entry.d_tag == DT_SONAME) {
      const char *text = elf_strptr(file.elf, dynamic->strings, entry.d_un.d_val);
      exports.soname = text != nullptr ? text : "";
    }
    if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_PIE) != 0) {
      why = "is a position-independent executable, not a shared object";
      return std::nullopt;
    }
  }

  const auto definitions = readVersionDefinitions(file.elf, verdef);
  if (!definitions) {
    why = "is damaged: its version definitions lie outside their section";
    return std::nullopt;
  }
  std::map<unsigned, const VersionDefinition *> versions;
  std::set<std::string> versionNames;
  for (const VersionDefinition &version : *definitions) {
    versions.emplace(version.index, &version);
    versionNames.insert(version.node.name);
    if (!version.base) {
      exports.versionNodes.push_back(version.node);
    }
  }

  const std::optional<int> count = entries(dynsym, sizeof(Elf64_Sym));
  if (!count) {
    why = "is damaged: its dynamic symbol table is larger than it can be";
    return std::nullopt;
  }
  for (int i = 1; i < *count; ++i) {
    GElf_Sym symbol{};
    if (gelf_getsym(dynsym.data, i, &symbol) == nullptr) {
      why = "is damaged: " + libelfError();
      return std::nullopt;
    }
    const std::optional<SymbolKind> kind = kindOf(symbol);
    const std::string name = stringAt(file.elf, dynsym, symbol.st_name);
    // The linker marks each version the library defines with an absolute
    // symbol of the version's name.
    const bool versionMark = symbol.st_shndx == SHN_ABS && versionNames.count(name) != 0;
    if (!exported(symbol) || !kind || name.empty() || linkerDefined(name) || versionMark) {
      continue;
    }
    ExportedSymbol entry{name, {}, true, *kind,
                         (header.e_machine == EM_AARCH64 && (symbol.st_other & STO_AARCH64_VARIANT_PCS) != 0) ||
                             (header.e_machine == EM_RISCV && (symbol.st_other & STO_RISCV_VARIANT_CC) != 0),
                         GELF_ST_TYPE(symbol.st_info) == STT_FUNC ? symbol.st_value : 0};
    if (versym.present()) {
      GElf_Versym value = 0;
      if (gelf_getversym(versym.data, i, &value) == nullptr) {
        why = "is damaged: " + libelfError();
        return std::nullopt;
      }
      const unsigned index = value & 0x7fff;
      if (index == VER_NDX_LOCAL) {
        continue;
      }
      entry.defaultVersion = (value & 0x8000) == 0;
      if (auto found = versions.find(index); found != versions.end() && !found->second->base) {
        entry.version = found->second->node.name;
      }
    }
    exports.symbols.push_back(entry);
  }
  return exports;
}

} // namespace vek_talvo

namespace vek_talvo {

// True when the file reads as a shared object, has exactly this soname and holds the marker
// section. Any failure gives false, with the reason dropped.
bool isShim(const std::string &path, const std::string &soname) {
  std::string ignored;
  // Besides comparing the soname, this initialises libelf, which the elf_begin below depends on.
  const std::optional<LibraryExports> exports = readExports(path, ignored);
  if (!exports || exports->soname != soname) {
    return false;
  }
  ElfFile file;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a link to a
  // shim gives false even though readExports followed it.
  file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  file.elf = file.fd >= 0 ? elf_begin(file.fd, ELF_C_READ, nullptr) : nullptr;
  std::size_t names = 0;
  // Section names are offsets into the string table whose index this call fetches.
  if (file.elf == nullptr || elf_getshdrstrndx(file.elf, &names) != 0) {
    return false;
  }
  for (Elf_Scn *scn = elf_nextscn(file.elf, nullptr); scn != nullptr; scn = elf_nextscn(file.elf, scn)) {
    GElf_Shdr shdr{};
    const char *name = gelf_getshdr(scn, &shdr) != nullptr ? elf_strptr(file.elf, names, shdr.sh_name) : nullptr;
    if (name != nullptr && std::strcmp(name, "vek_talvo_stub_sets") == 0) {
      return true;
    }
  }
  return false;
}

} // namespace vek_talvo
