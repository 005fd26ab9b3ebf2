// Runs one scenario of a library whose C library acts on its own behalf: the
// library is delay-loaded through the loader (isolated or not, as the
// environment says), then each argument is a step.
//
//   open:PATH          delay-load the library
//   threads:CREATOR    the library starts a thread by CREATOR (pthread_create,
//                      thrd_create, std::thread; or one that notifies it:
//                      timer, aio_read, mq_notify, getaddrinfo_a), which
//                      allocates and frees blocks over
//                      1 KiB while the program does the same; then the
//                      destructors that ran on that thread
//   end:HOW:STATUS     the program registers an exit handler, the library
//                      one of its own, the program leaves a line in its
//                      stdout buffer, and the library ends the process by
//                      HOW (exit, err, errx, error, quick_exit; on_exit
//                      registers a handler, then the program exits)
//   fork-plugin:PATH   the library loads the plugin at PATH, which registers
//                      fork handlers, the program forks, the library unloads
//                      the plugin, the program forks again
//   heap:HOW           (with the program's own heap preloaded) the library
//                      allocates by HOW; the program checks the block and
//                      frees it, and both read its usable size
#include "library_steps.h"
#include "vek_talvo_loader.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using vt_scenario::fn;
using vt_scenario::library;
using vt_scenario::say;

void stepOpen(const std::string &path) {
  library = vek_talvo_stub_dlopen(path.c_str());
  say(std::string("open -> ") + (library != nullptr ? "ok" : "failed"));
  if (library == nullptr) {
    std::exit(3);
  }
}

void stepThreads(const std::string &creator) {
  if (fn<int(const char *)>("vt_inner_start")(creator.c_str()) != 0) {
    say("threads " + creator + " -> not started");
    return;
  }
  auto *working = fn<int()>("vt_inner_working");
  void *kept[8] = {};
  for (unsigned i = 0; working() != 0 && i < 50000000; ++i) {
    const unsigned slot = (i * 3) % 8;
    std::free(kept[slot]);
    kept[slot] = std::malloc(1200 + (i * 53) % 2900);
    std::memset(kept[slot], static_cast<int>(i), 16);
  }
  for (void *block : kept) {
    std::free(block);
  }
  say("threads " + creator + " -> destructors run: " +
      fn<const char *()>("vt_inner_finish")());
}

void stepEnd(const std::string &how, int status) {
  std::atexit([] { std::fputs("the program's exit handler ran\n", stdout); });
  fn<void()>("vt_inner_register_exit_handler")();
  std::fputs("a line left in the buffer\n", stdout);
  fn<void(const char *, int)>("vt_inner_end")(how.c_str(), status);
  std::exit(status);
}

// What the child's exit says: its status, or the signal that ended it.
std::string ended(int status) {
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "stopped";
}

void stepForkPlugin(const std::string &path) {
  if (fn<int(const char *)>("vt_inner_load_plugin")(path.c_str()) != 0) {
    say("fork-plugin -> not loaded");
    return;
  }
  auto *counts = fn<int()>("vt_inner_plugin_counts");
  pid_t child = fork();
  if (child == 0) {
    _exit(counts() % 10);
  }
  int status = 0;
  (void)waitpid(child, &status, 0);
  const int inParent = counts();
  const int unloaded = fn<int()>("vt_inner_unload_plugin")();
  // The plugin's handlers are gone with it: neither side may call them.
  child = fork();
  if (child == 0) {
    _exit(0);
  }
  int after = 0;
  (void)waitpid(child, &after, 0);
  say("fork-plugin -> while loaded: prepare " + std::to_string(inParent / 100) + ", parent " +
      std::to_string(inParent / 10 % 10) + ", child " +
      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "; unloaded " +
      std::to_string(unloaded) + "; the next child " + ended(after));
}

void stepHeap(const std::string &how) {
  auto *gave = reinterpret_cast<int (*)(void *)>(dlsym(RTLD_DEFAULT, "vt_own_heap_gave"));
  if (gave == nullptr) {
    say("heap -> the program's own heap is not preloaded");
    return;
  }
  auto *usable = fn<std::size_t(void *)>("vt_inner_usable_size");
  void *theirs = fn<void *(const char *, std::size_t)>("vt_inner_allocate")(how.c_str(), 1000);
  std::string line = "heap " + how + " -> from " +
                     (gave(theirs) != 0 ? "the program's heap" : "another heap");
  if (how != "malloc") {
    line += reinterpret_cast<std::uintptr_t>(theirs) % 256 == 0 ? ", aligned" : ", not aligned";
  }
  line += ", usable size " + std::to_string(usable(theirs)) + " (the program reads " +
          std::to_string(malloc_usable_size(theirs)) + ")";
  std::free(theirs);
  void *ours = std::malloc(100);
  line += "; the program's block " + std::to_string(usable(ours)) + "; both freed";
  fn<void(void *)>("vt_inner_free")(ours);
  say(line);
}

bool runStep(const std::string &step) {
  const std::size_t colon = step.find(':');
  const std::string verb = step.substr(0, colon);
  const std::string argument = colon == std::string::npos ? "" : step.substr(colon + 1);
  if (verb == "open") stepOpen(argument);
  else if (verb == "threads") stepThreads(argument);
  else if (verb == "end") {
    const std::size_t second = argument.find(':');
    stepEnd(argument.substr(0, second), std::stoi(argument.substr(second + 1)));
  }
  else if (verb == "fork-plugin") stepForkPlugin(argument);
  else if (verb == "heap") stepHeap(argument);
  else return false;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (!runStep(argv[i])) {
      std::fprintf(stderr, "unknown step: %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}
