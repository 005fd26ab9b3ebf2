// Runs one scenario against the loader in a process of its own: each
// argument is a step, each step prints one line on standard output.
//
//   open:PATH        call the entry with a fresh copy of PATH
//   null             call the entry with a null path
//   huge:MB          call the entry with an MB-long path, in an address
//                    space too small to copy it
//   threads:N:PATH   N threads, released together, call the entry with their
//                    own copies of PATH, then call it 100 times more
//   sym:NAME         call int NAME(void) found in the last handle
//   text:NAME        call const char *NAME(void) found in the last handle
//   setlocale:NAME   setlocale(LC_ALL, NAME) in the program
//   addr:NAME        name the address of NAME in the last handle
//   ns               the link-map namespace of the last handle
//   objects          the objects in that namespace, in load order
//   finds            how many objects the loader has looked up by address
//                    since the last such step (the seam counts them)
//   close            dlclose the last handle
//   base-open:PATH   dlopen PATH directly, RTLD_NOW
//   host-open:PATH   dlopen the loader itself and use its entry from there
//   host-close       dlclose the loader again
//   reenter-env:PATH let the re-entering fixture call the entry with PATH
//   exhaust:PATH     open PATH into new namespaces until none is left
//   zlib | xml | z3  call into the real library behind the last handle
//   after-end:PATH   at exit, once the loader's record has ended, call the
//                    entry with PATH, and let a thread started now do so too
//   cancel-write:PATH  a thread calls the entry with PATH while standard
//                    error is a full pipe, and is cancelled while the
//                    loader's line waits there
//   setenv:K=V  unsetenv:K  copy:FROM:TO  head:FROM:TO:BYTES  write:PATH:TEXT
//   symlink:TARGET:LINK  rm:PATH  mkdir:PATH  chdir:PATH  close-stderr
//
// Handles and addresses are shown as h1, h2, ... and a1, a2, ... in order of
// appearance; errno by name. Before every call of the entry errno is set to
// a sentinel, so a null result that leaves it untouched shows as such.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef VT_SCENARIO_HOSTED
#include "vek_talvo_loader.h"
#endif

namespace {

using Entry = void *(*)(const char *);

constexpr int kSentinel = 9999;

#ifdef VT_SCENARIO_HOSTED
Entry entry = nullptr;
#else
Entry entry = &vek_talvo_stub_dlopen;
#endif
void *hostHandle = nullptr;
void *lastHandle = nullptr;
std::map<const void *, int> handleIds;
std::map<const void *, int> addressIds;

std::string errnoName(int value) {
  switch (value) {
  case 0: return "0";
  case ENOENT: return "ENOENT";
  case EINVAL: return "EINVAL";
  case ENOMEM: return "ENOMEM";
  case EDEADLK: return "EDEADLK";
  case EXDEV: return "EXDEV";
  case EBADF: return "EBADF";
  case kSentinel: return "untouched";
  default: return std::to_string(value);
  }
}

std::string idOf(std::map<const void *, int> &ids, const char *prefix, const void *p) {
  auto found = ids.emplace(p, static_cast<int>(ids.size()) + 1).first;
  return prefix + std::to_string(found->second);
}

std::string resultOf(void *handle, int error) {
  return handle != nullptr ? idOf(handleIds, "h", handle) : "null " + errnoName(error);
}

void say(const std::string &line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void *callEntry(const char *path) {
  if (entry == nullptr) {
    say("no entry: host-open first");
    std::exit(3);
  }
  errno = kSentinel;
  return entry(path);
}

void stepOpen(const std::string &path) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  void *handle = callEntry(copy.data());
  const int error = errno;
  if (handle != nullptr) {
    lastHandle = handle;
  }
  say("open -> " + resultOf(handle, error));
}

void stepNull() {
  void *handle = callEntry(nullptr);
  say("null -> " + resultOf(handle, errno));
}

void stepHuge(const std::string &megabytes) {
  const std::size_t size = std::stoul(megabytes) << 20;
  std::string path(size, 'x');
  // Leave room for what the process has, but not for a second copy.
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  limit.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + size / 2;
  setrlimit(RLIMIT_AS, &limit);
  void *handle = callEntry(path.c_str());
  const int error = errno;
  limit.rlim_cur = RLIM_INFINITY;
  setrlimit(RLIMIT_AS, &limit);
  say("huge -> " + resultOf(handle, error));
}

void stepThreads(const std::string &argument) {
  const std::size_t colon = argument.find(':');
  const int count = std::stoi(argument.substr(0, colon));
  const std::string path = argument.substr(colon + 1);
  pthread_barrier_t barrier;
  pthread_barrier_init(&barrier, nullptr, static_cast<unsigned>(count));
  std::vector<void *> handles(count);
  std::vector<int> errors(count);
  std::vector<int> laterMismatches(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      const std::string own = path;
      pthread_barrier_wait(&barrier);
      errno = kSentinel;
      handles[i] = entry(own.c_str());
      errors[i] = errno;
      for (int n = 0; n < 100; ++n) {
        void *again = entry(own.c_str());
        laterMismatches[i] += again != handles[i];
        if (again != nullptr) {
          dlclose(again);
        }
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  pthread_barrier_destroy(&barrier);
  std::map<std::string, int> tally;
  int mismatches = 0;
  for (int i = 0; i < count; ++i) {
    ++tally[resultOf(handles[i], errors[i])];
    mismatches += laterMismatches[i];
    if (handles[i] != nullptr) {
      lastHandle = handles[i];
    }
  }
  std::string line = "threads " + std::to_string(count) + " ->";
  for (const auto &[result, n] : tally) {
    line += " " + std::to_string(n) + "x " + result;
  }
  say(line + ", later calls differing " + std::to_string(mismatches));
}

void *symbolOf(const std::string &name) {
  return lastHandle != nullptr ? dlsym(lastHandle, name.c_str()) : nullptr;
}

void stepSym(const std::string &name) {
  auto *function = reinterpret_cast<int (*)()>(symbolOf(name));
  say("sym " + name + " -> " + (function != nullptr ? std::to_string(function()) : "missing"));
}

void stepText(const std::string &name) {
  auto *function = reinterpret_cast<const char *(*)()>(symbolOf(name));
  const char *text = function != nullptr ? function() : nullptr;
  say("text " + name + " -> " + (text != nullptr ? text : "(null)"));
}

void stepAddr(const std::string &name) {
  void *address = symbolOf(name);
  say("addr " + name + " -> " + (address != nullptr ? idOf(addressIds, "a", address) : "missing"));
}

Lmid_t namespaceOf(void *handle) {
  Lmid_t lmid = -1;
  return dlinfo(handle, RTLD_DI_LMID, &lmid) == 0 ? lmid : -1;
}

void stepNs() { say("ns -> " + std::to_string(namespaceOf(lastHandle))); }

void stepFinds() {
  static unsigned long before = 0;
  unsigned long (*finds)() = nullptr;
  void *found = dlsym(RTLD_DEFAULT, "vt_seam_loader_finds");
  std::memcpy(&finds, &found, sizeof found);
  if (finds == nullptr) {
    say("finds -> unknown");
    return;
  }
  const unsigned long now = finds();
  say("finds -> " + std::to_string(now - before));
  before = now;
}

void stepObjects() {
  link_map *map = nullptr;
  if (lastHandle == nullptr || dlinfo(lastHandle, RTLD_DI_LINKMAP, &map) != 0) {
    say("objects -> unknown");
    return;
  }
  while (map->l_prev != nullptr) {
    map = map->l_prev;
  }
  std::string line = "objects ->";
  for (; map != nullptr; map = map->l_next) {
    const char *slash = std::strrchr(map->l_name, '/');
    line += " " + std::string(slash != nullptr ? slash + 1 : map->l_name);
  }
  say(line);
}

void stepClose() { say("close -> " + std::to_string(dlclose(lastHandle))); }

void stepBaseOpen(const std::string &path) {
  void *handle = dlopen(path.c_str(), RTLD_NOW);
  if (handle != nullptr) {
    lastHandle = handle;
  }
  say("base-open -> " + (handle != nullptr ? idOf(handleIds, "h", handle) : std::string("null")));
}

void stepHostOpen(const std::string &path) {
  hostHandle = dlopen(path.c_str(), RTLD_NOW);
  entry = hostHandle != nullptr
              ? reinterpret_cast<Entry>(dlsym(hostHandle, "vek_talvo_stub_dlopen"))
              : nullptr;
  say(std::string("host-open -> ") + (entry != nullptr ? "ok" : "failed"));
}

void stepHostClose() {
  const int result = dlclose(hostHandle);
  entry = nullptr;
  say("host-close -> " + std::to_string(result));
}

void stepReenterEnv(const std::string &path) {
  char address[32];
  std::snprintf(address, sizeof address, "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(entry));
  setenv("VT_REENTER_ENTRY", address, 1);
  setenv("VT_REENTER_PATH", path.c_str(), 1);
  say("reenter-env -> ok");
}

void stepCopy(const std::string &argument) {
  const std::size_t colon = argument.find(':');
  std::ifstream from(argument.substr(0, colon), std::ios::binary);
  std::ofstream to(argument.substr(colon + 1), std::ios::binary);
  to << from.rdbuf();
  say(std::string("copy -> ") + (from && to ? "ok" : "failed"));
}

// Function pointers from the last handle, by name.
template <class Function> Function *function(const char *name) {
  void *address = symbolOf(name);
  Function *f = nullptr;
  std::memcpy(&f, &address, sizeof address);
  return f;
}

void stepZlib() {
  using Compress = int(unsigned char *, unsigned long *, const unsigned char *, unsigned long);
  auto *compress = function<Compress>("compress");
  auto *uncompress = function<Compress>("uncompress");
  const std::string text(4096, 'v');
  std::vector<unsigned char> packed(8192);
  std::vector<unsigned char> unpacked(8192);
  unsigned long packedSize = packed.size();
  unsigned long unpackedSize = unpacked.size();
  const bool ok = compress != nullptr && uncompress != nullptr &&
                  compress(packed.data(), &packedSize,
                           reinterpret_cast<const unsigned char *>(text.data()), text.size()) == 0 &&
                  uncompress(unpacked.data(), &unpackedSize, packed.data(), packedSize) == 0 &&
                  std::string(unpacked.begin(), unpacked.begin() + unpackedSize) == text;
  say(std::string("zlib -> ") + (ok ? "round trip ok, " + std::to_string(packedSize) + " bytes packed" : "failed"));
}

void stepXml() {
  auto *read = function<void *(const char *, int, const char *, const char *, int)>("xmlReadMemory");
  auto *root = function<void *(void *)>("xmlDocGetRootElement");
  auto *nodePath = function<char *(void *)>("xmlGetNodePath");
  auto *freeDoc = function<void(void *)>("xmlFreeDoc");
  auto **freeText = static_cast<void (**)(void *)>(symbolOf("xmlFree"));
  if (read == nullptr || root == nullptr || nodePath == nullptr || freeDoc == nullptr || freeText == nullptr) {
    say("xml -> missing");
    return;
  }
  const char document[] = "<talvo><vek/></talvo>";
  void *doc = read(document, sizeof document - 1, "talvo.xml", nullptr, 0);
  char *path = doc != nullptr ? nodePath(root(doc)) : nullptr;
  say(std::string("xml -> root ") + (path != nullptr ? path : "none"));
  (*freeText)(path);
  freeDoc(doc);
}

void stepZ3() {
  auto *config = function<void *()>("Z3_mk_config");
  auto *context = function<void *(void *)>("Z3_mk_context");
  auto *noHandler = function<void(void *, void *)>("Z3_set_error_handler");
  auto *eval = function<const char *(void *, const char *)>("Z3_eval_smtlib2_string");
  auto *freeConfig = function<void(void *)>("Z3_del_config");
  auto *freeContext = function<void(void *)>("Z3_del_context");
  if (config == nullptr || context == nullptr || noHandler == nullptr || eval == nullptr ||
      freeConfig == nullptr || freeContext == nullptr) {
    say("z3 -> missing");
    return;
  }
  void *cfg = config();
  void *ctx = context(cfg);
  noHandler(ctx, nullptr);
  // The parser throws on the unknown constant and catches it inside.
  std::string bad = eval(ctx, "(assert (> x 1))");
  std::string good = eval(ctx, "(declare-const x Int)(assert (> x 1))(check-sat)");
  freeContext(ctx);
  freeConfig(cfg);
  auto trim = [](std::string &text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
  };
  trim(good);
  // The parser's own words differ between releases; that it refused is what
  // matters here.
  const bool refused = bad.rfind("(error", 0) == 0 && bad.find("unknown constant") != std::string::npos;
  say(std::string("z3 -> ") + (refused ? "refused the unknown constant" : "unexpected: " + bad) +
      ", then " + good);
}

void stepExhaust(const std::string &path) {
  int opened = 0;
  while (opened < 64 && dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW) != nullptr) {
    ++opened;
  }
  (void)dlerror();
  say(std::string("exhaust -> ") + (opened > 0 && opened < 64 ? "some, then none" : "unexpected"));
}

// --- After the record's end -------------------------------------------------

std::string afterEndPath;
sem_t afterEndRelease;
pthread_t afterEndThread;
std::string afterEndThreadResult;

void *callWhenReleased(void *) {
  while (sem_wait(&afterEndRelease) != 0) {
  }
  errno = kSentinel;
  void *handle = entry(afterEndPath.c_str());
  afterEndThreadResult = resultOf(handle, errno);
  return nullptr;
}

// Registered before the first call, so it runs after the record's
// destructor, which the first call registers.
void callAfterTheEnd() {
  errno = kSentinel;
  void *handle = entry(afterEndPath.c_str());
  say("after end: open -> " + resultOf(handle, errno));
  sem_post(&afterEndRelease);
  pthread_join(afterEndThread, nullptr);
  say("after end, another thread: open -> " + afterEndThreadResult);
}

void stepAfterEnd(const std::string &path) {
  afterEndPath = path;
  sem_init(&afterEndRelease, 0, 0);
  pthread_create(&afterEndThread, nullptr, callWhenReleased, nullptr);
  std::atexit(callAfterTheEnd);
  say("after-end -> ok");
}

// --- Cancellation while the loader writes -----------------------------------

struct CancelledCall {
  std::string path;
  std::string result;
};

void *callThenTestCancel(void *argument) {
  auto *call = static_cast<CancelledCall *>(argument);
  errno = kSentinel;
  void *handle = entry(call->path.c_str());
  call->result = resultOf(handle, errno);
  pthread_testcancel();
  call->result += ", not cancelled";
  return nullptr;
}

void stepCancelWrite(const std::string &path) {
  int fds[2];
  if (pipe(fds) != 0) {
    say("cancel-write -> no pipe");
    return;
  }
  const int savedStderr = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  // Fill the pipe, so that the loader's line waits for room.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t n; (n = write(fds[1], filler.data(), filler.size())) > 0;) {
    filled += static_cast<std::size_t>(n);
  }
  fcntl(fds[1], F_SETFL, 0);

  CancelledCall call{path, {}};
  pthread_t thread;
  pthread_create(&thread, nullptr, callThenTestCancel, &call);
  // Let the thread reach the write; were it cancelled earlier, an unguarded
  // write would act on it all the same.
  usleep(200 * 1000);
  pthread_cancel(thread);

  std::string received;
  char buffer[4096];
  while (received.size() < filled || received.find('\n', filled) == std::string::npos) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  void *status = nullptr;
  pthread_join(thread, &status);
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  close(fds[0]);
  close(fds[1]);
  const std::string line = received.size() > filled ? received.substr(filled) : "";
  say("cancel-write -> " + call.result +
      (status == PTHREAD_CANCELED ? ", cancelled afterwards" : ", not cancelled"));
  say("cancel-write line -> " + line.substr(0, line.find('\n')));
}

std::vector<std::string> split(const std::string &argument, std::size_t parts) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (out.size() + 1 < parts) {
    const std::size_t colon = argument.find(':', from);
    out.push_back(argument.substr(from, colon - from));
    from = colon == std::string::npos ? argument.size() : colon + 1;
  }
  out.push_back(argument.substr(from));
  return out;
}

void stepHead(const std::string &argument) {
  const auto parts = split(argument, 3);
  std::ifstream from(parts[0], std::ios::binary);
  std::vector<char> bytes(std::stoul(parts[2]));
  from.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(parts[1], std::ios::binary).write(bytes.data(), from.gcount());
  say("head -> ok");
}

bool runStep(const std::string &step) {
  const std::size_t colon = step.find(':');
  const std::string verb = step.substr(0, colon);
  const std::string argument = colon == std::string::npos ? "" : step.substr(colon + 1);
  if (verb == "open") stepOpen(argument);
  else if (verb == "null") stepNull();
  else if (verb == "huge") stepHuge(argument);
  else if (verb == "threads") stepThreads(argument);
  else if (verb == "sym") stepSym(argument);
  else if (verb == "text") stepText(argument);
  else if (verb == "setlocale") {
    const char *set = std::setlocale(LC_ALL, argument.c_str());
    say(std::string("setlocale -> ") + (set != nullptr ? set : "refused"));
  }
  else if (verb == "addr") stepAddr(argument);
  else if (verb == "ns") stepNs();
  else if (verb == "objects") stepObjects();
  else if (verb == "finds") stepFinds();
  else if (verb == "close") stepClose();
  else if (verb == "base-open") stepBaseOpen(argument);
  else if (verb == "host-open") stepHostOpen(argument);
  else if (verb == "host-close") stepHostClose();
  else if (verb == "reenter-env") stepReenterEnv(argument);
  else if (verb == "copy") stepCopy(argument);
  else if (verb == "head") stepHead(argument);
  else if (verb == "zlib") stepZlib();
  else if (verb == "xml") stepXml();
  else if (verb == "z3") stepZ3();
  else if (verb == "exhaust") stepExhaust(argument);
  else if (verb == "after-end") stepAfterEnd(argument);
  else if (verb == "cancel-write") stepCancelWrite(argument);
  else if (verb == "mkdir") say("mkdir -> " + std::to_string(mkdir(argument.c_str(), 0755)));
  else if (verb == "chdir") say("chdir -> " + std::to_string(chdir(argument.c_str())));
  else if (verb == "write") {
    const auto parts = split(argument, 2);
    std::ofstream(parts[0]) << parts[1];
    say("write -> ok");
  } else if (verb == "symlink") {
    const auto parts = split(argument, 2);
    say("symlink -> " + std::to_string(symlink(parts[0].c_str(), parts[1].c_str())));
  }
  else if (verb == "setenv") {
    const std::size_t equals = argument.find('=');
    setenv(argument.substr(0, equals).c_str(), argument.substr(equals + 1).c_str(), 1);
    say("setenv -> ok");
  } else if (verb == "unsetenv") {
    unsetenv(argument.c_str());
    say("unsetenv -> ok");
  } else if (verb == "rm") {
    say("rm -> " + std::to_string(unlink(argument.c_str())));
  } else if (verb == "close-stderr") {
    close(STDERR_FILENO);
    say("close-stderr -> ok");
  } else {
    return false;
  }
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
