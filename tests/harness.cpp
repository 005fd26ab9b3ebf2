/*
 * Runs a test case as a fresh process in a temporary directory of its own and compares its output,
 * loader calls, files and exit status with what the case expects. The check functions ask
 * skipReason first; then run replaces the "@...@" tokens, runs the set-up lines, spawns the
 * program and gathers an Outcome, handing back the expanded case as the expectation. Tokens go in
 * two stages: expand fills in paths and fixed text, expandPlatform then puts in what this machine
 * itself answers. The wildcards and "@LOOKUPS@" survive both stages, for matches and traceMatches
 * to interpret.
 */
#include "harness.h"
#include "no_port.h"

#include "seed/seed_table.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

extern char **environ;

namespace vt_test {

namespace {

// The machine this suite was built for and the name of its dynamic loader.
#if defined(__aarch64__)
constexpr unsigned kOwnMachine = EM_AARCH64;
constexpr char kOwnDynamicLoader[] = "ld-linux-aarch64.so.1";
#elif defined(__i386__)
constexpr unsigned kOwnMachine = EM_386;
constexpr char kOwnDynamicLoader[] = "ld-linux.so.2";
#elif defined(__arm__)
constexpr unsigned kOwnMachine = EM_ARM;
constexpr char kOwnDynamicLoader[] = "ld-linux-armhf.so.3";
#elif defined(__powerpc64__)
constexpr unsigned kOwnMachine = EM_PPC64;
constexpr char kOwnDynamicLoader[] = "ld64.so.2";
#elif defined(__riscv)
constexpr unsigned kOwnMachine = EM_RISCV;
constexpr char kOwnDynamicLoader[] = "ld-linux-riscv64-lp64d.so.1";
#elif defined(__s390x__)
constexpr unsigned kOwnMachine = EM_S390;
constexpr char kOwnDynamicLoader[] = "ld64.so.1";
#else
constexpr unsigned kOwnMachine = EM_X86_64;
constexpr char kOwnDynamicLoader[] = "ld-linux-x86-64.so.2";
#endif

} // namespace

const Mode kModes[2] = {
    {"Base", "VEK_TALVO_NAMESPACE=0", 0},
    {"Isolated", "VEK_TALVO_NAMESPACE=1", kIsolated},
};

const char kWarning[] =
    "warning: could not open talvo into isolated namespace. Falling back to base.\n";

// Still full of tokens: expand turns the seed's filling and the sharing lines into text, except
// for the "@LOOKUPS@" within the filling, which stays until traceMatches reads it.
const char kIsolatedSetup[] = "dladdr -> 1\n"
                             "dlmopen new @SEED@ 0x1002 -> h1\n"
                             "dlinfo h1 1 -> 0\n"
                             "dlsym h1 vek_talvo_seed_table -> found\n"
                             "dlsym h1 vt_seed_each_object -> found\n"
                             "@SEED_FILLING@"
                             "dlmopen lmid @LIBC@ 0x1002 -> h2\n"
                             "dlmopen lmid @LOADER@ 0x1001 -> h3\n"
                             "dlinfo h3 1 -> 0\n"
                             "dlsym h3 dlopen -> found\n"
                             "dlsym h3 dlmopen -> found\n"
                             "dlsym h3 vek_talvo_namespace_init -> found\n"
                             "@NAMESPACE_SHARING:h3@";

// "@H@" stands for the handle the look-ups go through, given as the argument of
// "@NAMESPACE_SHARING:h3@" or "@UNSEEDED_SHARING:h3@". The two differ only in whether
// "@SEED_STREAMS@" becomes the stream functions or nothing.
const char kNamespaceSharing[] = "dlsym @H@ stdin -> found\n"
                                 "dlsym @H@ stdout -> found\n"
                                 "dlsym @H@ stderr -> found\n"
                                 "dlsym @H@ fflush -> found\n"
                                 "@SEED_STREAMS@"
                                 "dlsym @H@ _IO_enable_locks -> found\n"
                                 "dlsym @H@ __libc_single_threaded -> found\n"
                                 "dlsym @H@ _IO_list_lock -> found\n"
                                 "dlsym @H@ _IO_list_unlock -> found\n"
                                 "dlsym @H@ _IO_list_resetlock -> found\n"
                                 "dlsym @H@ _IO_iter_begin -> found\n"
                                 "dlsym @H@ _IO_iter_end -> found\n"
                                 "dlsym @H@ _IO_iter_next -> found\n"
                                 "dlsym @H@ _IO_iter_file -> found\n"
                                 "dlsym @H@ __errno_location -> found\n"
                                 "dlsym @H@ __h_errno_location -> found\n"
                                 "dlsym @H@ __ctype_b_loc -> found\n"
                                 "dlsym @H@ __ctype_toupper_loc -> found\n"
                                 "dlsym @H@ __ctype_tolower_loc -> found\n"
                                 "dlsym @H@ environ -> found\n"
                                 "dlsym null environ -> found\n"
                                 "dlsym @H@ __resp -> found\n"
                                 "dlsym @H@ uselocale -> found\n"
                                 "dlsym @H@ on_exit -> found\n";

namespace {

// The stream functions the seed takes from the namespace's C library, when
// there is a seed.
const char kSeedStreams[] = "dlsym @H@ fclose -> found\n"
                            "dlsym @H@ fflush -> found\n"
                            "dlsym @H@ pclose -> found\n"
                            "dlsym @H@ freopen -> found\n"
                            "dlsym @H@ freopen64 -> found\n"
                            "dlsym @H@ fwrite -> found\n"
                            "dlsym @H@ fputs -> found\n"
                            "dlsym @H@ fputc -> found\n"
                            "dlsym @H@ putc -> found\n"
                            "dlsym @H@ vfprintf -> found\n"
                            "dlsym @H@ __vfprintf_chk -> found\n"
                            "dlsym @H@ fread -> found\n"
                            "dlsym @H@ fgets -> found\n"
                            "dlsym @H@ fgetc -> found\n"
                            "dlsym @H@ getc -> found\n";

namespace fs = std::filesystem;

// The path this process's C library was loaded from, which the set-up opens
// into the namespace by name.
std::string programCLibrary() {
  // dladdr names the object that holds an address, so any function of the C library would do here.
  // The text returned on failure is no path, and shows up as such in whatever it is expanded into.
  Dl_info info{};
  return dladdr(reinterpret_cast<const void *>(&__errno_location), &info) != 0 &&
                 info.dli_fname != nullptr
             ? info.dli_fname
             : "(no C library found)";
}

// The same file as the build machine's commands name it: under an emulator
// with a root of its own (qemu's -L), a path of the program's lies there
// when the root holds it.
std::string buildMachinePath(const std::string &path) {
  // Root and path are simply joined, so the path must be absolute: with "-L /r", "/lib/x.so"
  // becomes "/r/lib/x.so" if that exists. The option and its root must be separate words. With no
  // emulator there are no words, and the path comes back unchanged.
  std::istringstream words(VT_EMULATOR);
  for (std::string word, root; words >> word;) {
    if (word == "-L" && words >> root && std::filesystem::exists(root + path)) {
      return root + path;
    }
  }
  return path;
}

// Entries ending in "=" match one variable exactly; "VT_" has none and so covers every variable
// that begins with it.
const char *const kOwnVariables[] = {"VEK_TALVO_NAMESPACE=", "LD_PRELOAD=", "VT_"};
const char kAnything[] = "@*@";
const char kAnyLines[] = "@**@";
// Any number of the loader's look-ups by name in the program's scope.
const char kLookUps[] = "@LOOKUPS@";

// A file that is not there reads as empty text. run relies on this for the trace and the tool's
// log, which only some runs write.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search goes on behind the inserted text, so a replacement that contains the token itself is
// not expanded again. The token must not be empty, or the loop would find it at every position
// without end.
void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The seed's filling: each of the program's functions looked up by name in
// the default scope, in the order of the seed's slots (its own
// pthread_create's malloc and free and its fork handlers' __register_atfork
// among them), then the two that its pthread_create and thrd_create start
// threads with, the opens and the walk that it begins with, and its closers
// of the program's streams.
std::string seedFilling() {
  // The first is looked up; the others only where some object other than
  // the one that defines malloc defines them too (the seam defines dlopen
  // and dlmopen), which depends on the process.
  return "dlsym null malloc -> found\n" + std::string(kLookUps);
}

// Expands "@KEY:argument@" with a function of the argument.
template <class Function>
void expandCalls(std::string &text, const std::string &key, Function function) {
  // The argument runs to the next "@" and so cannot contain one: in "@OUTPUT:echo hi@" it is "echo
  // hi". A token without its closing "@" ends the expansion and leaves the rest of the text as it
  // is.
  const std::string open = "@" + key + ":";
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const std::size_t close = text.find('@', at + open.size());
    if (close == std::string::npos) {
      return;
    }
    const std::string value = function(text.substr(at + open.size(), close - at - open.size()));
    text.replace(at, close + 1 - at, value);
    // Steps over the value, so that a token in a command's output or an error message is not taken
    // for one of ours.
    at += value.size();
  }
}

// The order counts where one replacement brings in another token. Tokens not listed here pass
// through untouched, among them the wildcards, "@LOOKUPS@" and those that expandPlatform handles.
std::string expand(std::string text, const std::string &tmp) {
  replaceAll(text, "@A@", VT_FIXTURE_DIR "/libvt_target_a.so");
  replaceAll(text, "@B@", VT_FIXTURE_DIR "/libvt_target_b.so");
  replaceAll(text, "@FIX@", VT_FIXTURE_DIR);
  replaceAll(text, "@LOADER@", VT_LOADER_PATH);
  replaceAll(text, "@LOADER_DIR@", fs::path(VT_LOADER_PATH).parent_path().string());
  replaceAll(text, "@LIBC_FILE@", buildMachinePath(programCLibrary()));
  replaceAll(text, "@LIBC@", programCLibrary());
  replaceAll(text, "@SEED@", (fs::path(VT_LOADER_PATH).parent_path() / "vek_talvo/seed.so").string());
  replaceAll(text, "@SEED_FILLING@", seedFilling());
  expandCalls(text, "NAMESPACE_SHARING", [](const std::string &handle) {
    std::string lines = kNamespaceSharing;
    // Must come before "@H@" is replaced, because the stream lines carry "@H@" themselves.
    replaceAll(lines, "@SEED_STREAMS@", kSeedStreams);
    replaceAll(lines, "@H@", handle);
    return lines;
  });
  expandCalls(text, "UNSEEDED_SHARING", [](const std::string &handle) {
    std::string lines = kNamespaceSharing;
    replaceAll(lines, "@SEED_STREAMS@", "");
    replaceAll(lines, "@H@", handle);
    return lines;
  });
  replaceAll(text, "@SEAM_FAULT@", "/nonexistent/vt-seam-fault.so");
  replaceAll(text, "@LONG@", "@TMP@/" + std::string(5000, 'x'));
  replaceAll(text, "@STUBS@", VT_STUBS_DIR);
  replaceAll(text, "@GENERATOR@", VT_GENERATOR_PATH);
  replaceAll(text, "@SHIMS@", VT_SHIMS_DIR);
  replaceAll(text, "@TREES@", VT_TREES_DIR);
  replaceAll(text, "@LD_SO@", kOwnDynamicLoader);
  // Last, since "@LONG@" expands to a path that begins with "@TMP@": for /tmp/vt-case-abc123 it
  // ends up as that directory, a slash and 5000 times x.
  replaceAll(text, "@TMP@", tmp);
  return text;
}

// What this machine's dynamic loader says when it cannot open a path.
std::string dlerrorFor(const std::string &path) {
  // The path is really opened, in this process, so the reason is worded just as the loader words
  // it here. If it opens after all, it is closed again and the text returned says so, which makes
  // the comparison fail readably.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) {
    dlclose(handle);
    return "(" + path + " opened)";
  }
  const char *reason = dlerror();
  return reason != nullptr ? reason : "(no reason)";
}

// What a shell command prints on its standard output.
std::string outputOf(const std::string &command) {
  std::string text;
  // The command's exit status is not looked at; a command that fails gives whatever it printed
  // until then, and a pipe that cannot be opened gives empty text.
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      text.append(buffer, n);
    }
    pclose(pipe);
  }
  return text;
}

std::string dlinfoError() {
  // No request has the number -1, so dlinfo fails and leaves its message for dlerror to return.
  int ignored = 0;
  (void)dlinfo(dlopen(nullptr, RTLD_NOW), -1, &ignored);
  const char *reason = dlerror();
  return reason != nullptr ? reason : "(no reason)";
}

bool isRuntimeBase(const std::string &name) {
  // rfind with position 0 tests for a prefix, so one entry covers the loaders named
  // ld-linux-something. The ld64 names do not begin that way and are listed in full; the loader of
  // a further architecture may need the same.
  return name == "libc.so.6" || name.rfind("ld-linux", 0) == 0 || name == "ld64.so.1" || name == "ld64.so.2";
}

// The objects a library brings into a namespace of its own, in load order.
std::string closureOf(const std::string &library) {
  // The handle stays open, so each library that loads keeps a namespace for the life of this
  // process, and glibc has room for only 16. The cache keeps a library named by many cases to one.
  // A failure is not remembered and is tried again the next time.
  static std::map<std::string, std::string> known;
  if (auto found = known.find(library); found != known.end()) {
    return found->second;
  }
  void *handle = dlmopen(LM_ID_NEWLM, library.c_str(), RTLD_NOW);
  link_map *map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
    return "(" + library + " does not load)";
  }
  // dlinfo gives the library's own entry, which need not be the first of its namespace; the list
  // is walked back to its head so that the names come in load order.
  while (map->l_prev != nullptr) {
    map = map->l_prev;
  }
  std::string names;
  for (; map != nullptr; map = map->l_next) {
    const std::string name = fs::path(map->l_name).filename().string();
    // Left out because the C library and the loader come along with practically any library; the
    // result names only what is particular to this one, separated by spaces.
    if (!isRuntimeBase(name)) {
      names += (names.empty() ? "" : " ") + name;
    }
  }
  return known[library] = names;
}

// Expects text that expand has been through, so that the arguments hold real paths by now. These
// expansions run commands and load libraries in or from the test process, and happen only where a
// token asks for them.
std::string expandPlatform(std::string text) {
  expandCalls(text, "OUTPUT", outputOf);
  expandCalls(text, "DLERROR", dlerrorFor);
  expandCalls(text, "CLOSURE", closureOf);
  if (text.find("@DLINFO_ERROR@") != std::string::npos) {
    replaceAll(text, "@DLINFO_ERROR@", dlinfoError());
  }
  return text;
}

std::string literally(const std::string &text) {
  // Puts a backslash before each character that has a meaning in a regular expression: "libz.so"
  // becomes "libz\.so". In the replacement "$&" is the character found.
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Exact, or with "@*@" standing for any text within a line and "@**@" for
// any text at all.
bool matches(const std::string &expected, const std::string &got) {
  // Text without wildcards is compared directly, so no regular expression is built for it, however
  // long it is.
  if (expected.find(kAnything) == std::string::npos && expected.find(kAnyLines) == std::string::npos) {
    return expected == got;
  }
  std::string pattern;
  std::size_t from = 0;
  while (true) {
    const std::size_t line = expected.find(kAnything, from);
    const std::size_t lines = expected.find(kAnyLines, from);
    // npos is the largest value of its type, so the minimum is the nearer wildcard when only one
    // is found, and npos only when neither is. "@**@" does not contain "@*@", so the two searches
    // never find the same place.
    const std::size_t at = std::min(line, lines);
    if (at == std::string::npos) {
      break;
    }
    const bool acrossLines = at == lines;
    pattern += literally(expected.substr(from, at - from));
    // "a@*@b" thus becomes "a[^\n]*b", which takes "a1b" but not an "a" and a "b" on different
    // lines. The match at the end covers the whole text, so nothing may stand before or after the
    // pattern.
    pattern += acrossLines ? "[\\s\\S]*" : "[^\\n]*";
    from = at + std::strlen(acrossLines ? kAnyLines : kAnything);
  }
  pattern += literally(expected.substr(from));
  return std::regex_match(got, std::regex(pattern));
}

// A seam trace, exact but for "@LOOKUPS@", which stands for any number of
// lines "dlsym null NAME -> found" (taken greedily).
bool traceMatches(const std::string &expected, const std::string &got) {
  // from walks through the expected trace and at through the one received. Text before each token
  // must match exactly at the current place; then the token consumes look-up lines, and the loop
  // goes on behind both.
  std::size_t from = 0;
  std::size_t at = 0;
  for (std::size_t token = expected.find(kLookUps); token != std::string::npos;
       token = expected.find(kLookUps, from)) {
    const std::string before = expected.substr(from, token - from);
    if (got.compare(at, before.size(), before) != 0) {
      return false;
    }
    at += before.size();
    const std::string lookUp = "dlsym null ";
    const std::string found = " -> found";
    // Nothing consumed is given back. An expected trace therefore must not have a line of the form
    // "dlsym null NAME -> found" directly after the token, since the token would already have
    // taken it.
    while (got.compare(at, lookUp.size(), lookUp) == 0) {
      const std::size_t end = got.find('\n', at);
      // The length test keeps prefix and suffix from sharing a space: "dlsym null -> found" has 19
      // characters, while the two parts need 11 and 9. Without it the length of the name would go
      // below zero and wrap around.
      if (end == std::string::npos || end - at < lookUp.size() + found.size() ||
          got.compare(end - found.size(), found.size(), found) != 0) {
        break;
      }
      const std::string name = got.substr(at + lookUp.size(), end - found.size() - at - lookUp.size());
      if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
                              std::string::npos) {
        break;
      }
      at = end + 1;
    }
    from = token + std::strlen(kLookUps);
  }
  // The remainder must be equal to its end, so further calls after the expected ones count as a
  // mismatch. Without a token this is the whole comparison.
  return got.compare(at, std::string::npos, expected, from, std::string::npos) == 0;
}

// Runs of equal lines become "N x line", so that a trace of many calls reads
// as a few lines.
std::string collapse(const std::string &text) {
  // The lines "a", "a", "b" become "2 x a" and "b". Only neighbours are merged, so the order of
  // the calls is kept, and expected traces must be written in this form. Every line of the result
  // ends in a newline, even if the last one received did not.
  std::istringstream lines(text);
  std::string out;
  std::string previous;
  int repeats = 0;
  auto flush = [&] {
    if (repeats > 1) {
      out += std::to_string(repeats) + " x ";
    }
    if (repeats > 0) {
      out += previous + "\n";
    }
  };
  for (std::string line; std::getline(lines, line);) {
    if (repeats > 0 && line == previous) {
      ++repeats;
      continue;
    }
    flush();
    previous = line;
    repeats = 1;
  }
  // The last run has no different line after it to flush it. For empty text the count is still 0
  // and nothing is written.
  flush();
  return out;
}

bool isOwnVariable(const char *entry) {
  for (const char *prefix : kOwnVariables) {
    if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) {
      return true;
    }
  }
  return false;
}

// The program inherits this process's environment without the variables the harness controls, so
// that settings of whoever runs the tests do not change a case. A setting of the case without "="
// is not passed on.
std::vector<std::string> environmentFor(const Case &c, const fs::path &tmp) {
  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (!isOwnVariable(*entry)) {
      env.emplace_back(*entry);
    }
  }
  std::string preload;
  for (const std::string &setting : c.env) {
    if (setting.rfind("LD_PRELOAD=", 0) == 0) {
      // Held back rather than added at once, since the seam may have to go into the same variable.
      // The case's own libraries come first: "x.so" becomes "x.so:" followed by the seam's path.
      preload = setting.substr(std::strlen("LD_PRELOAD="));
    } else if (setting.find('=') != std::string::npos) {
      env.push_back(setting);
    }
  }
  if ((c.flags & kSeam) != 0) {
    preload += (preload.empty() ? "" : ":") + std::string(VT_SEAM_PATH);
    // run reads this very file back once the program has ended; the two names must stay the same.
    env.push_back("VT_SEAM_TRACE=" + (tmp / "trace").string());
  }
  if (!preload.empty()) {
    env.push_back("LD_PRELOAD=" + preload);
  }
  return env;
}

// Whether the file is a program of the machine this suite was built for,
// which under an emulator (a cross build's) must run under it too.
bool needsEmulator(const std::string &path) {
  // Just enough of an ELF file to reach e_machine, the two bytes at offset 18 in both the 32-bit
  // and the 64-bit layout. A shorter file or one that is not ELF, such as a script, counts as not
  // needing the emulator.
  unsigned char header[EI_NIDENT + 4] = {};
  std::ifstream in(buildMachinePath(path), std::ios::binary);
  return VT_EMULATOR[0] != '\0' && in.read(reinterpret_cast<char *>(header), sizeof header) &&
         std::memcmp(header, ELFMAG, SELFMAG) == 0 &&
         (header[EI_DATA] == ELFDATA2MSB ? header[EI_NIDENT + 2] << 8 | header[EI_NIDENT + 3]
                                          : header[EI_NIDENT + 2] | header[EI_NIDENT + 3] << 8) ==
             kOwnMachine;
}

// The dynamic loader's variables are meant for the emulated program, not
// for the emulator, a program of the build machine: they go to it by -E.
std::vector<std::string> commandFor(const Case &c, const fs::path &tmp, std::vector<std::string> &env) {
  // Builds the command from the outside in: the wrapping tool and its log option, the emulator and
  // its options, the program, then the steps. Under the emulator it also takes entries out of env,
  // so env is final only after this call.
  std::vector<std::string> command;
  if (const char *wrapper = std::getenv("VT_SCENARIO_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) {
      command.push_back(word);
    }
    command.push_back("--log-file=" + (tmp / "tool.log").string());
  }
  const std::string program = !c.program.empty()          ? c.program
                              : (c.flags & kHosted) != 0 ? VT_HOSTED_SCENARIO_PATH
                                                         : VT_SCENARIO_PATH;
  const bool emulated = needsEmulator(program);
  if (emulated) {
    std::istringstream words(VT_EMULATOR);
    for (std::string word; words >> word;) {
      command.push_back(word);
    }
    // Moves the "LD_" entries to the end, both groups keeping their order. They are then handed
    // over as "-E LD_PRELOAD=..." and erased, or the emulator's own start would obey them too.
    const auto forLoader = std::stable_partition(
        env.begin(), env.end(), [](const std::string &entry) { return entry.rfind("LD_", 0) != 0; });
    for (auto entry = forLoader; entry != env.end(); ++entry) {
      command.insert(command.end(), {"-E", *entry});
    }
    env.erase(forLoader, env.end());
  }
  // qemu takes the program itself by the build machine's path.
  command.push_back(emulated ? buildMachinePath(program) : program);
  command.insert(command.end(), c.steps.begin(), c.steps.end());
  return command;
}

// The pointers lead into the strings themselves, so the vector must outlive them and stay
// unchanged. The null at the end is what argv and envp need to mark their end.
std::vector<char *> pointersTo(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (std::string &s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Gives the form that a case's expected status is compared with, such as "exit 0" or "signal 11".
std::string describe(int status) {
  if (WIFEXITED(status)) {
    return "exit " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status));
  }
  return "status " + std::to_string(status);
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  // 0 is the end of the pipe, reached when its last writer has closed it. An interrupted read is
  // repeated; any other error ends the loop with what has arrived so far.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  return text;
}

} // namespace

bool textMatches(const std::string &expected, const std::string &got) { return matches(expected, got); }

// An empty result means that the case can run; otherwise the first reason that applies is
// returned. What the build rules out is decided by macros, what depends on the CPU or on the
// wrapping tool is asked when the test runs.
std::string skipReason(const Case &c) {
#if defined(__x86_64__)
  if ((c.flags & kAvx) != 0 && !__builtin_cpu_supports("avx")) {
    return "this CPU has no AVX";
  }
  if ((c.flags & kAvx512) != 0 && !__builtin_cpu_supports("avx512f")) {
    return "this CPU has no AVX-512F";
  }
#else
  if ((c.flags & (kAvx | kAvx512)) != 0) {
    return "x86-64 vectors: this build is for another architecture";
  }
#endif
#ifdef VT_NO_PORT
  // Only the two flags together are refused. Isolated cases without the sharing still run, with
  // run adapting their expectations.
  if ((c.flags & kSharing) != 0 && (c.flags & kIsolated) != 0) {
    return "needs the seed's sharing, which this architecture has no port of";
  }
#endif
#ifdef VT_NO_REAL_LIBRARIES
  if ((c.flags & kRealLibrary) != 0) {
    return "Debian 12 has no packages of this architecture: no zlib, libxml2, libcurl or Z3 to load";
  }
#endif
#if defined(__i386__)
  // qemu-user's i386 emulation corrupts the heap, or hangs, when a thread's
  // setuid signals the others: a program of four threads and a setuid, with
  // no loader in it, aborts in about one run of four there.
  if ((c.flags & kSetxid) != 0 && VT_EMULATOR[0] != '\0') {
    return "qemu-user's i386 emulation loses a program's heap when setuid signals its threads";
  }
#endif
  if ((c.flags & kSystem) != 0 && VT_EMULATOR[0] != '\0') {
    return "the system's programs are the build machine's, not this cross build's";
  }
#ifdef VT_SANITIZED
  if ((c.flags & kIsolated) != 0) {
    return "a sanitizer runtime cannot be loaded into a second namespace; memcheck covers this case";
  }
  if ((c.flags & kOrigin) != 0) {
    return "the sanitizer's dlopen interceptor is the caller, so the loader's RUNPATH is not searched";
  }
  if ((c.flags & kNative) != 0) {
    return "a sanitizer's shadow memory does not fit a limited address space";
  }
  if ((c.flags & kSeam) != 0) {
    return "a sanitizer runtime resolves the loader functions through their first definition "
           "while it starts, which the preloaded seam cannot yet forward";
  }
  if ((c.flags & kShim) != 0) {
    return "a shim linked with the sanitized run-time part cannot go in front of an "
           "unsanitized program";
  }
  if ((c.flags & kSmallStack) != 0) {
    return "a sanitizer's instrumented frames do not fit the smallest thread stack";
  }
  if ((c.flags & kOwnHeap) != 0) {
    return "a sanitizer's runtime must come first and bring its own heap, not the program's";
  }
#endif
  if ((c.flags & kNative) != 0 && VT_EMULATOR[0] != '\0') {
    return "the address space is limited, which the emulator, in the same process, does not survive";
  }
  if (std::getenv("VT_SCENARIO_WRAPPER") != nullptr) {
    if ((c.flags & kNative) != 0) {
      return "the address space is limited, which the wrapping tool does not survive";
    }
    if ((c.flags & kUnwrapped) != 0) {
      return "the wrapping tool puts its own directories on the library search path";
    }
    if ((c.flags & kSystem) != 0) {
      return "the program is the system's: what the wrapping tool finds in it is not ours";
    }
    if ((c.flags & kOwnHeap) != 0) {
      return "the wrapping tool puts its own heap in place of the program's";
    }
    if ((c.flags & kAvx512) != 0) {
      return "the wrapping tool (valgrind) does not decode AVX-512 instructions";
    }
  }
  return {};
}

// expanded receives the case as it was really run, and its output, error text, trace and files are
// what the Outcome must be compared with, not those of c. The temporary directory is gone on
// return, so everything needed from it is read before.
Outcome run(const Case &c, Case &expanded) {
  char pattern[] = "/tmp/vt-case-XXXXXX";
  const fs::path tmp = mkdtemp(pattern);
  expanded = c;
#ifdef VT_SANITIZED
  // Without the seam (see skipReason) the loader's calls go untraced.
  expanded.trace.clear();
#endif
  // A case that expects loader calls need not ask for the seam itself. This must precede
  // environmentFor, which preloads it by this flag.
  if (!expanded.trace.empty()) {
    expanded.flags |= kSeam;
  }
  expanded.program = expand(expanded.program, tmp.string());
  for (auto *list : {&expanded.env, &expanded.setup, &expanded.steps}) {
    for (std::string &item : *list) {
      item = expand(item, tmp.string());
    }
  }
#ifdef VT_NO_PORT
  withoutPort(expanded);
#endif
  for (auto *text : {&expanded.out, &expanded.err, &expanded.trace}) {
    *text = expand(*text, tmp.string());
  }
#ifdef VT_NO_PORT
  expanded.trace = sharingWithoutPort(expanded.trace);
#endif
  for (auto &[path, content] : expanded.files) {
    path = expand(path, tmp.string());
    content = expand(content, tmp.string());
  }

  // What the program is given must be known before it runs.
  for (std::string &step : expanded.steps) {
    // This comes before the set-up, so a command inside a step's "@OUTPUT:...@" does not see the
    // files that the set-up lines make.
    step = expandPlatform(step);
  }
  for (const std::string &line : expanded.setup) {
    // Each line gets a shell of its own, so a cd or a variable does not carry over to the next
    // one. A line that fails is reported, but the rest of the case still runs.
    const std::string command = "cd '" + tmp.string() + "' && " + line;
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "set-up step failed: " << line;
    }
  }
  std::vector<std::string> env = environmentFor(expanded, tmp);
  std::vector<std::string> command = commandFor(expanded, tmp, env);
  // Only now are the pointers taken: commandFor may have removed entries from env, and any later
  // change to either vector could leave them dangling.
  std::vector<char *> argv = pointersTo(command);
  std::vector<char *> envp = pointersTo(env);
  const std::string outPath = (tmp / "stdout").string();
  const std::string errPath = (tmp / "stderr").string();
  const bool piped = (expanded.flags & kPiped) != 0;
  int outPipe[2] = {-1, -1};
  // With O_CLOEXEC the program inherits neither end of the pipe as such. The copy that dup2 makes
  // as its standard output does not carry the flag and stays open.
  if (piped && pipe2(outPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, tmp.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (piped) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // Reports failure by its return value, not by errno, which is why strerror is given spawned
  // below.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);

  Outcome outcome;
  if (piped) {
    // Our copy of the write end must go first, or readAll would wait for an end of file that
    // cannot come while we hold it open.
    close(outPipe[1]);
    if (spawned == 0) {
      // Reads before waiting: a program that writes more than the pipe holds blocks until someone
      // reads, and waiting for it first would never end.
      outcome.out = readAll(outPipe[0]);
    }
    close(outPipe[0]);
  }
  if (spawned != 0) {
    outcome.status = std::string("spawn failed: ") + std::strerror(spawned);
  } else {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = describe(status);
  }
  if (!piped) {
    outcome.out = readFile(outPath);
  }
  outcome.err = readFile(errPath);
  // The emulator's own line when the program dies by a signal; the status
  // says the same.
  if (VT_EMULATOR[0] != '\0') {
    outcome.err = std::regex_replace(outcome.err, std::regex("qemu: uncaught target signal [^\n]*\n$"), "");
  }
#ifdef VT_NO_PORT
  // A case that expects the lines gets them; the others are checked as a
  // ported build's.
  if ((expanded.flags & kIsolated) != 0 && expanded.err.find(kNoPortWarnings) == std::string::npos) {
    outcome.err = errWithoutPortWarnings(outcome.err);
  }
#endif
  outcome.trace = collapse(readFile(tmp / "trace"));
  outcome.tool = readFile(tmp / "tool.log");
  for (const auto &file : expanded.files) {
    // The path is looked up from this process's directory, not from the case's, so a case has to
    // name its files absolutely, as with "@TMP@". Results are added in the order of the case's
    // list, which check goes by.
    outcome.files.push_back(fs::exists(file.first) ? readFile(file.first) : "(missing)");
  }
  // The platform's own words, worked out while the case's files still exist.
  for (auto *text : {&expanded.out, &expanded.err, &expanded.trace}) {
    *text = expandPlatform(*text);
  }
  fs::remove_all(tmp);
  return outcome;
}

// GTEST_SKIP returns from this function, so a skipped case never reaches run. The comparisons are
// EXPECTs, so that one failing run shows all that differs and not just the first thing.
void check(const Case &c) {
  const std::string reason = skipReason(c);
  if (!reason.empty()) {
    GTEST_SKIP() << reason;
  }
  Case expected;
  const Outcome got = run(c, expected);
  EXPECT_TRUE(matches(expected.out, got.out))
      << "standard output of " << c.name << "\n  expected: " << testing::PrintToString(expected.out)
      << "\n  got:      " << testing::PrintToString(got.out);
  EXPECT_TRUE(matches(expected.err, got.err))
      << "standard error of " << c.name << "\n  expected: " << testing::PrintToString(expected.err)
      << "\n  got:      " << testing::PrintToString(got.err);
  // A case without an expected trace makes no claim about the loader calls; an empty one does not
  // mean that there must be none.
  if (!expected.trace.empty()) {
    EXPECT_TRUE(traceMatches(expected.trace, got.trace))
        << "loader calls of " << c.name << "\n  expected: " << expected.trace
        << "\n  got:      " << got.trace;
  }
  for (std::size_t i = 0; i < expected.files.size(); ++i) {
    EXPECT_EQ(got.files[i], expected.files[i].second) << "file " << expected.files[i].first;
  }
  // The wrapping tool's log is added to the message, as a tool that exits with a code of its own
  // explains it there.
  EXPECT_EQ(got.status, expected.status) << c.name << "\n" << got.tool;
}

void checkRepeatedly(const Case &c, int runs) {
  // Asked here as well, because the skip inside check leaves only check, and the loop would go on
  // to skip the case again for every run.
  const std::string reason = skipReason(c);
  if (!reason.empty()) {
    GTEST_SKIP() << reason;
  }
#ifdef VT_SANITIZED
  runs = std::min(runs, 10);
#endif
  if (std::getenv("VT_SCENARIO_WRAPPER") != nullptr) {
    // The limits add up to the smallest: 100 runs become 10 in a sanitized build and 3 under a
    // wrapping tool. A smaller number asked for is left alone.
    runs = std::min(runs, 3);
  }
  // Stops after the first failing run, so that one fault is not reported many times over. A
  // failure earlier in the same test counts too, and then no run is made.
  for (int run = 0; run < runs && !testing::Test::HasFailure(); ++run) {
    check(c);
  }
}

} // namespace vt_test
