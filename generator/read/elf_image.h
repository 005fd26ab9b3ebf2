// A library's file as the data objects' reader sees it: its sections, its
// RELRO ranges and the words it holds at run-time addresses.
#pragma once

#include "read/dynamic_section.h"
#include "read/elf_file.h"

#include <gelf.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vek_talvo {

struct ElfSection {
  Elf_Scn *scn = nullptr;
  GElf_Shdr header{};
};

class ElfImage {
public:
  // Opens `path`, a regular file only, and reads its section and program
  // headers, and its dynamic section; false, with the reason, when it
  // cannot.
  bool open(const std::string &path, std::string &why);

  Elf *elf() const { return file.elf; }
  unsigned machine() const { return machine_; } // e_machine
  const std::vector<ElfSection> &sections() const { return sections_; }
  std::size_t dynsym() const { return dynsym_; } // index of SHT_DYNSYM
  const DynamicSection &dynamic() const { return dynamic_; }

  // The allocated section with bytes in the file that holds `address`.
  const ElfSection *sectionAt(GElf_Addr address) const;
  // The index of the allocated section that holds `address`, zero-filled
  // ones too; 0 for none.
  std::size_t sectionIndexAt(GElf_Addr address) const;
  // The build-id the linker noted (NT_GNU_BUILD_ID); empty for none.
  std::vector<unsigned char> buildId() const;
  // The word the file holds at a run-time address.
  bool word(GElf_Addr address, std::uint64_t &value) const;
  // Eight raw bytes of the file's as a word, in the file's byte order (libelf
  // converts headers, symbols and relocations, but not section bytes).
  std::uint64_t rawWord(const void *at) const;
  // `size` bytes of the section from `at` on, read from the file alone: a
  // large section is not held whole for a few objects in it.
  bool bytes(const ElfSection &section, GElf_Off at, std::size_t size, std::vector<unsigned char> &out) const;
  // `size` bytes of the file from `offset` on. (Not elf_rawfile, which
  // loses the section data libelf read before it.)
  bool fileBytes(GElf_Off offset, std::size_t size, std::vector<unsigned char> &out) const;
  // Whether [start, start + size) lies in a PT_GNU_RELRO segment.
  bool inRelro(GElf_Addr start, GElf_Xword size) const;

private:
  ElfFile file;
  std::vector<ElfSection> sections_;
  std::size_t dynsym_ = 0;
  DynamicSection dynamic_;
  std::vector<std::pair<GElf_Addr, GElf_Addr>> relro;
  unsigned machine_ = EM_X86_64;
  bool bigEndian_ = false;
};

// A string of the file's string table, or "" where there is none.
const char *stringAt(Elf *elf, GElf_Word table, std::size_t offset);

} // namespace vek_talvo
