#include "same_build.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>

namespace vek_talvo {
namespace {

// The notes of one PT_NOTE segment, as mapped: each a header, a name and a
// description, each padded to the segment's alignment.
bool holdsBuildId(const unsigned char *notes, std::size_t size, std::size_t align,
                  const unsigned char *id, std::uint32_t idSize) noexcept {
  const auto padded = [align](std::size_t n) { return (n + align - 1) & ~(align - 1); };
  std::size_t at = 0;
  while (size - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) note;
    std::memcpy(&note, notes + at, sizeof note);
    const std::size_t name = at + sizeof note;
    if (note.n_namesz > size || note.n_descsz > size || padded(note.n_namesz) > size - name) {
      return false;
    }
    const std::size_t desc = name + padded(note.n_namesz);
    if (note.n_descsz > size - desc) {
      return false;
    }
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0) {
      return note.n_descsz == idSize && std::memcmp(notes + desc, id, idSize) == 0;
    }
    if (padded(note.n_descsz) > size - desc) {
      return false;
    }
    at = desc + padded(note.n_descsz);
  }
  return false;
}

} // namespace

// The program headers are read where the library's first segment maps its
// file's start (dl_iterate_phdr would show only this module's namespace):
// the mapping must begin with an ELF header whose program headers lie in
// it, and whose segment at file offset 0 is the one mapped there.
bool isSameBuild(const StubSet &set, void *handle) noexcept {
  const unsigned char *id = set.buildId.get();
  link_map *library = nullptr;
  if (id == nullptr || set.buildIdSize == 0 || set.offsets.get() == nullptr) {
    return false;
  }
  if (dlinfo(handle, RTLD_DI_LINKMAP, &library) != 0 || library == nullptr) {
    (void)dlerror();
    return false;
  }
  dl_find_object found{};
  if (_dl_find_object(library->l_ld, &found) != 0) {
    return false;
  }
  const auto *start = static_cast<const unsigned char *>(found.dlfo_map_start);
  const std::size_t extent = static_cast<std::size_t>(static_cast<const unsigned char *>(found.dlfo_map_end) - start);
  ElfW(Ehdr) header;
  if (extent < sizeof header) {
    return false;
  }
  std::memcpy(&header, start, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfW(Phdr)) ||
      header.e_phoff > extent || header.e_phnum > (extent - header.e_phoff) / sizeof(ElfW(Phdr))) {
    return false;
  }
  const auto *headers = reinterpret_cast<const ElfW(Phdr) *>(start + header.e_phoff);
  bool mappedHere = false;
  for (ElfW(Half) i = 0; i < header.e_phnum; ++i) {
    mappedHere = mappedHere || (headers[i].p_type == PT_LOAD && headers[i].p_offset == 0 &&
                                library->l_addr + headers[i].p_vaddr == reinterpret_cast<ElfW(Addr)>(start));
  }
  if (!mappedHere) {
    return false;
  }
  for (ElfW(Half) i = 0; i < header.e_phnum; ++i) {
    const ElfW(Phdr) &note = headers[i];
    const ElfW(Addr) at = library->l_addr + note.p_vaddr;
    if (note.p_type == PT_NOTE && at >= reinterpret_cast<ElfW(Addr)>(start) &&
        note.p_memsz <= extent - (at - reinterpret_cast<ElfW(Addr)>(start)) &&
        holdsBuildId(reinterpret_cast<const unsigned char *>(at), note.p_memsz, note.p_align == 8 ? 8 : 4, id,
                     set.buildIdSize)) {
      return true;
    }
  }
  return false;
}

void *builtAddress(const StubSet &set, std::size_t index, void *handle) noexcept {
  if (__atomic_load_n(&set.sameBuild, __ATOMIC_RELAXED) != 1) {
    return nullptr;
  }
  const std::uint64_t offset = set.offsets.get()[index];
  link_map *library = nullptr;
  if (offset == 0 || dlinfo(handle, RTLD_DI_LINKMAP, &library) != 0 || library == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<void *>(library->l_addr + offset);
}

} // namespace vek_talvo
