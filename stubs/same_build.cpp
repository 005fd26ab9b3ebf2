#include "same_build.h"

#include "module_lookup.h"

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

// Of the dynamic loader's records of the library only the load address is
// read (module_lookup.h says why that is sound). The program headers are the
// ones the dynamic loader hands out (RTLD_DI_PHDR, glibc 2.36); the rest is
// read from the library's mapped file: the segment at file offset 0 must
// begin with an ELF header whose program headers are those, and the notes
// read must lie in the file's part of a loaded segment.
//
// The load address is the load bias, 0 for a library mapped where it is
// linked (at a fixed address): 0 already means "not known yet", so that
// library is told by sameBuildUnbiased, and served from its offsets by the
// bind alone, not by the resolver's fast path.
namespace {

bool sameBuild(const StubSet &set, void *handle, std::uintptr_t base) noexcept {
  const unsigned char *id = set.buildId.get();
  if (id == nullptr || set.buildIdSize == 0 || set.offsets.get() == nullptr) {
    return false;
  }
  void *handed = nullptr;
  const int handedCount = dlinfo(handle, RTLD_DI_PHDR, &handed);
  if (handedCount <= 0 || handed == nullptr) {
    (void)dlerror();
    return false;
  }
  const auto *headers = static_cast<const ElfW(Phdr) *>(handed);
  const auto count = static_cast<std::size_t>(handedCount);
  // Whether [at, at + size) lies in the file's part of a loaded segment.
  const auto mapped = [&](std::uintptr_t at, std::size_t size) {
    for (std::size_t i = 0; i < count; ++i) {
      const ElfW(Phdr) &load = headers[i];
      const std::uintptr_t from = base + load.p_vaddr;
      if (load.p_type == PT_LOAD && at >= from && at - from <= load.p_filesz &&
          size <= load.p_filesz - (at - from)) {
        return true;
      }
    }
    return false;
  };
  std::uintptr_t start = 0;
  for (std::size_t i = 0; i < count && start == 0; ++i) {
    if (headers[i].p_type == PT_LOAD && headers[i].p_offset == 0) {
      start = base + headers[i].p_vaddr;
    }
  }
  ElfW(Ehdr) header;
  if (start == 0 || !mapped(start, sizeof header)) {
    return false;
  }
  std::memcpy(&header, reinterpret_cast<const void *>(start), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfW(Phdr)) ||
      header.e_phnum != count || start + header.e_phoff != reinterpret_cast<std::uintptr_t>(handed)) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const ElfW(Phdr) &note = headers[i];
    const std::uintptr_t at = base + note.p_vaddr;
    if (note.p_type == PT_NOTE && mapped(at, note.p_memsz) &&
        holdsBuildId(reinterpret_cast<const unsigned char *>(at), note.p_memsz, note.p_align == 8 ? 8 : 4, id,
                     set.buildIdSize)) {
      return true;
    }
  }
  return false;
}

} // namespace

void learnSameBuild(StubSet &set, void *handle, const link_map *opened) noexcept {
  constexpr std::uintptr_t kOther = 1;
  const std::uintptr_t base = opened != nullptr ? loadAddressOf(opened) : kOther;
  const bool same = base != kOther && sameBuild(set, handle, base);
  __atomic_store_n(&set.sameBuildUnbiased, same && base == 0 ? 1u : 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&set.sameBuildBase, same && base > kOther ? base : kOther, __ATOMIC_RELAXED);
}

void *builtAddress(const StubSet &set, std::size_t index) noexcept {
  const std::uintptr_t base = __atomic_load_n(&set.sameBuildBase, __ATOMIC_RELAXED);
  const bool unbiased = __atomic_load_n(&set.sameBuildUnbiased, __ATOMIC_RELAXED) != 0;
  const std::uint64_t offset = base > 1 || unbiased ? set.offsets.get()[index] : 0;
  return offset != 0 ? reinterpret_cast<void *>((base > 1 ? base : 0) + offset) : nullptr;
}

} // namespace vek_talvo
