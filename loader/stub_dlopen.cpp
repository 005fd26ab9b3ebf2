// The entry and the load record it builds on its first call.
#include "vek_talvo_loader.h"

#include "copy_calls.h"
#include "data_agreement.h"
#include "diagnostics.h"
#include "isolated_namespace.h"
#include "open_flags.h"
#include "thread_state_sharing.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

// The record, once it exists: later calls go straight to it, past the
// initialisation guard. Until then a call also checks whether its own thread
// is inside the set-up (a target's constructor calling back in): the C++
// runtime's guard would end the process on such a recursive initialisation.
// Once the record has ended (exit handlers and destructors that run after
// it, other threads still calling while the process exits), calls find it
// gone and nothing of it is read.
class LibraryInitialization;
std::atomic<const LibraryInitialization *> published{nullptr};
std::atomic<bool> recordEnded{false};
thread_local bool setupOnThisThread = false;

class SetupMark {
public:
  SetupMark() noexcept { setupOnThisThread = true; }
  ~SetupMark() { setupOnThisThread = false; }
  SetupMark(const SetupMark &) = delete;
  SetupMark &operator=(const SetupMark &) = delete;
};

// The outcome of the first call, fixed for the life of this copy of the
// library.
class LibraryInitialization {
public:
  explicit LibraryInitialization(const char *libraryPath) : targetPath(libraryPath) {
    const SetupMark mark;
    if (vek_talvo::namespaceSwitchOn()) {
      const vek_talvo::IsolatedLoad load = vek_talvo::openIsolated(libraryPath);
      lmid = load.lmid;
      selfHandle = load.selfHandle;
      targetHandle = load.targetHandle;
      isolated = targetHandle != nullptr;
      // The stubs' run-time part sets up with the loader's own file as the
      // target, and calls again after each open of its own into the
      // namespace: those calls are the ones that follow a load.
      afterOpens = isolated && targetHandle == selfHandle;
      if (isolated && !afterOpens) {
        // What came in with the target binds to the redirected copies (the
        // program's environ) before anyone calls into it.
        vek_talvo::agreeOnRedirectedData(false);
      }
    }
    if (!isolated) {
      // A failure stays in targetHandle and is answered by every call.
      targetHandle = dlopen(libraryPath, vek_talvo::kSetupFlags);
    }
  }

  // The copy behind selfHandle stays loaded: it is never closed.
  ~LibraryInitialization() {
    // Ended before unpublished: a call that no longer finds the record must
    // not take the guard's way to it either.
    recordEnded.store(true);
    published.store(nullptr);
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
    if (isolated) {
      vek_talvo::prepareThisThread();
    }
    void *handle = isolated ? dlmopen(lmid, libraryPath, vek_talvo::kKeptFlags)
                            : dlopen(libraryPath, vek_talvo::kKeptFlags);
    if (handle == nullptr) {
      vek_talvo::reportLoaderFailure("could not delay-load vek_talvo");
    } else if (afterOpens) {
      // The stubs have opened more into the namespace: it shares the
      // program's thread state too.
      vek_talvo::shareNamespaceObjects();
      // And each object binds to the copies of data objects that the stubs
      // pointed the library's own references at, which they do before they
      // call. A direct caller's target never has its references pointed
      // elsewhere, and the opens from inside the namespace are followed by
      // the seed: its calls walk nothing.
      vek_talvo::agreeOnRedirectedData(false);
    }
    return handle;
  }

private:
  // One pass over the caller's path. The stored terminator takes part, so a
  // prefix or an extension of the stored path differs, and the scan never
  // goes past the caller's own terminator.
  bool isTargetPath(const char *libraryPath) const noexcept {
    return std::strncmp(libraryPath, targetPath.c_str(), targetPath.size() + 1) == 0;
  }

  Lmid_t lmid = LM_ID_BASE;
  void *selfHandle = nullptr;
  void *targetHandle = nullptr;
  std::string targetPath;
  bool isolated = false;
  bool afterOpens = false;
};

__attribute__((noinline, cold)) void *firstCall(const char *libraryPath) noexcept {
  if (vek_talvo::Entry *entry = vek_talvo::servingEntry()) {
    // This is a loader's copy in its namespace, which is no loader of its
    // own.
    return entry(libraryPath);
  }
  if (recordEnded.load()) {
    // The set-up's reference is gone with the record.
    errno = ENOENT;
    return nullptr;
  }
  if (setupOnThisThread) {
    errno = EDEADLK;
    return nullptr;
  }
  if (libraryPath == nullptr) {
    // Nothing to serve: the set-up stays undone for a call with a path.
    errno = EINVAL;
    return nullptr;
  }
  try {
    // Leaving this initialisation by an exception makes it count as not
    // done, so the next call sets up afresh.
    static const LibraryInitialization init(libraryPath);
    published.store(&init, std::memory_order_release);
    return init.open(libraryPath);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
  }
  return nullptr;
}

} // namespace

extern "C" void *vek_talvo_stub_dlopen(const char *libraryPath) noexcept {
  if (const LibraryInitialization *record = published.load(std::memory_order_acquire)) {
    return record->open(libraryPath);
  }
  return firstCall(libraryPath);
}
