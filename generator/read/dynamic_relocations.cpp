#include "read/dynamic_relocations.h"

#include "read/architecture.h"

#include <algorithm>
#include <cstring>

namespace vek_talvo {
namespace {

// Packed relative relocations; older elf.h lacks the name.
constexpr GElf_Word kRelrSection = 19;

} // namespace

std::vector<DynamicRelocation> readDynamicRelocations(const ElfImage &image) {
  std::vector<DynamicRelocation> relocations;
  const unsigned machine = image.machine();
  for (const ElfSection &section : image.sections()) {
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
        const std::uint64_t entry = image.rawWord(static_cast<const char *>(data->d_buf) + at);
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
            [](const DynamicRelocation &a, const DynamicRelocation &b) { return a.offset < b.offset; });
  return relocations;
}

} // namespace vek_talvo
