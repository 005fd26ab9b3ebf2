// The library's program headers come from the dynamic loader (dlinfo's
// RTLD_DI_PHDR, which answers for a module of any namespace): its build-id
// note as mapped, and the segments its code lies in. Nothing reads the
// file again, which may have been replaced since it was opened.
#include "private_functions.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>

namespace vek_talvo {

const char kOtherBuild[] = "another build";

namespace {

// One walk over the program headers fills this in: the address goes in, the rest comes out. The
// address has no default and stands first, so `Search{address}` sets it alone.
struct Search {
  std::uint64_t address; // in the file
  const unsigned char *buildId = nullptr;
  std::size_t buildIdSize = 0;
  bool inCode = false;
};

// The NT_GNU_BUILD_ID note of a PT_NOTE segment, if it holds one.
void readBuildId(const unsigned char *notes, std::size_t size, std::size_t align, Search &search) noexcept {
  // Rounds up to a multiple of `align`, which must be a power of two: with 4, a size of 5 becomes
  // 8.
  const auto up = [align](std::size_t n) { return (n + align - 1) & ~(align - 1); };
  std::size_t at = 0;
  while (size - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const std::size_t name = at + sizeof header;
    const std::size_t description = name + up(header.n_namesz);
    // `size - description` is taken only once `description <= size` holds, as the unsigned
    // subtraction would wrap otherwise.
    if (description < name || description > size || size - description < header.n_descsz) {
      return;
    }
    // The name's size of 4 counts its terminating null, which the comparison covers too.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes + name, "GNU", 4) == 0) {
      // Points into the library's mapped note, not to a copy, so it is good only while the library
      // stays loaded.
      search.buildId = notes + description;
      search.buildIdSize = header.n_descsz;
      return;
    }
    at = description + up(header.n_descsz);
  }
}

void readSegments(const link_map *module, const ElfW(Phdr) *segments, int count, Search &search) noexcept {
  for (int i = 0; i < count; ++i) {
    const ElfW(Phdr) &segment = segments[i];
    // The first build-id found is kept; a note segment without one leaves the search open for the
    // next.
    if (segment.p_type == PT_NOTE && search.buildId == nullptr) {
      readBuildId(reinterpret_cast<const unsigned char *>(module->l_addr + segment.p_vaddr), segment.p_memsz,
                  segment.p_align == 8 ? 8 : 4, search);
    } else if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 && search.address >= segment.p_vaddr &&
               search.address - segment.p_vaddr < segment.p_memsz) {
      // Both sides are addresses before relocation, so the load address stays out of the test. A
      // segment at 0x1000 of 0x500 bytes holds 0x14ff but not 0x1500.
      search.inCode = true;
    }
  }
}

} // namespace

PrivateFound findPrivateFunction(void *handle, const StubSet &set, std::size_t k) noexcept {
  PrivateFound result;
  const PrivateFunctions *privates = set.privateFunctions.get();
  link_map *module = nullptr;
  if (privates == nullptr || k >= privates->count) {
    result.problem = "the shim's table has no such private function";
    return result;
  }
  if (dlinfo(handle, RTLD_DI_LINKMAP, &module) != 0 || module == nullptr) {
    (void)dlerror();
    result.problem = "the dynamic loader tells nothing of the library's module";
    return result;
  }
  const ElfW(Phdr) *segments = nullptr;
  // For this request dlinfo returns the number of headers, or -1 on failure, not the usual 0.
  const int count = dlinfo(handle, RTLD_DI_PHDR, &segments);
  if (count <= 0 || segments == nullptr) {
    (void)dlerror();
    result.problem = "the dynamic loader tells nothing of the library's program headers";
    return result;
  }
  Search found{privates->addresses.get()[k]};
  readSegments(module, segments, count, found);
  // Handed over before the comparison, so that a caller told of another build can still see which
  // one was loaded.
  result.buildId = found.buildId;
  result.buildIdSize = found.buildIdSize;
  // A library with no build-id counts as another build. The sizes are compared first, which keeps
  // memcmp within both ids.
  if (found.buildId == nullptr || found.buildIdSize != privates->buildIdSize ||
      std::memcmp(found.buildId, privates->buildId.get(), found.buildIdSize) != 0) {
    result.problem = kOtherBuild;
    return result;
  }
  if (!found.inCode) {
    result.problem = "the function's address lies outside the library's code";
    return result;
  }
  // The recorded address is relative to the load address: 0x1234 in a library loaded at
  // 0x7f0000000000 gives 0x7f0000001234.
  result.function = reinterpret_cast<void *>(module->l_addr + found.address);
  return result;
}

} // namespace vek_talvo
