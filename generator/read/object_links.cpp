#include "read/object_links.h"

#include "read/dynamic_relocations.h"
#include "read/dynamic_symbols.h"
#include "read/elf_file.h"
#include "read/elf_image.h"

#include <gelf.h>

#include <climits>
#include <cstring>
#include <vector>

namespace vek_talvo {
namespace {

// Whether `address` is in the section named .init: the start files' _init,
// which every compiled object's DT_INIT names, is all .init holds but for
// the linker's call stubs, which ppc64el's puts before it; a function named
// by -init is in .text.
bool inInit(const ElfImage &image, GElf_Addr address) {
  std::size_t names = 0;
  if (elf_getshdrstrndx(image.elf(), &names) != 0) {
    return false;
  }
  for (const ElfSection &section : image.sections()) {
    const char *name = elf_strptr(image.elf(), names, section.header.sh_name);
    if (name != nullptr && std::strcmp(name, ".init") == 0 && section.header.sh_type == SHT_PROGBITS &&
        address >= section.header.sh_addr && address - section.header.sh_addr < section.header.sh_size) {
      return true;
    }
  }
  return false;
}

void readDynamicEntries(const ElfImage &image, ObjectLinks &links) {
  const DynamicSection &dynamic = image.dynamic();
  for (const GElf_Dyn &entry : dynamic.entries) {
    const auto text = [&] { return std::string(stringAt(image.elf(), dynamic.strings, entry.d_un.d_val)); };
    switch (entry.d_tag) {
    case DT_SONAME:
      links.soname = text();
      break;
    case DT_RPATH:
      links.rpath = text();
      break;
    case DT_RUNPATH:
      links.runpath = text();
      break;
    case DT_FILTER:
    case DT_AUXILIARY:
      links.filter = true;
      break;
    case DT_FLAGS:
      links.staticTls = links.staticTls || (entry.d_un.d_val & DF_STATIC_TLS) != 0;
      break;
    case DT_INIT:
      links.constructors = links.constructors || !inInit(image, entry.d_un.d_ptr);
      break;
    case DT_INIT_ARRAYSZ:
      links.constructors = links.constructors || entry.d_un.d_val > 8;
      break;
    case DT_FLAGS_1:
      links.noDefaultLibraries = (entry.d_un.d_val & DF_1_NODEFLIB) != 0;
      links.noOpen = (entry.d_un.d_val & DF_1_NOOPEN) != 0;
      break;
    default:
      break;
    }
  }
}

void readInterpreter(const ElfImage &image, ObjectLinks &links) {
  std::size_t segments = 0;
  if (elf_getphdrnum(image.elf(), &segments) != 0) {
    return;
  }
  for (std::size_t i = 0; i < segments; ++i) {
    GElf_Phdr segment{};
    if (gelf_getphdr(image.elf(), static_cast<int>(i), &segment) == nullptr || segment.p_type != PT_INTERP) {
      continue;
    }
    // No longer than the kernel takes one.
    std::vector<unsigned char> bytes;
    if (segment.p_filesz > PATH_MAX || !image.fileBytes(segment.p_offset, segment.p_filesz, bytes)) {
      return;
    }
    const std::string text(bytes.begin(), bytes.end());
    links.interpreter = text.substr(0, text.find('\0'));
    return;
  }
}

} // namespace

std::optional<ObjectLinks> readObjectLinks(const std::string &path, std::string &why) {
  ElfImage image;
  if (!image.open(path, why)) {
    return std::nullopt;
  }
  ObjectLinks links;
  GElf_Ehdr header{};
  if (gelf_getehdr(image.elf(), &header) == nullptr) {
    why = "cannot be read: its ELF header is damaged";
    return std::nullopt;
  }
  links.machine = image.machine();
  links.elf64 = gelf_getclass(image.elf()) == ELFCLASS64;
  readDynamicEntries(image, links);
  readInterpreter(image, links);
  links.executable = header.e_type == ET_EXEC || (header.e_type == ET_DYN && !links.interpreter.empty());

  DynamicSymbols dynamic = readDynamicSymbols(image);
  links.needed = std::move(dynamic.needed);
  const unsigned copyType = links.machine == EM_AARCH64 ? R_AARCH64_COPY
                            : links.machine == EM_PPC64 ? R_PPC64_COPY
                            : links.machine == EM_S390  ? R_390_COPY
                            : links.machine == EM_RISCV ? R_RISCV_COPY
                                                        : R_X86_64_COPY;
  std::vector<bool> named(dynamic.symbols.size(), false);
  std::vector<bool> addressed(dynamic.symbols.size(), false);
  for (const DynamicRelocation &relocation : readDynamicRelocations(image)) {
    if (relocation.symbol == 0 || relocation.symbol >= dynamic.symbols.size()) {
      continue;
    }
    named[relocation.symbol] = true;
    // In x86-64's terms on every port.
    addressed[relocation.symbol] = addressed[relocation.symbol] || relocation.type == R_X86_64_GLOB_DAT ||
                                   relocation.type == R_X86_64_64;
    if (relocation.type == copyType) {
      links.copies.push_back(dynamic.symbols[relocation.symbol].name);
    }
  }
  for (std::size_t index = 0; index < dynamic.symbols.size(); ++index) {
    const DynamicSymbol &symbol = dynamic.symbols[index];
    if (symbol.name.empty() || linkerDefined(symbol.name)) {
      continue;
    }
    LinkSymbol link{symbol.name,
                    symbol.version,
                    symbol.file,
                    symbol.defaultVersion,
                    symbol.binding() == STB_WEAK,
                    symbol.binding() == STB_GNU_UNIQUE,
                    symbol.type() == STT_TLS,
                    symbol.type() == STT_FUNC || symbol.type() == STT_GNU_IFUNC,
                    named[index],
                    GELF_ST_VISIBILITY(symbol.elf.st_other) == STV_PROTECTED,
                    addressed[index] || (!symbol.defined() && symbol.elf.st_value != 0)};
    if (!symbol.defined()) {
      links.references.push_back(std::move(link));
    } else if (symbol.exported && symbol.elf.st_shndx != SHN_ABS) {
      links.definitions.push_back(std::move(link));
    }
  }
  // Held for the whole tree while its shims are chosen: no room to spare.
  links.references.shrink_to_fit();
  links.definitions.shrink_to_fit();
  return links;
}

} // namespace vek_talvo
