#include "read/dynamic_symbols.h"

#include <map>
#include <utility>

namespace vek_talvo {
namespace {

// The version definitions, by index. The walk is bounded by the section's
// entry count and size, and moves forward only.
std::map<unsigned, std::pair<std::string, bool>> versionDefinitions(Elf *elf, const ElfSection &verdef) {
  // The bool is true for the base definition, which names the library itself rather than a
  // version.
  std::map<unsigned, std::pair<std::string, bool>> versions;
  Elf_Data *data = verdef.scn != nullptr ? elf_getdata(verdef.scn, nullptr) : nullptr;
  if (data == nullptr) {
    return versions;
  }
  std::size_t offset = 0;
  for (GElf_Word n = 0; n < verdef.header.sh_info && offset < data->d_size; ++n) {
    GElf_Verdef definition{};
    GElf_Verdaux auxiliary{};
    // A damaged entry ends the walk, and the versions gathered so far are kept.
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
std::map<unsigned, std::pair<std::string, std::string>> versionNeeds(Elf *elf, const ElfSection &verneed) {
  std::map<unsigned, std::pair<std::string, std::string>> needs;
  Elf_Data *data = verneed.scn != nullptr ? elf_getdata(verneed.scn, nullptr) : nullptr;
  if (data == nullptr) {
    return needs;
  }
  std::size_t offset = 0;
  // A budget for all auxiliary entries together, so that chains which overlap or share entries
  // cannot multiply the work. An entry takes 16 bytes, so a 64-byte section allows 64 / 16 + 1 =
  // 5.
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
      // The key is the index that the symbol version table uses for undefined symbols.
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

} // namespace

DynamicSymbols readDynamicSymbols(const ElfImage &image) {
  DynamicSymbols out;
  std::vector<DynamicSymbol> &symbols = out.symbols;
  Elf *elf = image.elf();
  ElfSection versym;
  ElfSection verdef;
  ElfSection verneed;
  for (const ElfSection &section : image.sections()) {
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
    default:
      break;
    }
  }
  for (const GElf_Dyn &entry : image.dynamic().entries) {
    if (entry.d_tag == DT_NEEDED) {
      out.needed.emplace_back(stringAt(elf, image.dynamic().strings, entry.d_un.d_val));
    }
  }
  const auto definitions = versionDefinitions(elf, verdef);
  const auto needs = versionNeeds(elf, verneed);
  const ElfSection &table = image.sections()[image.dynsym()];
  Elf_Data *data = elf_getdata(table.scn, nullptr);
  Elf_Data *versions = versym.scn != nullptr ? elf_getdata(versym.scn, nullptr) : nullptr;
  if (data == nullptr || table.header.sh_entsize == 0) {
    return out;
  }
  const std::size_t count = table.header.sh_size / table.header.sh_entsize;
  symbols.resize(count);
  for (std::size_t i = 1; i < count; ++i) {
    DynamicSymbol &symbol = symbols[i];
    if (gelf_getsym(data, static_cast<int>(i), &symbol.elf) == nullptr) {
      continue;
    }
    symbol.name = stringAt(elf, table.header.sh_link, symbol.elf.st_name);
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
  return out;
}

} // namespace vek_talvo
