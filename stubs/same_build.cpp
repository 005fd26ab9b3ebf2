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

// Nothing here reads the dynamic loader's own records of the library (which
// another thread's open may still be writing, as a dependency of its own):
// the dynamic loader hands out the program headers (RTLD_DI_PHDR, glibc
// 2.36), and the rest is read from the library's mapped file. The mapping
// must begin with an ELF header whose program headers are the ones handed
// out, and whose segment at file offset 0 is the one mapped there; that
// segment's place gives the load address.
std::uintptr_t sameBuildBase(const StubSet &set, void *handle) noexcept {
  constexpr std::uintptr_t kOther = 1;
  const unsigned char *id = set.buildId.get();
  if (id == nullptr || set.buildIdSize == 0 || set.offsets.get() == nullptr) {
    return kOther;
  }
  void *handed = nullptr;
  const int count = dlinfo(handle, RTLD_DI_PHDR, &handed);
  if (count <= 0 || handed == nullptr) {
    (void)dlerror();
    return kOther;
  }
  dl_find_object found{};
  if (_dl_find_object(handed, &found) != 0) {
    return kOther;
  }
  const auto *start = static_cast<const unsigned char *>(found.dlfo_map_start);
  const std::size_t extent = static_cast<std::size_t>(static_cast<const unsigned char *>(found.dlfo_map_end) - start);
  ElfW(Ehdr) header;
  if (extent < sizeof header) {
    return kOther;
  }
  std::memcpy(&header, start, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfW(Phdr)) ||
      header.e_phnum != static_cast<unsigned>(count) || header.e_phoff > extent ||
      header.e_phnum > (extent - header.e_phoff) / sizeof(ElfW(Phdr)) || start + header.e_phoff != handed) {
    return kOther;
  }
  const auto *headers = static_cast<const ElfW(Phdr) *>(handed);
  std::uintptr_t base = 0;
  for (ElfW(Half) i = 0; i < header.e_phnum && base == 0; ++i) {
    if (headers[i].p_type == PT_LOAD && headers[i].p_offset == 0) {
      base = reinterpret_cast<std::uintptr_t>(start) - headers[i].p_vaddr;
    }
  }
  if (base == 0 || base == kOther) {
    return kOther;
  }
  for (ElfW(Half) i = 0; i < header.e_phnum; ++i) {
    const ElfW(Phdr) &note = headers[i];
    const std::uintptr_t at = base + note.p_vaddr;
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    if (note.p_type == PT_NOTE && at >= from && at - from <= extent && note.p_memsz <= extent - (at - from) &&
        holdsBuildId(reinterpret_cast<const unsigned char *>(at), note.p_memsz, note.p_align == 8 ? 8 : 4, id,
                     set.buildIdSize)) {
      return base;
    }
  }
  return kOther;
}

void *builtAddress(const StubSet &set, std::size_t index) noexcept {
  const std::uintptr_t base = __atomic_load_n(&set.sameBuildBase, __ATOMIC_RELAXED);
  const std::uint64_t offset = base > 1 ? set.offsets.get()[index] : 0;
  return offset != 0 ? reinterpret_cast<void *>(base + offset) : nullptr;
}

} // namespace vek_talvo
