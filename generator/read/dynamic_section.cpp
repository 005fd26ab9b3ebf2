#include "read/dynamic_section.h"

#include <climits>

namespace vek_talvo {

std::optional<DynamicSection> readDynamicSection(Elf *elf, std::string &why) {
  std::size_t segments = 0;
  if (elf_getphdrnum(elf, &segments) != 0) {
    why = "is damaged: its program headers cannot be read";
    return std::nullopt;
  }
  std::optional<GElf_Phdr> segment;
  for (std::size_t i = 0; i < segments; ++i) {
    GElf_Phdr header{};
    if (gelf_getphdr(elf, static_cast<int>(i), &header) == nullptr) {
      why = "is damaged: its program headers cannot be read";
      return std::nullopt;
    }
    if (header.p_type != PT_DYNAMIC) {
      continue;
    }
    if (segment) {
      why = "is damaged: it has more than one PT_DYNAMIC segment";
      return std::nullopt;
    }
    segment = header;
  }

  Elf_Scn *found = nullptr;
  GElf_Shdr section{};
  for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header{};
    if (gelf_getshdr(scn, &header) == nullptr) {
      why = "is damaged: a section header cannot be read";
      return std::nullopt;
    }
    if (header.sh_type != SHT_DYNAMIC) {
      continue;
    }
    if (found != nullptr) {
      why = "is damaged: it has more than one dynamic section (SHT_DYNAMIC), where the dynamic linker reads one";
      return std::nullopt;
    }
    found = scn;
    section = header;
  }

  DynamicSection out;
  if (found == nullptr && !segment) {
    return out;
  }
  std::size_t sections = 0;
  if (found == nullptr && elf_getshdrnum(elf, &sections) == 0 && sections == 0) {
    why = "has no section headers, so its dynamic section cannot be read";
    return std::nullopt;
  }
  if (found == nullptr) {
    why = "is damaged: no section of its section table holds its PT_DYNAMIC segment";
    return std::nullopt;
  }
  if (!segment) {
    why = "is damaged: it has a dynamic section (SHT_DYNAMIC) but no PT_DYNAMIC segment";
    return std::nullopt;
  }
  if (section.sh_offset != segment->p_offset || section.sh_addr != segment->p_vaddr ||
      section.sh_size != segment->p_filesz) {
    why = "is damaged: its dynamic section (SHT_DYNAMIC) is not where its PT_DYNAMIC segment lies";
    return std::nullopt;
  }
  Elf_Data *data = elf_getdata(found, nullptr);
  if (data == nullptr) {
    why = "is damaged: its dynamic section cannot be read";
    return std::nullopt;
  }
  out.strings = section.sh_link;
  std::optional<GElf_Addr> strtab;
  // gelf_getdyn stops at the end of the section's data.
  for (int i = 0; i < INT_MAX; ++i) {
    GElf_Dyn entry{};
    if (gelf_getdyn(data, i, &entry) == nullptr || entry.d_tag == DT_NULL) {
      break;
    }
    if (entry.d_tag == DT_STRTAB) {
      strtab = entry.d_un.d_ptr;
    }
    out.entries.push_back(entry);
  }
  // Its names are read through the section's link; the dynamic linker reads
  // them at DT_STRTAB.
  GElf_Shdr strings{};
  Elf_Scn *linked = elf_getscn(elf, section.sh_link);
  if (strtab && (linked == nullptr || gelf_getshdr(linked, &strings) == nullptr || strings.sh_type != SHT_STRTAB ||
                 strings.sh_addr != *strtab)) {
    why = "is damaged: the string table its dynamic section links to is not the one its DT_STRTAB names";
    return std::nullopt;
  }
  return out;
}

} // namespace vek_talvo
