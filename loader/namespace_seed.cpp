/*
 * Opens the seed into a new link-map namespace, checks that its table fits this loader and fills
 * it with the program's functions. Later calls add more function pointers to that same table,
 * which the namespace's code then goes through. A failure is kept as text rather than printed, and
 * leaves the table null, which turns the later table-writing calls into no-ops. Two atomics hold
 * the adopted seed for callers that have no Seed object.
 */
#include "namespace_seed.h"

#include "diagnostics.h"
#include "namespace_function.h"
#include "namespace_opens.h"
#include "mend_clock.h"
#include "open_flags.h"
#include "seed_filling.h"
#include "stream_sharing.h"

#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace vek_talvo {
namespace {

// Installed in a directory of the library's own, beside its file.
constexpr char kSeedName[] = "vek_talvo/seed.so";

// Set once, when a seed is taken into use, before its namespace is.
std::atomic<vek_talvo_seed_objects> namespaceObjects{nullptr};
// Stored before namespaceObjects, whose release store comes last, so a thread that has seen the
// function there also sees this handle.
std::atomic<void *> seedObject{nullptr};

// dlerror clears its message once read, so this must run right after the failing call, before
// another dl function is used.
void keepReason(char (&into)[512], const char *what) noexcept {
  const char *reason = dlerror();
  (void)std::snprintf(into, sizeof into, "%s: %s", what,
                      reason != nullptr ? reason : "no reason given");
}

} // namespace

Seed::Seed(const char *selfPath) noexcept {
  const MendClock clock("seed");
#ifdef VEK_TALVO_NO_SEED
  // Its forwards are written for each architecture; without them the copy
  // makes a namespace of its own.
  (void)selfPath;
  (void)std::snprintf(failure, sizeof failure, "this architecture has no seed");
  return;
#endif
  const char *slash = std::strrchr(selfPath, '/');
  // The count includes the slash: "/opt/lib/x.so" gives 9, and the seed's path becomes
  // "/opt/lib/vek_talvo/seed.so". A path without a slash gives 0, which leaves the seed's relative
  // name alone.
  const std::size_t directory = slash != nullptr ? static_cast<std::size_t>(slash - selfPath) + 1 : 0;
  char *path = static_cast<char *>(std::malloc(directory + sizeof kSeedName));
  if (path == nullptr) {
    (void)std::snprintf(failure, sizeof failure, "could not dlmopen seed: out of memory");
    return;
  }
  std::memcpy(path, selfPath, directory);
  std::memcpy(path + directory, kSeedName, sizeof kSeedName);

  void *handle = dlmopen(LM_ID_NEWLM, path, kKeptFlags);
  if (handle == nullptr) {
    keepReason(failure, "could not dlmopen seed");
  } else {
    adopt(handle, path);
  }
  std::free(path);
}

// All or nothing: the table and handle are set only after the last check, and each failure puts
// lmid back to LM_ID_NEWLM, so that openIsolated does not place the copy in a namespace whose seed
// was rejected.
void Seed::adopt(void *handle, const char *path) noexcept {
  // A namespace whose id is unknown cannot be used: the loader then makes
  // one as it would without a seed, and this one stays unused.
  if (dlinfo(handle, RTLD_DI_LMID, &lmid) != 0) {
    keepReason(failure, "could not learn the seed's namespace");
    lmid = LM_ID_NEWLM;
    return;
  }
  auto *found = static_cast<vek_talvo_seed_table *>(dlsym(handle, VEK_TALVO_SEED_TABLE));
  if (found == nullptr) {
    keepReason(failure, "could not dlsym " VEK_TALVO_SEED_TABLE);
    lmid = LM_ID_NEWLM;
    return;
  }
  // A seed of another release (a partial upgrade) may have other slots: its
  // table must be this loader's size.
  Dl_info info{};
  void *entry = nullptr;
  // The symbol's ELF entry carries the table's size as the seed was built with it, which is
  // compared before a slot is written.
  if (dladdr1(found, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr ||
      static_cast<const ElfW(Sym) *>(entry)->st_size != sizeof(vek_talvo_seed_table)) {
    (void)std::snprintf(failure, sizeof failure,
                        "could not dlmopen seed: %s: its table is not this loader's", path);
    lmid = LM_ID_NEWLM;
    return;
  }
  auto *objects =
      asFunction<std::remove_pointer_t<vek_talvo_seed_objects>>(dlsym(handle, VEK_TALVO_SEED_OBJECTS));
  if (objects == nullptr) {
    keepReason(failure, "could not dlsym " VEK_TALVO_SEED_OBJECTS);
    lmid = LM_ID_NEWLM;
    return;
  }
  // Filled before the stores below make the seed visible to other callers.
  if (vek_talvo_fill_seed(found) == 0) {
    keepReason(failure, "could not find the program's functions for the seed");
    lmid = LM_ID_NEWLM;
    return;
  }
  table = found;
  this->handle = handle;
  seedObject.store(handle);
  namespaceObjects.store(objects, std::memory_order_release);
}

void Seed::openThrough(void *copy) const noexcept {
  const MendClock clock("the namespace's own opens");
  if (table == nullptr) {
    return;
  }
  auto *open = functionOf<void *(const char *, int)>(copy, "dlopen");
  auto *openIn = functionOf<void *(long, const char *, int)>(copy, "dlmopen");
  // Both or neither, so that the namespace's two ways of opening are not split between different
  // routes.
  if (open != nullptr && openIn != nullptr) {
    table->namespace_dlopen = open;
    table->namespace_dlmopen = openIn;
  }
  // These are this object's own functions, not the copy's, so the planning and the sharing after
  // an open run in the base namespace's loader, where the seed's atomics were set.
  table->share_opened = &shareOpened;
  table->plan_open = &planOpen;
}

void Seed::keepNamespaceLocale(void *copy) const noexcept {
  if (table == nullptr) {
    return;
  }
// A name the copy cannot supply keeps the forward it already has.
#define VT_OWN_LOCALE_CALL(name)                                                                  \
  if (void *own = dlsym(copy, #name)) {                                                           \
    table->forward[vek_talvo_seed_slot_##name] = asFunction<void()>(own);                         \
  }
  VEK_TALVO_SEED_LOCALE(VT_OWN_LOCALE_CALL)
#undef VT_OWN_LOCALE_CALL
}

void Seed::prepareNewThreadsWith(void *namespaceUselocale) const noexcept {
  if (table != nullptr) {
    // Copied as bytes, since ISO C++ has no cast from an object pointer to a function pointer. A
    // null argument is stored as well.
    std::memcpy(&table->namespace_uselocale, &namespaceUselocale, sizeof namespaceUselocale);
  }
}

void Seed::shareStreams(void *copy) const noexcept {
  if (table != nullptr) {
    // The qualified name is needed: inside the class, the member of the same name hides the free
    // function.
    vek_talvo::shareStreams(copy, *table);
  }
}

void Seed::reportIfMissing() const noexcept {
  if (table == nullptr) {
    // openIsolated gets here only once the target is open, so a load that falls back to base does
    // not print this line.
    reportLine("warning: isolated namespace keeps its own heap and thread keys", failure);
  }
}

int eachNamespaceObject(int (*callback)(dl_phdr_info *, std::size_t, void *), void *data) noexcept {
  // The acquire pairs with the release store in adopt: whoever sees the function also sees the
  // table filled before it.
  const vek_talvo_seed_objects objects = namespaceObjects.load(std::memory_order_acquire);
  return objects != nullptr ? objects(callback, data) : 0;
}

void *seedHandle() noexcept { return seedObject.load(); }

} // namespace vek_talvo
