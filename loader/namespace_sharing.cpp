#include "namespace_sharing.h"

#include "c_library_build.h"
#include "mend_clock.h"
#include "namespace_function.h"

#include <dlfcn.h>

#include <pthread.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace vek_talvo {
namespace {

using Flush = int (*)(std::FILE *);

// Set by the set-up in the base namespace's copy only; the copy opened into
// the namespace never sets it, so its own end flushes nothing.
std::atomic<Flush> namespaceFlush{nullptr};

// A C library in a secondary namespace accepts another C library's FILE
// objects, so its stream variables can simply hold ours.
void point(void *copy, const char *name, std::FILE *ours) noexcept {
  if (auto **theirs = static_cast<std::FILE **>(dlsym(copy, name))) {
    *theirs = ours;
  }
}

// At exit the platform loader finalises the namespaces from the highest down,
// so this runs after every destructor in the isolated namespace, the
// target's among them. The namespace's own destructors would run too early.
__attribute__((destructor)) void flushNamespaceStreams() {
  if (const Flush flush = namespaceFlush.exchange(nullptr)) {
    (void)flush(nullptr);
  }
}

// The namespace C library's list of streams, for the program's fork.
struct NamespaceStreams {
  void (*lock)();
  void (*unlock)();
  void (*reset)();
  void *(*begin)();
  void *(*end)();
  void *(*next)(void *);
  std::FILE *(*file)(void *);
};
NamespaceStreams forkedStreams{};

// A stream's lock as that C library lays it out: a count of holders and the
// holding thread, all zero when free. A stream with a lock of its caller's
// own (fsetlocking's FSETLOCKING_BYCALLER) is left alone, as the C library
// leaves it in its own children.
struct StreamLock {
  int word;
  int count;
  void *owner;
};
constexpr int kCallerLocks = 0x8000;

void resetNamespaceStreamsInChild() {
  forkedStreams.reset();
  for (void *at = forkedStreams.begin(); at != forkedStreams.end(); at = forkedStreams.next(at)) {
    std::FILE *file = forkedStreams.file(at);
    if ((file->_flags & kCallerLocks) == 0 && file->_lock != nullptr) {
      *static_cast<StreamLock *>(static_cast<void *>(file->_lock)) = StreamLock{};
    }
  }
}

} // namespace

void shareStandardStreams(void *copy) noexcept {
  const MendClock clock("standard streams");
  point(copy, "stdin", stdin);
  point(copy, "stdout", stdout);
  point(copy, "stderr", stderr);
  namespaceFlush.store(functionOf<int(std::FILE *)>(copy, "fflush"));
}

void shareLocale(void *copy) noexcept {
  const MendClock clock("locale");
  const char *ours = std::setlocale(LC_ALL, nullptr);
  if (ours == nullptr || std::strcmp(ours, "C") == 0) {
    return;
  }
  if (auto *theirs = functionOf<char *(int, const char *)>(copy, "setlocale")) {
    (void)theirs(LC_ALL, ours);
  }
}

void enableStreamLocking(void *copy) noexcept {
  const MendClock clock("stream locks");
  auto *enableLocks = functionOf<void()>(copy, "_IO_enable_locks");
  auto *singleThreaded = static_cast<char *>(dlsym(copy, "__libc_single_threaded"));
  if (enableLocks != nullptr && singleThreaded != nullptr) {
    enableLocks();
    __atomic_store_n(singleThreaded, 0, __ATOMIC_RELAXED);
    return;
  }
  using Create = int(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  auto *create = functionOf<Create>(copy, "pthread_create");
  auto *join = functionOf<int(pthread_t, void **)>(copy, "pthread_join");
  // The join is a cancellation point, and the set-up must not be one: a
  // thread cancelled while it sets up would unwind into the entry's noexcept
  // boundary. The cancellation acts at the caller's next cancellation point.
  int cancelState = PTHREAD_CANCEL_ENABLE;
  (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  pthread_t thread;
  if (create != nullptr && join != nullptr &&
      create(&thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr) == 0) {
    (void)join(thread, nullptr);
  }
  int ignored = 0;
  (void)pthread_setcancelstate(cancelState, &ignored);
}

void lockStreamsAcrossFork(void *copy) noexcept {
  const MendClock clock("stream locks across fork");
  // The child's reset writes that C library's stream locks as this build
  // lays them out.
  if (!sameBuildFor("stream locks across fork")) {
    return;
  }
  using Step = void();
  NamespaceStreams streams{};
  streams.lock = functionOf<Step>(copy, "_IO_list_lock");
  streams.unlock = functionOf<Step>(copy, "_IO_list_unlock");
  streams.reset = functionOf<Step>(copy, "_IO_list_resetlock");
  streams.begin = functionOf<void *()>(copy, "_IO_iter_begin");
  streams.end = functionOf<void *()>(copy, "_IO_iter_end");
  streams.next = functionOf<void *(void *)>(copy, "_IO_iter_next");
  streams.file = functionOf<std::FILE *(void *)>(copy, "_IO_iter_file");
  if (streams.lock == nullptr || streams.unlock == nullptr || streams.reset == nullptr ||
      streams.begin == nullptr || streams.end == nullptr || streams.next == nullptr ||
      streams.file == nullptr) {
    return;
  }
  forkedStreams = streams;
  // The program's fork runs these, as the namespace's own fork would do the
  // same around its own: no thread of the library's is then in the middle of
  // opening or closing a stream when the child is made, and the child starts
  // with every stream's lock free, whichever thread held it.
  (void)pthread_atfork([] { forkedStreams.lock(); }, [] { forkedStreams.unlock(); },
                       resetNamespaceStreamsInChild);
}

} // namespace vek_talvo
