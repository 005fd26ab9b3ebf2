// A library's dynamic relocations, RELA and packed RELR alike, each with
// its type in x86-64's terms (dataRelocationKind), sorted by offset.
#pragma once

#include "read/elf_image.h"

#include <cstdint>
#include <vector>

namespace vek_talvo {

struct DynamicRelocation {
  GElf_Addr offset = 0;
  unsigned type = 0;
  std::size_t symbol = 0;
  std::int64_t addend = 0;
  bool implicitAddend = false; // packed: the addend is the word in place
};

std::vector<DynamicRelocation> readDynamicRelocations(const ElfImage &image);

} // namespace vek_talvo
