#include "module_lookup.h"

#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vek_talvo {
namespace {

// Written once by whichever thread gets there first; all write the same.
link_map *cachedOwnModule = nullptr;

char *copyOf(const char *text, std::size_t room) noexcept {
  auto *copy = static_cast<char *>(std::malloc(room));
  if (copy != nullptr) {
    std::strcpy(copy, text);
  }
  return copy;
}

// Whether the object's run path names its own folder ("$ORIGIN"): then the
// dynamic loader's search list for it holds that folder, expanded, and the
// list's size bounds it.
bool runPathHoldsOrigin(const link_map *map) noexcept {
  ElfW(Addr) strings = 0;
  ElfW(Xword) path = 0;
  bool hasPath = false;
  for (const ElfW(Dyn) *entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_STRTAB) {
      strings = dynamicAddress(map->l_addr, entry->d_un.d_ptr);
    } else if (entry->d_tag == DT_RUNPATH || entry->d_tag == DT_RPATH) {
      path = entry->d_un.d_val;
      hasPath = true;
    }
  }
  if (!hasPath || strings == 0) {
    return false;
  }
  const char *text = reinterpret_cast<const char *>(strings + path);
  return std::strstr(text, "$ORIGIN") != nullptr || std::strstr(text, "${ORIGIN}") != nullptr;
}

} // namespace

link_map *moduleOf(const void *address) noexcept {
  // A binary search of the loaded modules' ranges, without a lock.
  dl_find_object found{};
  return _dl_find_object(const_cast<void *>(address), &found) == 0 ? found.dlfo_link_map : nullptr;
}

link_map *ownModule() noexcept {
  link_map *module = __atomic_load_n(&cachedOwnModule, __ATOMIC_RELAXED);
  if (module == nullptr) {
    module = moduleOf(reinterpret_cast<const void *>(&ownModule));
    __atomic_store_n(&cachedOwnModule, module, __ATOMIC_RELAXED);
  }
  return module;
}

bool inOwnFile(const void *address) noexcept {
  dl_find_object theirs{};
  dl_find_object ours{};
  if (_dl_find_object(const_cast<void *>(address), &theirs) != 0 ||
      _dl_find_object(reinterpret_cast<void *>(&inOwnFile), &ours) != 0) {
    return false;
  }
  if (theirs.dlfo_link_map == ours.dlfo_link_map) {
    return true;
  }
  // Another copy of this very file spans as many bytes and has its unwind
  // table at the same offset. Nothing here reads the dynamic loader's own
  // records of the module, which another thread's open may be writing, and
  // nothing asks the file system.
  const auto offset = [](const dl_find_object &object) {
    return reinterpret_cast<std::uintptr_t>(object.dlfo_eh_frame) -
           reinterpret_cast<std::uintptr_t>(object.dlfo_map_start);
  };
  const auto extent = [](const dl_find_object &object) {
    return reinterpret_cast<std::uintptr_t>(object.dlfo_map_end) -
           reinterpret_cast<std::uintptr_t>(object.dlfo_map_start);
  };
  return ours.dlfo_eh_frame != nullptr && offset(theirs) == offset(ours) &&
         extent(theirs) == extent(ours);
}

__attribute__((no_sanitize("thread"))) ElfW(Addr) loadAddressOf(const link_map *map) noexcept {
  return map->l_addr;
}

__attribute__((no_sanitize("thread"))) const ElfW(Dyn) *dynamicSectionOf(const link_map *map) noexcept {
  return map->l_ld;
}

char *loaderFile(void *handle) noexcept {
  link_map *loader = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &loader) != 0 || loader == nullptr) {
    (void)dlerror();
    return nullptr;
  }
  const char *name = loader->l_name;
  if (name[0] == '/') {
    return copyOf(name, std::strlen(name) + 1);
  }
  // Opened by a relative name (a relative LD_LIBRARY_PATH entry, say): join
  // the directory the dynamic loader recorded to the file's base name, as the
  // loader does for itself. RTLD_DI_ORIGIN copies the directory with no
  // bound; the search list holds it too, as the expansion of the loader's
  // "$ORIGIN" run path, so its size bounds the directory. A loader whose run
  // path was taken away (which the install never does) gives no bound: the
  // directory, the working one at its open joined to a relative one, may be
  // longer than any buffer, and the file is not looked for.
  Dl_serinfo sizes{};
  if (!runPathHoldsOrigin(loader)) {
    return nullptr;
  }
  if (dlinfo(loader, RTLD_DI_SERINFOSIZE, &sizes) != 0) {
    (void)dlerror();
    return nullptr;
  }
  const char *slash = std::strrchr(name, '/');
  const char *base = slash != nullptr ? slash + 1 : name;
  const std::size_t directoryRoom = sizes.dls_size > PATH_MAX ? sizes.dls_size : PATH_MAX;
  auto *joined = static_cast<char *>(std::malloc(directoryRoom + 1 + std::strlen(base) + 1));
  if (joined == nullptr) {
    return nullptr;
  }
  joined[0] = '\0';
  if (dlinfo(loader, RTLD_DI_ORIGIN, joined) != 0 || joined[0] != '/') {
    (void)dlerror();
    std::free(joined);
    return nullptr;
  }
  std::strcat(joined, "/");
  std::strcat(joined, base);
  return joined;
}

} // namespace vek_talvo
