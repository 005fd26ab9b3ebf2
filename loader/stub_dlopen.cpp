// The entry and the load record it builds on its first call.
#include "vek_talvo_loader.h"

#include "diagnostics.h"
#include "isolated_namespace.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int kSetupFlags = RTLD_NOW;
constexpr int kCallFlags = RTLD_NOW | RTLD_NODELETE;

// Thrown out of the record's construction when there is no path to copy.
// Leaving a static's initialisation by an exception is what makes it count
// as not done, so the next call with a real path sets up afresh.
struct NoPath {};

// The record, once it exists: later calls go straight to it, past the
// initialisation guard. Until then a call also checks whether its own thread
// is inside the set-up (a target's constructor calling back in): the C++
// runtime's guard would end the process on such a recursive initialisation.
class LibraryInitialization;
std::atomic<const LibraryInitialization *> published{nullptr};
thread_local bool setupOnThisThread = false;

class SetupMark {
public:
  SetupMark() noexcept { setupOnThisThread = true; }
  ~SetupMark() { setupOnThisThread = false; }
  SetupMark(const SetupMark &) = delete;
  SetupMark &operator=(const SetupMark &) = delete;
};

const char *requirePath(const char *libraryPath) {
  if (libraryPath == nullptr) {
    throw NoPath{};
  }
  return libraryPath;
}

// The outcome of the first call, fixed for the life of this copy of the
// library.
class LibraryInitialization {
public:
  explicit LibraryInitialization(const char *libraryPath)
      : targetPath(requirePath(libraryPath)) {
    const SetupMark mark;
    if (vek_talvo::namespaceSwitchOn()) {
      isolated = vek_talvo::openIsolated(libraryPath, lmid, selfHandle,
                                         targetHandle);
    }
    if (!isolated) {
      // A failure stays in targetHandle and is answered by every call.
      targetHandle = dlopen(libraryPath, kSetupFlags);
    }
  }

  // The copy behind selfHandle stays loaded: it is never closed.
  ~LibraryInitialization() {
    if (targetHandle != nullptr) {
      (void)dlclose(targetHandle);
    }
  }

  LibraryInitialization(const LibraryInitialization &) = delete;
  LibraryInitialization &operator=(const LibraryInitialization &) = delete;

  void *open(const char *libraryPath) const noexcept {
    if (targetHandle == nullptr) {
      errno = ENOENT;
      return nullptr;
    }
    if (libraryPath == nullptr || !isTargetPath(libraryPath)) {
      errno = EINVAL;
      return nullptr;
    }
    void *handle = isolated ? dlmopen(lmid, libraryPath, kCallFlags)
                            : dlopen(libraryPath, kCallFlags);
    if (handle == nullptr) {
      vek_talvo::reportLoaderFailure("could not delay-load vek_talvo");
    }
    return handle;
  }

private:
  // One pass over the caller's path. The stored terminator takes part, so a
  // prefix or an extension of the stored path differs, and the scan never
  // goes past the caller's own terminator.
  bool isTargetPath(const char *libraryPath) const noexcept {
    return std::strncmp(libraryPath, targetPath.c_str(),
                        targetPath.size() + 1) == 0;
  }

  Lmid_t lmid = LM_ID_BASE;
  void *selfHandle = nullptr;
  void *targetHandle = nullptr;
  std::string targetPath;
  bool isolated = false;
};

} // namespace

extern "C" void *vek_talvo_stub_dlopen(const char *libraryPath) noexcept {
  if (const LibraryInitialization *record = published.load(std::memory_order_acquire)) {
    return record->open(libraryPath);
  }
  if (setupOnThisThread) {
    errno = EDEADLK;
    return nullptr;
  }
  try {
    static const LibraryInitialization init(libraryPath);
    published.store(&init, std::memory_order_release);
    return init.open(libraryPath);
  } catch (const NoPath &) {
    errno = EINVAL;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
  }
  return nullptr;
}
