// An object as the platform loader mapped it, in any namespace, and the
// build-id note that tells one build of it from another.
#pragma once

#include <elf.h>
#include <link.h>

namespace vek_talvo {

// The ELF class of this build's own objects, the only one whose headers
// ElfW() reads.
constexpr unsigned char kOwnClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;

struct Mapped {
  ElfW(Addr) base = 0;
  const ElfW(Phdr) *headers = nullptr;
  ElfW(Half) count = 0;
  // The name the platform loader gave it: for an object found by a search,
  // the path it was opened from.
  const char *name = nullptr;

  const ElfW(Phdr) *segment(ElfW(Word) type) const noexcept;
};

// Whether the object that dl_iterate_phdr lists is relocated already: one
// that another thread's open is still relocating is listed, but is found by
// address only once that open has relocated it.
bool relocatedAlready(const dl_phdr_info &info) noexcept;

// The object that holds an address, in any namespace; empty when there is
// none, or when its headers are not where its first segment should map them.
Mapped objectHolding(const void *address) noexcept;

struct BuildId {
  const unsigned char *bytes = nullptr;
  ElfW(Word) size = 0;
};

// The GNU build-id among the notes of `object`; empty when it has none.
BuildId buildIdOf(const Mapped &object) noexcept;

// The GNU build-id among `size` bytes of notes; empty when none is whole there.
BuildId buildIdAmong(const unsigned char *notes, ElfW(Xword) size) noexcept;

// Whether both ids are present and equal: without one, nothing says two
// objects are one build.
bool sameBuildId(const BuildId &a, const BuildId &b) noexcept;

} // namespace vek_talvo
