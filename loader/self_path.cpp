#include "self_path.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace vek_talvo {
namespace {

const char *baseName(const char *name) noexcept {
  const char *slash = std::strrchr(name, '/');
  return slash != nullptr ? slash + 1 : name;
}

} // namespace

SelfPath::SelfPath(const void *address) noexcept {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return;
  }
  found = info.dli_fname;
  if (found[0] == '/') {
    path = found;
    return;
  }

  link_map *map = nullptr;
  Dl_info again{};
  if (dladdr1(address, &again, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return;
  }
  // RTLD_DI_ORIGIN copies the recorded directory with no bound, and it can
  // be longer than PATH_MAX. The search list holds it too, as the expansion
  // of this object's "$ORIGIN" run path, so its size bounds the directory.
  Dl_serinfo sizes{};
  if (dlinfo(map, RTLD_DI_SERINFOSIZE, &sizes) != 0) {
    (void)dlerror();
    return;
  }
  const char *base = baseName(found);
  const std::size_t directoryRoom = sizes.dls_size > PATH_MAX ? sizes.dls_size : PATH_MAX;
  joined = static_cast<char *>(std::malloc(directoryRoom + 1 + std::strlen(base) + 1));
  if (joined == nullptr) {
    return;
  }
  joined[0] = '\0';
  if (dlinfo(map, RTLD_DI_ORIGIN, joined) != 0) {
    (void)dlerror();
    return;
  }
  if (joined[0] != '/') {
    return;
  }
  std::strcat(joined, "/");
  std::strcat(joined, base);
  path = joined;
}

SelfPath::~SelfPath() { std::free(joined); }

} // namespace vek_talvo
