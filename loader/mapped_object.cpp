#include "mapped_object.h"

#include <elf.h>

#include <cstring>

namespace vek_talvo {
namespace {

// Note names and descriptors are padded to four bytes: 5 becomes 8, and 4 stays 4.
constexpr ElfW(Word) aligned4(ElfW(Word) n) noexcept { return (n + 3) & ~ElfW(Word){3}; }

} // namespace

const ElfW(Phdr) *Mapped::segment(ElfW(Word) type) const noexcept {
  for (ElfW(Half) i = 0; i < count; ++i) {
    if (headers[i].p_type == type) {
      return &headers[i];
    }
  }
  return nullptr;
}

bool relocatedAlready(const dl_phdr_info &info) noexcept {
  dl_find_object found{};
  return _dl_find_object(const_cast<ElfW(Phdr) *>(info.dlpi_phdr), &found) == 0 &&
         found.dlfo_link_map != nullptr && found.dlfo_link_map->l_addr == info.dlpi_addr;
}

// dl_iterate_phdr sees only its caller's namespace, and dladdr would search a
// whole symbol table. The program headers are read where the first segment
// maps the start of the file, ELF header included.
Mapped objectHolding(const void *address) noexcept {
  dl_find_object found{};
  if (_dl_find_object(const_cast<void *>(address), &found) != 0 || found.dlfo_link_map == nullptr ||
      found.dlfo_map_start == nullptr) {
    return {};
  }
  const link_map *map = found.dlfo_link_map;
  const auto *file = static_cast<const unsigned char *>(found.dlfo_map_start);
  ElfW(Ehdr) header;
  std::memcpy(&header, file, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kOwnClass ||
      header.e_phentsize != sizeof(ElfW(Phdr))) {
    return {};
  }
  // l_addr is the load bias, not the mapping's start: adding it to a p_vaddr gives the address in
  // memory, as buildIdOf does.
  return {map->l_addr, reinterpret_cast<const ElfW(Phdr) *>(file + header.e_phoff), header.e_phnum,
          map->l_name};
}

BuildId buildIdAmong(const unsigned char *notes, ElfW(Xword) size) noexcept {
  const unsigned char *at = notes;
  const unsigned char *const end = notes + size;
  while (static_cast<ElfW(Xword)>(end - at) >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) note;
    std::memcpy(&note, at, sizeof note);
    const ElfW(Xword) room = static_cast<ElfW(Xword)>(end - at) - sizeof note;
    // Sizes from a file are untrusted: each part must lie inside the notes.
    if (note.n_namesz > room || note.n_descsz > room ||
        ElfW(Xword){aligned4(note.n_namesz)} + note.n_descsz > room) {
      break;
    }
    const unsigned char *name = at + sizeof note;
    const unsigned char *desc = name + aligned4(note.n_namesz);
    // The name size counts the terminating NUL, hence 4 for "GNU".
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
      return {desc, note.n_descsz};
    }
    // Stepping on needs the descriptor's padding too, while reading it did not. With a 4-byte
    // name, a 5-byte descriptor and 10 bytes of room, the note is read (9 bytes), but the next
    // would start at 12, past the end, so the walk stops.
    if (ElfW(Xword){aligned4(note.n_namesz)} + aligned4(note.n_descsz) > room) {
      break;
    }
    at = desc + aligned4(note.n_descsz);
  }
  return {};
}

BuildId buildIdOf(const Mapped &object) noexcept {
  for (ElfW(Half) i = 0; i < object.count; ++i) {
    const ElfW(Phdr) &h = object.headers[i];
    if (h.p_type == PT_NOTE) {
      const BuildId id =
          buildIdAmong(reinterpret_cast<const unsigned char *>(object.base + h.p_vaddr), h.p_memsz);
      if (id.bytes != nullptr) {
        return id;
      }
    }
  }
  return {};
}

// Equal sizes are required first, so that memcmp stays within both ids.
bool sameBuildId(const BuildId &a, const BuildId &b) noexcept {
  return a.bytes != nullptr && b.bytes != nullptr && a.size == b.size &&
         std::memcmp(a.bytes, b.bytes, a.size) == 0;
}

} // namespace vek_talvo
