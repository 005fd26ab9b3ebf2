// A library's dynamic symbols with the versions they define or need, and
// the libraries it needs (DT_NEEDED).
#pragma once

#include "read/elf_image.h"

#include <string>
#include <vector>

namespace vek_talvo {

struct DynamicSymbol {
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

struct DynamicSymbols {
  std::vector<DynamicSymbol> symbols; // by index in .dynsym; 0 is the null symbol
  std::vector<std::string> needed;    // DT_NEEDED, in order
};

DynamicSymbols readDynamicSymbols(const ElfImage &image);

} // namespace vek_talvo
