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
// looked in here, each folder itself, up to the cache (not the system's
// folders after it), and the first that holds the file is opened by that
// path. When none does, or that file will not open, the name goes to
// dlopen, which searches as it always does and gives the reason for a
// failure.
#include "loader_search.h"

#include "module_lookup.h"
#include "../loader/search_list.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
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
        strings = dynamicAddress(base, entry->d_un.d_ptr);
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

// The dynamic loader's search list for an object, with no reason left
// pending in dlerror when it cannot be had.
Dl_serinfo *searchListOfObject(link_map *object) noexcept {
  Dl_serinfo *list = searchListOf(object);
  if (list == nullptr && object != nullptr) {
    (void)dlerror();
  }
  return list;
}

// The dynamic loader's own link map: the one of this module's namespace
// at the base the kernel mapped it at (in another namespace, its stand-in
// there, which has the same base). Looked for while the dynamic loader
// lists the objects, which it does not let their list change meanwhile.
struct Finding {
  link_map *from;
  ElfW(Addr) base;
  link_map *found;
};

int findAtBase(dl_phdr_info *, std::size_t, void *data) noexcept {
  auto &finding = *static_cast<Finding *>(data);
  link_map *first = finding.from;
  while (first->l_prev != nullptr) {
    first = first->l_prev;
  }
  for (link_map *object = first; object != nullptr && finding.found == nullptr; object = object->l_next) {
    finding.found = object->l_addr == finding.base ? object : nullptr;
  }
  return 1;
}

// How many folders at the end of `search` are the system's, which the
// dynamic loader looks in only after its cache. glibc marks none of them
// (every dls_flags is 0), but they end every list: the dynamic loader's
// own list (it has no run path of its own and searches the system's
// folders) ends with them too. The common end of the two holds them, and
// at most a few folders before them, which are then left to dlopen; so is
// every folder when the dynamic loader's list cannot be had (it was run
// as a program itself, with no base of its own in the auxiliary vector).
unsigned systemFoldersAtTheEnd(link_map *self, const Dl_serinfo &search) noexcept {
  Finding finding{self, static_cast<ElfW(Addr)>(getauxval(AT_BASE)), nullptr};
  if (finding.base != 0) {
    (void)dl_iterate_phdr(&findAtBase, &finding);
  }
  Dl_serinfo *own = finding.found != nullptr ? searchListOfObject(finding.found) : nullptr;
  if (own == nullptr) {
    return search.dls_cnt;
  }
  unsigned common = 0;
  while (common < search.dls_cnt && common < own->dls_cnt &&
         std::strcmp(search.dls_serpath[search.dls_cnt - 1 - common].dls_name,
                     own->dls_serpath[own->dls_cnt - 1 - common].dls_name) == 0) {
    ++common;
  }
  std::free(own);
  return common;
}

// The file in the first folder of this module's search path before the
// cache that holds one by that name, in a buffer the caller frees; null
// when none does or the path cannot be had.
char *firstInOwnPath(const char *soname) noexcept {
  link_map *self = ownModule();
  Dl_serinfo *search = self != nullptr ? searchListOfObject(self) : nullptr;
  if (search == nullptr) {
    return nullptr;
  }
  const unsigned beforeTheCache = search->dls_cnt - systemFoldersAtTheEnd(self, *search);
  const std::size_t nameLength = std::strlen(soname);
  char *found = nullptr;
  for (unsigned i = 0; i < beforeTheCache && found == nullptr; ++i) {
    const Dl_serpath &folder = search->dls_serpath[i];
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
