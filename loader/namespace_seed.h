// The seed: the first object of an isolated namespace. It needs nothing, so
// it opens before the namespace has a C library, and being first it is the
// namespace's global scope: every object loaded there later binds its heap,
// thread-key, fork-handler, id-change, environment and thread-start calls to
// the seed's exports, which lead to the program's own functions. The
// namespace's own C library binds its internal calls of malloc and free
// there too.
#pragma once

#include <dlfcn.h>

#include <cstddef>

struct dl_phdr_info;
struct vek_talvo_seed_table;

namespace vek_talvo {

class Seed {
public:
  // Opens the seed that is installed beside this library's file (whose
  // absolute name is given) into a new namespace, and fills its table. Quiet:
  // whether a failure matters is known only once the namespace is in use.
  explicit Seed(const char *selfPath) noexcept;

  bool opened() const noexcept { return table != nullptr; }
  // The seed's namespace, where the copy of the loader goes.
  Lmid_t namespaceId() const noexcept { return lmid; }
  // What the threads that the namespace starts must run first, when the
  // namespace keeps per-thread state of its own.
  void prepareNewThreadsWith(void *namespaceUselocale) const noexcept;
  // Has the namespace's dlopen and dlmopen go to the C library that the
  // copy of the loader behind `copy` brought in, by way of the loader.
  void openThrough(void *copy) const noexcept;
  // Points the seed's locale forwards back at that C library's own
  // functions, for a namespace that keeps its thread locale.
  void keepNamespaceLocale(void *copy) const noexcept;
  // Has the namespace's code open its streams through the program's C
  // library, and close each stream through the one that made it (see
  // stream_sharing.h); `copy` is the copy of the loader in the namespace.
  void shareStreams(void *copy) const noexcept;
  // Says on one line what the namespace does not share because the seed
  // could not be opened, if so.
  void reportIfMissing() const noexcept;

private:
  // Takes the seed opened from `path` into use, if it is this loader's.
  void adopt(void *handle, const char *path) noexcept;

  Lmid_t lmid = LM_ID_NEWLM;
  void *handle = nullptr;
  vek_talvo_seed_table *table = nullptr;
  char failure[512] = "";
};

// Calls `callback` for each object of the seed's namespace, as
// dl_iterate_phdr does for its caller's; 0 without a seed in use.
int eachNamespaceObject(int (*callback)(dl_phdr_info *, std::size_t, void *), void *data) noexcept;

// The seed's own object, for what the namespace's code opens from it; null
// without a seed in use.
void *seedHandle() noexcept;

} // namespace vek_talvo
