// The library is looked up among the loaded modules (dl_iterate_phdr, which
// sees every namespace) by its link map's load bias and name, which the
// dynamic loader hands to both: its program headers give its build-id note,
// as mapped, and the segments its code lies in. Nothing reads the file
// again, which may have been replaced since it was opened.
#include "private_functions.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>

namespace vek_talvo {

const char kOtherBuild[] = "another build";

namespace {

struct Search {
  const link_map *module;
  std::uint64_t address; // in the file
  const unsigned char *buildId = nullptr;
  std::size_t buildIdSize = 0;
  bool found = false;
  bool inCode = false;
};

// The NT_GNU_BUILD_ID note of a PT_NOTE segment, if it holds one.
void readBuildId(const unsigned char *notes, std::size_t size, std::size_t align, Search &search) noexcept {
  const auto up = [align](std::size_t n) { return (n + align - 1) & ~(align - 1); };
  std::size_t at = 0;
  while (size - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const std::size_t name = at + sizeof header;
    const std::size_t description = name + up(header.n_namesz);
    if (description < name || description > size || size - description < header.n_descsz) {
      return;
    }
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes + name, "GNU", 4) == 0) {
      search.buildId = notes + description;
      search.buildIdSize = header.n_descsz;
      return;
    }
    at = description + up(header.n_descsz);
  }
}

int visit(dl_phdr_info *info, std::size_t, void *data) noexcept {
  auto &search = *static_cast<Search *>(data);
  if (info->dlpi_addr != search.module->l_addr || info->dlpi_name != search.module->l_name) {
    return 0;
  }
  search.found = true;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_NOTE && search.buildId == nullptr) {
      readBuildId(reinterpret_cast<const unsigned char *>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz,
                  segment.p_align == 8 ? 8 : 4, search);
    } else if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 &&
               search.address - segment.p_vaddr < segment.p_memsz && search.address >= segment.p_vaddr) {
      search.inCode = true;
    }
  }
  return 1;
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
  Search search{module, privates->addresses.get()[k]};
  (void)dl_iterate_phdr(visit, &search);
  if (!search.found) {
    result.problem = "the library's module is not among the loaded ones";
    return result;
  }
  result.buildId = search.buildId;
  result.buildIdSize = search.buildIdSize;
  if (search.buildId == nullptr || search.buildIdSize != privates->buildIdSize ||
      std::memcmp(search.buildId, privates->buildId.get(), search.buildIdSize) != 0) {
    result.problem = kOtherBuild;
    return result;
  }
  if (!search.inCode) {
    result.problem = "the function's address lies outside the library's code";
    return result;
  }
  result.function = reinterpret_cast<void *>(module->l_addr + search.address);
  return result;
}

} // namespace vek_talvo
