// The one dynamic section every reader of an object takes: the one the
// dynamic linker reads, where the PT_DYNAMIC segment lies. A section table
// that says otherwise (a second SHT_DYNAMIC section, or one elsewhere)
// would have the generator read names the dynamic linker never sees.
#pragma once

#include <gelf.h>

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

struct DynamicSection {
  std::vector<GElf_Dyn> entries; // up to DT_NULL; none when the object has no dynamic section
  GElf_Word strings = 0;         // the section index of its string table
};

// Reads it; nothing, with the reason in words that follow the file's name,
// when the section table and the program headers disagree.
std::optional<DynamicSection> readDynamicSection(Elf *elf, std::string &why);

} // namespace vek_talvo
