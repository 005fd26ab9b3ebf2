// Runs one scenario of a program and a library that share a process: the
// library is delay-loaded through the loader (isolated or not, as the
// environment says), then each argument is a step that prints one line.
//
//   early-threads:N  start N threads now, before the library is loaded; they
//                    wait, and take part in "format" later
//   program-key      make a thread key of the program's, with a value
//   open:PATH        delay-load the library (the sharer fixture, or PATH's
//                    real library for xml-memory and curl-memory)
//   cancelled-open:PATH  the same, on a thread whose cancellation is
//                    already pending: the call finishes, the cancellation
//                    acts afterwards
//   format           main, the early threads and four new threads format
//                    numbers and classify characters in the library
//   format-entering  four new threads call the entry, then do the same
//   callback         a thread of the library's calls back into the program,
//                    which formats a number
//   thread-ends      the library's threads end by pthread_exit and by
//                    cancellation
//   keys             the library's fresh key reads NULL, the program's
//                    keeps its value; destructors run at a thread's exit
//   memory           blocks small and large cross both ways
//   xml-memory | curl-memory   the same with libxml2's and libcurl's own
//   xml-number | curl-format   libxml2 or libcurl formats a number on the
//                    main thread and on four new ones
//   leak             the library loses a block
//   fork:N           N forks while a library thread allocates
//   fork-streams:N   N forks while a library thread opens and closes
//                    streams; each child flushes the library's streams
//   atfork           the library's fork handler runs in the child
//   exit:N           the program registers an exit handler and leaves a
//                    line in its stdout buffer, then the library exits with N
//   environment      setenv after the load is seen by the library, and back
//   errno            errno and h_errno set by the library and its C library
//   streams:PATH     two threads write 500,000 bytes each through the
//                    library to a stream it opened
//   setuid           the library changes the user id while threads run
//   seed-table       each of the program's functions in the seed's table is
//                    what dlsym(RTLD_DEFAULT) gives the program (isolated)
#include "library_steps.h"
#include "seed/seed_table.h"
#include "vek_talvo_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <netdb.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using vt_scenario::fn;
using vt_scenario::library;
using vt_scenario::say;

// --- Formatting on every thread -------------------------------------------

std::string formatInLibrary() {
  char formatted[64];
  char upper[64];
  fn<int(char *, std::size_t)>("vt_format")(formatted, sizeof formatted);
  const int digits = fn<int(const char *, char *)>("vt_classify")("vek1talvo2", upper);
  return std::string(formatted) + " / " + std::to_string(digits) + " digits " + upper;
}

struct Early {
  std::vector<std::thread> threads;
  std::vector<std::string> results;
  sem_t go;
};
Early early;

void stepEarlyThreads(int count) {
  sem_init(&early.go, 0, 0);
  early.results.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    early.threads.emplace_back([i] {
      while (sem_wait(&early.go) != 0) {
      }
      early.results[static_cast<std::size_t>(i)] = formatInLibrary();
    });
  }
  say("early-threads -> " + std::to_string(count));
}

// What `work` gives on each of `count` new threads, joined.
template <class Work> std::vector<std::string> onNewThreads(std::size_t count, Work work) {
  std::vector<std::string> results(count);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&results, &work, i] { results[i] = work(); });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  return results;
}

// "label -> 9x result": equal results counted together.
void sayTally(const std::string &label, const std::vector<std::string> &results) {
  std::map<std::string, int> tally;
  for (const std::string &result : results) {
    ++tally[result];
  }
  std::string line = label + " ->";
  for (const auto &[result, n] : tally) {
    line += " " + std::to_string(n) + "x " + result;
  }
  say(line);
}

void stepFormat() {
  std::vector<std::string> results = {formatInLibrary()};
  for (std::size_t i = 0; i < early.threads.size(); ++i) {
    sem_post(&early.go);
  }
  for (auto &thread : early.threads) {
    thread.join();
  }
  results.insert(results.end(), early.results.begin(), early.results.end());
  const std::vector<std::string> late = onNewThreads(4, formatInLibrary);
  results.insert(results.end(), late.begin(), late.end());
  sayTally("format", results);
}

std::string libraryPath;

void stepFormatEntering() {
  sayTally("format-entering", onNewThreads(4, [] {
             void *handle = vek_talvo_stub_dlopen(libraryPath.c_str());
             std::string result = formatInLibrary();
             dlclose(handle);
             return result;
           }));
}

void formatInProgram(void *into) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %g", 1.5, 0.125);
  *static_cast<std::string *>(into) = std::string(text) + " | " + formatInLibrary();
}

void stepCallback() {
  std::string result;
  const int status = fn<int(void (*)(void *), void *)>("vt_call_back_from_thread")(formatInProgram, &result);
  say("callback -> " + std::to_string(status) + ": " + result);
}

// --- Thread keys -----------------------------------------------------------

pthread_key_t programKey;
char programValue[] = "program's";

void stepProgramKey() {
  const int made = pthread_key_create(&programKey, nullptr);
  say("program-key -> " + std::to_string(made) + " " +
      std::to_string(pthread_setspecific(programKey, programValue)));
}

void stepKeys() {
  const int fresh = fn<int()>("vt_fresh_key_reads_null")();
  std::thread([] { (void)fn<int()>("vt_hold_thread_state")(); }).join();
  const char *kept = static_cast<const char *>(pthread_getspecific(programKey));
  say(std::string("keys -> fresh key ") + (fresh == 1 ? "reads NULL" : "reads a value") +
      ", program's key holds " + (kept != nullptr ? kept : "NULL") +
      ", destructors at a thread's exit: key " + std::to_string(fn<int()>("vt_key_destructor_runs")()) +
      ", thread-exit " + std::to_string(fn<int()>("vt_exit_destructor_runs")()));
}

// --- Memory ----------------------------------------------------------------

std::string bigText(std::size_t size, char c) { return std::string(size, c); }

void stepMemory() {
  auto *dup = fn<char *(const char *)>("vt_strdup");
  auto *release = fn<void(void *)>("vt_free");
  auto *resize = fn<void *(void *, std::size_t)>("vt_realloc");
  int ok = 0;
  for (std::size_t size : {16u, 1024u, 4096u, 200000u}) {
    const std::string text = bigText(size, 'v');
    char *copy = dup(text.c_str());
    ok += copy != nullptr && text == copy;
    std::free(copy); // made there, freed here
    char *ours = static_cast<char *>(std::malloc(size));
    release(ours); // made here, freed there
    auto *grown = static_cast<char *>(resize(std::malloc(size), size * 4));
    std::memset(grown, 'x', size * 4);
    grown = static_cast<char *>(std::realloc(grown, size * 8));
    release(grown);
  }
  say("memory -> " + std::to_string(ok) + " of 4 copies intact, every block freed across");
}

void stepXmlMemory() {
  auto *strdupXml = fn<unsigned char *(const unsigned char *)>("xmlStrdup");
  auto **freeXml = static_cast<void (**)(void *)>(dlsym(library, "xmlFree"));
  const std::string text = bigText(4096, 'x');
  unsigned char *copy = strdupXml(reinterpret_cast<const unsigned char *>(text.c_str()));
  const bool intact = copy != nullptr && text == reinterpret_cast<char *>(copy);
  std::free(copy);
  (*freeXml)(std::malloc(2048));
  say(std::string("xml-memory -> ") + (intact ? "copy intact" : "copy damaged") +
      ", freed across both ways");
}

void stepCurlMemory() {
  auto *escape = fn<char *(void *, const char *, int)>("curl_easy_escape");
  auto *freeCurl = fn<void(void *)>("curl_free");
  const std::string text = bigText(2048, ' ');
  char *escaped = escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  const std::size_t length = escaped != nullptr ? std::strlen(escaped) : 0;
  std::free(escaped);
  freeCurl(std::malloc(4096));
  say("curl-memory -> escaped to " + std::to_string(length) + " bytes, freed across both ways");
}

void stepXmlNumber() {
  auto *cast = fn<unsigned char *(double)>("xmlXPathCastNumberToString");
  auto **freeXml = static_cast<void (**)(void *)>(dlsym(library, "xmlFree"));
  auto format = [cast, freeXml] {
    unsigned char *text = cast(0.25);
    std::string result = text != nullptr ? reinterpret_cast<char *>(text) : "(null)";
    (*freeXml)(text);
    return result;
  };
  std::vector<std::string> results = onNewThreads(4, format);
  results.push_back(format());
  sayTally("xml-number", results);
}

void stepCurlFormat() {
  auto *print = fn<char *(const char *, ...)>("curl_maprintf");
  auto format = [print] {
    char *text = print("%.2f %d", 3.14159, 42);
    std::string result = text != nullptr ? text : "(null)";
    std::free(text); // the program's free, on the library's block
    return result;
  };
  std::vector<std::string> results = onNewThreads(4, format);
  results.push_back(format());
  sayTally("curl-format", results);
}

// --- Processes -------------------------------------------------------------

void stepFork(int count) {
  fn<int()>("vt_start_allocating")();
  int done = 0;
  for (int i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(3); // a child that hangs on a lock ends here
      void *block = std::malloc(4096);
      std::free(block);
      char *copy = fn<char *(const char *)>("vt_strdup")("child");
      fn<void(void *)>("vt_free")(copy);
      fn<void()>("vt_free_handed_over")();
      _exit(0);
    }
    // Exited, not hung nor crashed (under a memory checker a child exits
    // with the checker's status for what it found in the child's heap).
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      ++done;
    }
  }
  fn<int()>("vt_stop_allocating")();
  say("fork -> " + std::to_string(done) + " of " + std::to_string(count) + " children done");
}

void stepForkStreams(int count) {
  fn<int()>("vt_start_streaming")();
  int done = 0;
  for (int i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      // A child that hangs on the list of streams, or on a stream's lock,
      // ends here. The flush is what an exit would do first; _exit keeps a
      // leak checker from taking the forking thread's streams for leaks.
      alarm(3);
      _exit(fn<int()>("vt_flush_all")() == 0 ? 0 : 1);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      ++done;
    }
  }
  fn<int()>("vt_stop_streaming")();
  say("fork-streams -> " + std::to_string(done) + " of " + std::to_string(count) +
      " children done");
}

void stepExit(int status) {
  std::atexit([] { std::fputs("exit -> the program's exit handler ran\n", stdout); });
  std::fputs("exit -> a line left in the buffer\n", stdout);
  fn<void(int)>("vt_exit")(status);
}

void stepAtfork() {
  const int registered = fn<int()>("vt_register_fork_handler")();
  const pid_t child = fork();
  if (child == 0) {
    _exit(fn<int()>("vt_child_handler_runs")());
  }
  int status = 0;
  waitpid(child, &status, 0);
  say("atfork -> " + std::to_string(registered) + ", the child ran the library's handler " +
      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " time(s)");
}

void stepSetuid() {
  std::atomic<bool> stop{false};
  std::atomic<int> spins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        spins.fetch_add(1);
        std::this_thread::yield();
      }
    });
  }
  while (spins.load() < 100) {
    std::this_thread::yield();
  }
  const int result = fn<int()>("vt_setuid_to_own")();
  stop.store(true);
  for (auto &thread : threads) {
    thread.join();
  }
  say("setuid -> " + std::to_string(result) + ", " + std::to_string(threads.size()) +
      " threads carried on");
}

// --- Environment and errno -------------------------------------------------

void stepEnvironment() {
  auto *libraryGetenv = fn<const char *(const char *)>("vt_getenv");
  setenv("VT_LATE", "late", 1);
  // Enough to make the program's C library move the array.
  for (int i = 0; i < 200; ++i) {
    setenv(("VT_MANY_" + std::to_string(i)).c_str(), std::to_string(i).c_str(), 1);
  }
  const char *late = libraryGetenv("VT_LATE");
  const char *last = libraryGetenv("VT_MANY_199");
  fn<int(const char *, const char *)>("vt_setenv")("VT_FROM_LIBRARY", "library's");
  const char *back = std::getenv("VT_FROM_LIBRARY");
  say(std::string("environment -> the library sees ") + (late != nullptr ? late : "nothing") +
      " and " + (last != nullptr ? last : "nothing") + ", the program sees " +
      (back != nullptr ? back : "nothing"));
}

std::string errnoName(int value) {
  switch (value) {
  case ERANGE: return "ERANGE";
  case ENOENT: return "ENOENT";
  case 0: return "0";
  default: return std::to_string(value);
  }
}

void stepErrno() {
  errno = 0;
  fn<void(int)>("vt_set_errno")(ERANGE);
  const int set = errno;
  errno = 0;
  const int opened = fn<int(const char *)>("vt_open_missing")("/nonexistent/vt-missing");
  const int failed = errno;
  h_errno = 0;
  fn<void(int)>("vt_set_h_errno")(HOST_NOT_FOUND);
  const int host = h_errno;
  say("errno -> set " + errnoName(set) + ", open " + std::to_string(opened) + " " +
      errnoName(failed) + ", h_errno " + (host == HOST_NOT_FOUND ? "HOST_NOT_FOUND" : std::to_string(host)));
}

void stepStreams(const std::string &path) {
  void *stream = fn<void *(const char *)>("vt_open_stream")(path.c_str());
  auto *put = fn<void(void *, int, long)>("vt_put");
  std::thread a([&] { put(stream, 'a', 500000); });
  std::thread b([&] { put(stream, 'b', 500000); });
  a.join();
  b.join();
  const int closed = fn<int(void *)>("vt_close_stream")(stream);
  struct stat info {};
  stat(path.c_str(), &info);
  say("streams -> " + std::to_string(closed) + ", " + std::to_string(info.st_size) + " bytes");
}

void stepOpen(const std::string &path) {
  libraryPath = path;
  library = vek_talvo_stub_dlopen(path.c_str());
  say(std::string("open -> ") + (library != nullptr ? "ok" : "failed"));
  if (library == nullptr) {
    std::exit(3);
  }
}

struct PendingCancel {
  std::string path;
  std::atomic<bool> cancelled{false};
  bool loaded = false;
};

void *openWhileCancelled(void *argument) {
  auto *call = static_cast<PendingCancel *>(argument);
  while (!call->cancelled.load()) {
    // No cancellation point here: the cancellation waits, pending.
  }
  library = vek_talvo_stub_dlopen(call->path.c_str());
  call->loaded = library != nullptr;
  pthread_testcancel();
  return nullptr;
}

void stepCancelledOpen(const std::string &path) {
  PendingCancel call;
  call.path = path;
  pthread_t thread;
  pthread_create(&thread, nullptr, openWhileCancelled, &call);
  pthread_cancel(thread);
  call.cancelled.store(true);
  void *status = nullptr;
  pthread_join(thread, &status);
  say(std::string("cancelled-open -> ") + (call.loaded ? "ok" : "failed") +
      (status == PTHREAD_CANCELED ? ", cancelled afterwards" : ", not cancelled"));
}

// The seed is the first object of the library's namespace.
void stepSeedTable() {
  link_map *map = nullptr;
  Lmid_t lmid = 0;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || dlinfo(library, RTLD_DI_LMID, &lmid) != 0) {
    say("seed-table -> no namespace");
    return;
  }
  while (map->l_prev != nullptr) {
    map = map->l_prev;
  }
  void *seed = dlmopen(lmid, map->l_name, RTLD_LAZY | RTLD_NOLOAD);
  const auto *table =
      seed != nullptr ? static_cast<const vek_talvo_seed_table *>(dlsym(seed, VEK_TALVO_SEED_TABLE))
                      : nullptr;
  if (table == nullptr) {
    say("seed-table -> no seed");
    return;
  }
  int slots = 0;
  std::string differing;
  auto compare = [&](const char *name, const void *slot) {
    void *held = nullptr;
    std::memcpy(&held, slot, sizeof held);
    ++slots;
    if (held != dlsym(RTLD_DEFAULT, name)) {
      differing += std::string(" ") + name;
    }
  };
  const char *const forwards[] = {
#define VT_NAME(name) #name,
      VEK_TALVO_SEED_FORWARDS(VT_NAME)
#undef VT_NAME
  };
  for (int i = 0; i < vek_talvo_seed_forward_count; ++i) {
    compare(forwards[i], &table->forward[i]);
  }
#define VT_STREAM(type, name, parameters) compare(#name, &table->streams.program.name);
  VEK_TALVO_SEED_STREAM_CALLS(VT_STREAM)
#undef VT_STREAM
  compare("pthread_create", &table->create);
  compare("thrd_create", &table->create_c11);
  compare("dl_iterate_phdr", &table->iterate_objects);
  compare("malloc", &table->allocate);
  compare("free", &table->release);
  compare("__register_atfork", &table->register_atfork);
  say("seed-table -> " + (differing.empty() ? std::to_string(slots) + " slots as the program binds them"
                                            : "differ:" + differing));
}

bool runStep(const std::string &step) {
  const std::size_t colon = step.find(':');
  const std::string verb = step.substr(0, colon);
  const std::string argument = colon == std::string::npos ? "" : step.substr(colon + 1);
  if (verb == "early-threads") stepEarlyThreads(std::stoi(argument));
  else if (verb == "program-key") stepProgramKey();
  else if (verb == "open") stepOpen(argument);
  else if (verb == "unsetenv") {
    unsetenv(argument.c_str());
    say("unsetenv -> ok");
  }
  else if (verb == "cancelled-open") {
    libraryPath = argument;
    stepCancelledOpen(argument);
  }
  else if (verb == "format") stepFormat();
  else if (verb == "format-entering") stepFormatEntering();
  else if (verb == "callback") stepCallback();
  else if (verb == "keys") stepKeys();
  else if (verb == "thread-ends") {
    const long ended = fn<long()>("vt_end_threads")();
    say("thread-ends -> exit value " + std::to_string(ended % 1000) +
        (ended % 10000 >= 1000 ? ", cancelled" : ", not cancelled") +
        (ended >= 10000 ? ", cleanup ran" : ", no cleanup"));
  }
  else if (verb == "memory") stepMemory();
  else if (verb == "xml-memory") stepXmlMemory();
  else if (verb == "curl-memory") stepCurlMemory();
  else if (verb == "xml-number") stepXmlNumber();
  else if (verb == "curl-format") stepCurlFormat();
  else if (verb == "leak") {
    fn<void()>("vt_leak")();
    say("leak -> left");
  } else if (verb == "fork") stepFork(std::stoi(argument));
  else if (verb == "fork-streams") stepForkStreams(std::stoi(argument));
  else if (verb == "atfork") stepAtfork();
  else if (verb == "exit") stepExit(std::stoi(argument));
  else if (verb == "environment") stepEnvironment();
  else if (verb == "errno") stepErrno();
  else if (verb == "streams") stepStreams(argument);
  else if (verb == "setuid") stepSetuid();
  else if (verb == "seed-table") stepSeedTable();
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
