// The folders an open of a bare name from an object searches, in order, as
// the dynamic loader itself lists them. Shared by the loader and the stubs.
#pragma once

#include <dlfcn.h>

#include <cstdlib>

namespace vek_talvo {

// In a buffer the caller frees; null when the list cannot be had (the
// dynamic loader's reason is then pending in dlerror).
inline Dl_serinfo *searchListOf(void *object) noexcept {
  Dl_serinfo size{};
  if (object == nullptr || dlinfo(object, RTLD_DI_SERINFOSIZE, &size) != 0) {
    return nullptr;
  }
  auto *list = static_cast<Dl_serinfo *>(std::malloc(size.dls_size));
  if (list == nullptr) {
    return nullptr;
  }
  list->dls_size = size.dls_size;
  list->dls_cnt = size.dls_cnt;
  if (dlinfo(object, RTLD_DI_SERINFO, list) != 0) {
    std::free(list);
    return nullptr;
  }
  return list;
}

} // namespace vek_talvo
