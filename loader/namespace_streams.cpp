#include "namespace_streams.h"

#include <dlfcn.h>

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

} // namespace

void shareStandardStreams(void *copy) noexcept {
  point(copy, "stdin", stdin);
  point(copy, "stdout", stdout);
  point(copy, "stderr", stderr);
  void *found = dlsym(copy, "fflush");
  Flush flush = nullptr;
  std::memcpy(&flush, &found, sizeof flush);
  namespaceFlush.store(flush);
}

void shareLocale(void *copy) noexcept {
  const char *ours = std::setlocale(LC_ALL, nullptr);
  if (ours == nullptr || std::strcmp(ours, "C") == 0) {
    return;
  }
  void *found = dlsym(copy, "setlocale");
  char *(*theirs)(int, const char *) = nullptr;
  std::memcpy(&theirs, &found, sizeof theirs);
  if (theirs != nullptr) {
    (void)theirs(LC_ALL, ours);
  }
}

} // namespace vek_talvo
