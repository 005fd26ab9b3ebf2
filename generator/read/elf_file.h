// An ELF file open for reading with libelf, closed with its descriptor when
// it goes, and what every reader of a library's symbols leaves aside.
#pragma once

#include <libelf.h>
#include <unistd.h>

#include <string>

namespace vek_talvo {

class ElfFile {
public:
  ElfFile() = default;
  ElfFile(const ElfFile &) = delete;
  ElfFile &operator=(const ElfFile &) = delete;
  ~ElfFile() {
    if (elf != nullptr) {
      elf_end(elf);
    }
    if (fd >= 0) {
      close(fd);
    }
  }
  int fd = -1;
  Elf *elf = nullptr;
};

// Names the static linker defines in every shared object: not the library's.
inline bool linkerDefined(const std::string &name) {
  return name == "_init" || name == "_fini" || name == "_edata" || name == "_end" ||
         name == "__bss_start" || name == "_etext";
}

} // namespace vek_talvo
