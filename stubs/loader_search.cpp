// A shim opens the loader by its SONAME, searched as this module searches:
// its DT_RPATH chain, LD_LIBRARY_PATH, its run path (the generator writes
// $ORIGIN and the folder of the loader that built it), the cache, the
// system's folders. Left to dlopen, a name is first looked for in each
// folder's glibc-hwcaps and legacy capability subfolders; for a folder that
// nothing was looked for in before (the loader's own, named in the run
// path), that is some twenty failed system calls on every isolated start.
// The loader is one build for the machine, installed in its folder itself:
// so the folders the dynamic loader lists for this module (RTLD_DI_SERINFO,
// in the order it searches them, $ORIGIN expanded as it expands it) are
// looked in here, each folder itself, up to the cache, and the first that
// holds the file is opened by that path. When none does, or that file will
// not open, the name goes to dlopen, which searches as it always does and
// gives the reason for a failure.
#include "loader_search.h"

#include "module_lookup.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vek_talvo {
namespace {

// Whether an object with that SONAME is loaded already: dlopen then finds
// it by the name alone, without a search, where a path to another copy of
// the file would load a second one.
int holdsSoname(dl_phdr_info *info, std::size_t, void *data) noexcept {
  const char *soname = static_cast<const char *>(data);
  const ElfW(Addr) base = info->dlpi_addr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) {
      continue;
    }
    const auto *dynamic = reinterpret_cast<const ElfW(Dyn) *>(base + info->dlpi_phdr[i].p_vaddr);
    ElfW(Addr) strings = 0;
    ElfW(Xword) name = 0;
    bool named = false;
    for (const ElfW(Dyn) *entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == DT_STRTAB) {
        // Relocated in place in a writable dynamic section; still relative
        // (below the base) in a read-only one.
        strings = entry->d_un.d_ptr < base ? base + entry->d_un.d_ptr : entry->d_un.d_ptr;
      } else if (entry->d_tag == DT_SONAME) {
        name = entry->d_un.d_val;
        named = true;
      }
    }
    // The name read only where the object is mapped (the vDSO's dynamic
    // section, say, is not relocated: a guess at its addresses is checked).
    const ElfW(Addr) at = strings + name;
    bool mapped = false;
    for (ElfW(Half) j = 0; j < info->dlpi_phnum && named && strings != 0 && !mapped; ++j) {
      const ElfW(Phdr) &load = info->dlpi_phdr[j];
      mapped = load.p_type == PT_LOAD && at >= base + load.p_vaddr && at < base + load.p_vaddr + load.p_filesz;
    }
    return mapped && std::strcmp(reinterpret_cast<const char *>(at), soname) == 0;
  }
  return 0;
}

// The file in the first folder of this module's search path before the
// cache that holds one by that name, in a buffer the caller frees; null
// when none does or the path cannot be had.
char *firstInOwnPath(const char *soname) noexcept {
  link_map *self = ownModule();
  Dl_serinfo sizes{};
  if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &sizes) != 0 || sizes.dls_cnt == 0) {
    (void)dlerror();
    return nullptr;
  }
  auto *search = static_cast<Dl_serinfo *>(std::malloc(sizes.dls_size));
  if (search == nullptr) {
    return nullptr;
  }
  search->dls_size = sizes.dls_size;
  search->dls_cnt = sizes.dls_cnt;
  if (dlinfo(self, RTLD_DI_SERINFO, search) != 0) {
    (void)dlerror();
    std::free(search);
    return nullptr;
  }
  const std::size_t nameLength = std::strlen(soname);
  char *found = nullptr;
  for (unsigned i = 0; i < search->dls_cnt && found == nullptr; ++i) {
    const Dl_serpath &folder = search->dls_serpath[i];
    // The cache comes before the system's folders: dlopen's to read.
    if ((folder.dls_flags & LA_SER_DEFAULT) != 0) {
      break;
    }
    // A folder named twice ($ORIGIN, when the shim's folder is in
    // LD_LIBRARY_PATH too) was looked in already.
    bool seen = false;
    for (unsigned j = 0; j < i && !seen; ++j) {
      seen = std::strcmp(search->dls_serpath[j].dls_name, folder.dls_name) == 0;
    }
    if (seen) {
      continue;
    }
    const std::size_t folderLength = std::strlen(folder.dls_name);
    auto *path = static_cast<char *>(std::malloc(folderLength + 1 + nameLength + 1));
    if (path == nullptr) {
      break;
    }
    std::memcpy(path, folder.dls_name, folderLength);
    path[folderLength] = '/';
    std::memcpy(path + folderLength + 1, soname, nameLength + 1);
    if (access(path, F_OK) == 0) {
      found = path;
    } else {
      std::free(path);
    }
  }
  std::free(search);
  return found;
}

} // namespace

void *openFromOwnSearchPath(const char *soname, int flags) noexcept {
  if (dl_iterate_phdr(&holdsSoname, const_cast<char *>(soname)) == 0) {
    if (char *path = firstInOwnPath(soname)) {
      void *opened = dlopen(path, flags);
      std::free(path);
      if (opened != nullptr) {
        return opened;
      }
    }
  }
  return dlopen(soname, flags);
}

} // namespace vek_talvo
