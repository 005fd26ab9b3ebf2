// vek-talvo-probe: delay-loads one library through the loader, as any caller
// in this process would, and reports what happened.
#include "json_text.h"
#include "quoted_text.h"
#include "standard_output.h"
#include "vek_talvo_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Makes one timed delay-load and turns the outcome into text or JSON plus an exit status. parse
// turns the arguments into Options or nothing, probe fills one Report from them, and one of the
// two printers reads it. Within probe, describeLoaded has to run before the comparison with
// another program's tree, which works on the object list and namespace id it stores. After a
// failed load, only the errno, the reason and the time are added to the report.
extern char **environ;

namespace {

const char kUsage[] =
    "usage: vek-talvo-probe [--json] [--symbol NAME] [--program PROGRAM] PATH\n"
    "\n"
    "Calls vek_talvo_stub_dlopen(PATH) once and reports whether the target\n"
    "loaded, why not, the file loaded, its link-map namespace, the objects in\n"
    "that namespace and the time the call took. VEK_TALVO_NAMESPACE=1 in the\n"
    "environment loads it into an isolated namespace.\n"
    "\n"
    "  --json         print one JSON object instead of text\n"
    "  --symbol NAME  also look NAME up in the target\n"
    "  --program PROGRAM\n"
    "                 for an isolated target, list the objects of its tree that\n"
    "                 PROGRAM's own namespace holds too (as the dynamic loader\n"
    "                 lists PROGRAM's tree, without running it), but the C and\n"
    "                 C++ run-times\n"
    "  --help         print this text\n"
    "\n"
    "Exit status: 0 loaded (and NAME found), 1 not loaded or NAME not found,\n"
    "2 usage error.\n";

struct Options {
  bool json = false;
  // An optional tells an option not given from one given with an empty value, and lets parse
  // notice a second use.
  std::optional<std::string> symbol;
  std::optional<std::string> program;
  std::string path;
};

struct Symbol {
  std::string name;
  bool found = false;
  std::string address;
  std::string object;
};

// A failed load leaves file, lmid, objects, symbol and shared at these defaults, so check loaded
// first: lmid 0 alone reads as the base namespace.
struct Report {
  std::string path;
  bool isolationAsked = false;
  bool loaded = false;
  int errnoValue = 0;
  // The symbolic name, such as ENOENT, or the decimal number when there is no name for it; set
  // only on failure.
  std::string errnoName;
  std::optional<std::string> error;
  std::string file;
  Lmid_t lmid = 0;
  std::vector<std::string> objects;
  double setupMs = 0;
  std::optional<Symbol> symbol;
  // With --program, for an isolated target: the objects of its tree that
  // the program's namespace holds too; unset when the program's tree could
  // not be listed.
  std::optional<std::vector<std::string>> shared;
  // Non-empty when the tree could not be listed. If this is empty and shared is unset, no
  // comparison was made and the printers leave the subject out.
  std::string sharedError;
};

// Says what is wrong with the command line, then how to use it.
std::nullopt_t usageError(const std::string &problem) {
  std::fprintf(stderr, "vek-talvo-probe: %s\n\n%s", problem.c_str(), kUsage);
  // Converts to an empty Options result, so parse can report and give up in one return statement;
  // main turns that into exit status 2.
  return std::nullopt;
}

std::optional<Options> parse(int argc, char **argv) {
  Options options;
  std::vector<std::string> paths;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      paths.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--json") {
      if (options.json) {
        return usageError("option '--json' given twice");
      }
      options.json = true;
    } else if (arg == "--symbol") {
      if (options.symbol) {
        return usageError("option '--symbol' given twice");
      }
      if (i + 1 >= argc) {
        return usageError("option '--symbol' needs a NAME");
      }
      // The next argument is taken as it is, even if it begins with '-', and ++i keeps the loop
      // from parsing it again.
      options.symbol = argv[++i];
    } else if (arg == "--program") {
      if (options.program) {
        return usageError("option '--program' given twice");
      }
      if (i + 1 >= argc) {
        return usageError("option '--program' needs a PROGRAM");
      }
      options.program = argv[++i];
    } else {
      return usageError("unknown option '" + arg + "'");
    }
  }
  // Counted after the loop because options may also follow the path: "lib.so --json" means the
  // same as "--json lib.so".
  if (paths.size() != 1) {
    return usageError(paths.empty() ? "no PATH given" : "more than one PATH given");
  }
  options.path = paths.front();
  return options;
}

std::string absolute(const char *name) {
  char resolved[PATH_MAX];
  // realpath also resolves symbolic links. Where it fails, as for an object with no file behind
  // it, the name comes back unchanged.
  return realpath(name, resolved) != nullptr ? resolved : name;
}

// The main program's entry has an empty name.
std::string objectName(const link_map *map) {
  return map->l_name[0] != '\0' ? map->l_name : absolute("/proc/self/exe");
}

void describeLoaded(void *handle, Report &report) {
  link_map *map = nullptr;
  // The map returned is the target's own entry, which need not be the first of its namespace. Its
  // file is taken before the walk back to the head, because map is then reused to list the objects
  // from the start.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
    report.file = absolute(objectName(map).c_str());
    while (map->l_prev != nullptr) {
      map = map->l_prev;
    }
    for (; map != nullptr; map = map->l_next) {
      report.objects.push_back(objectName(map));
    }
  }
  (void)dlinfo(handle, RTLD_DI_LMID, &report.lmid);
}

Symbol lookUp(void *handle, const std::string &name) {
  Symbol symbol;
  symbol.name = name;
  void *address = dlsym(handle, name.c_str());
  Dl_info info{};
  // dlsym on a handle also searches the target's dependencies, so dladdr is asked which object
  // really holds the symbol. An address it cannot place counts as not found, and so does a symbol
  // whose value is null.
  if (address != nullptr && dladdr(address, &info) != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    symbol.found = true;
    symbol.address = text;
    symbol.object = absolute(info.dli_fname);
  }
  return symbol;
}

// The dynamic loader this process runs under, which lists a program's tree
// as it would load it (its --list), without running the program.
std::string dynamicLoader() {
  // r_map heads the list of the base namespace. Only the start of the base name is compared, so
  // the loader is recognised in whatever directory it lies; a name without a slash, such as the
  // main program's empty one, is passed over.
  for (link_map *map = _r_debug.r_map; map != nullptr; map = map->l_next) {
    const char *slash = std::strrchr(map->l_name, '/');
    if (slash != nullptr && std::strncmp(slash + 1, "ld-linux", 8) == 0) {
      return map->l_name;
    }
  }
  return "/lib64/ld-linux-x86-64.so.2";
}

// The objects the program's namespace would hold, by their paths: the
// "name => path (address)" lines of the dynamic loader's list.
std::optional<std::vector<std::string>> programTree(const std::string &program, std::string &why) {
  int out[2];
  // O_CLOEXEC keeps the original pipe ends out of the child's new program; the duplicate made on
  // its standard output does not carry the flag and survives the exec.
  if (pipe2(out, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string loader = dynamicLoader();
  // ld.so takes no "--": the program goes as a path it cannot take for one
  // of its options.
  const std::string path = program.find('/') == std::string::npos ? "./" + program : program;
  // The vector points into loader and path, so both strings must outlive the spawn call.
  std::vector<char *> argv = {const_cast<char *>(loader.c_str()), const_cast<char *>("--list"),
                              const_cast<char *>(path.c_str()), nullptr};
  pid_t pid = -1;
  // The error number is the return value, not errno. Passing environ on lets variables such as
  // LD_LIBRARY_PATH steer the listing as they would steer the program if started from here.
  const int spawned = posix_spawn(&pid, loader.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Must be closed before reading: while the parent holds a write end, read waits for more instead
  // of returning 0 once the child is done.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    why = "cannot run " + loader + ": " + std::strerror(spawned);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  // The pipe is drained before waitpid, since a child with more output than the pipe holds would
  // block on its write and never exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal and a non-zero exit are treated alike: text already read is dropped, not
  // used as a partial tree.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "the dynamic loader cannot list the tree of " + program;
    return std::nullopt;
  }
  std::vector<std::string> tree;
  for (std::size_t from = 0; from < text.size();) {
    // A last line without a newline gives npos, which min turns into the end of the text; from
    // then becomes size + 1 and the loop stops.
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    const std::size_t arrow = line.find(" => ");
    const std::size_t address = line.rfind(" (0x");
    // For a tab followed by "libz.so.1 => /lib/libz.so.1 (0x7f00)", arrow is 10 and address 28, so
    // 14 characters from position 14 are kept: "/lib/libz.so.1". Lines without an arrow are
    // skipped, and the last test rejects an empty path.
    if (arrow != std::string::npos && address != std::string::npos && address > arrow + 4) {
      tree.push_back(line.substr(arrow + 4, address - arrow - 4));
    }
  }
  return tree;
}

// The run-times that every namespace has a copy of by design.
bool runtime(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static const char *const kRuntimes[] = {"ld-linux", "linux-vdso", "libc.so", "libm.so",
                                          "libpthread.so", "libdl.so", "librt.so", "libgcc_s.so",
                                          "libstdc++.so", "libvek_talvo_loader.so"};
  for (const char *name : kRuntimes) {
    // A prefix match, so version suffixes do not matter: libc.so.6 matches "libc.so", while
    // libcrypto.so.3 does not.
    if (base.rfind(name, 0) == 0) {
      return true;
    }
  }
  return false;
}

// Device and inode name the file itself, so two different paths to one file, through a symbolic
// link for example, compare equal. A name that stat cannot follow gives nothing, and findShared
// leaves it out.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string &path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return std::make_pair(status.st_dev, status.st_ino);
}

void findShared(const std::string &program, Report &report) {
  const auto tree = programTree(program, report.sharedError);
  // programTree has already stored the reason in report.sharedError.
  if (!tree) {
    return;
  }
  std::set<std::pair<dev_t, ino_t>> programs;
  for (const std::string &path : *tree) {
    if (const auto id = identity(path)) {
      programs.insert(*id);
    }
  }
  std::vector<std::string> shared;
  for (std::size_t i = 1; i < report.objects.size(); ++i) { // the first is the probe itself
    const std::string &object = report.objects[i];
    const auto id = identity(object);
    if (!runtime(object) && id && programs.count(*id) != 0) {
      shared.push_back(object);
    }
  }
  // Stored even when empty, so that "none shared" stays distinct from "unknown".
  report.shared = shared;
}

Report probe(const Options &options) {
  Report report;
  report.path = options.path;
  // The loader's own test of the switch: exactly "1".
  const char *isolation = std::getenv("VEK_TALVO_NAMESPACE");
  report.isolationAsked = isolation != nullptr && std::strcmp(isolation, "1") == 0;
  dlerror(); // whatever is pending belongs to someone else
  const auto start = std::chrono::steady_clock::now();
  // A failure that sets no errno then shows as 0 and not as an older error. The value is saved
  // right after the call, before dlerror can change it.
  errno = 0;
  void *handle = vek_talvo_stub_dlopen(options.path.c_str());
  const int error = errno;
  const char *reason = dlerror();
  const auto stop = std::chrono::steady_clock::now();
  report.setupMs = std::chrono::duration<double, std::milli>(stop - start).count();
  report.loaded = handle != nullptr;
  if (!report.loaded) {
    report.errnoValue = error;
    const char *name = error != 0 ? strerrorname_np(error) : nullptr;
    report.errnoName = name != nullptr ? name : std::to_string(error);
    if (reason != nullptr) {
      // Copied now, because the text dlerror returns may be overwritten by a later dl call.
      report.error = reason;
    }
    return report;
  }
  describeLoaded(handle, report);
  if (options.symbol) {
    report.symbol = lookUp(handle, *options.symbol);
  }
  // Relies on describeLoaded having set lmid. A target in the base namespace is not compared, and
  // the report then says nothing about sharing.
  if (options.program && report.lmid != 0) {
    findShared(*options.program, report);
  }
  return report;
}

// Isolation was asked for and the target did not end up in a namespace of
// its own: the loader fell back to the base namespace.
bool fellBack(const Report &r) { return r.isolationAsked && (!r.loaded || r.lmid == 0); }

void printJson(const Report &r) {
  std::string objects;
  for (const std::string &object : r.objects) {
    objects += (objects.empty() ? "" : ", ") + vek_talvo::jsonString(object);
  }
  // Each jsonString result is a temporary that lives until this whole statement ends, which keeps
  // its c_str() valid for printf. Storing such a pointer in a variable beforehand would leave it
  // dangling.
  std::printf("{\"path\": %s, \"loaded\": %s, \"errno\": %s, \"error\": %s, \"file\": %s, "
              "\"namespace\": %s, \"isolated\": %s, \"fallback\": %s, \"objects\": [%s], "
              "\"setup_ms\": %.3f",
              vek_talvo::jsonString(r.path).c_str(), r.loaded ? "true" : "false",
              r.loaded ? "null" : vek_talvo::jsonString(r.errnoName).c_str(),
              r.error ? vek_talvo::jsonString(*r.error).c_str() : "null",
              r.loaded ? vek_talvo::jsonString(r.file).c_str() : "null",
              r.loaded ? std::to_string(r.lmid).c_str() : "null",
              r.loaded && r.lmid != 0 ? "true" : "false", fellBack(r) ? "true" : "false",
              objects.c_str(), r.setupMs);
  if (r.symbol) {
    if (r.symbol->found) {
      std::printf(", \"symbol\": {\"name\": %s, \"address\": %s, \"object\": %s}",
                  vek_talvo::jsonString(r.symbol->name).c_str(), vek_talvo::jsonString(r.symbol->address).c_str(),
                  vek_talvo::jsonString(r.symbol->object).c_str());
    } else {
      std::printf(", \"symbol\": {\"name\": %s, \"address\": null, \"object\": null}",
                  vek_talvo::jsonString(r.symbol->name).c_str());
    }
  }
  // The key is an array, possibly empty, after a comparison, null with program_error beside it
  // when the tree could not be listed, and absent when no comparison was made.
  if (r.shared) {
    std::string shared;
    for (const std::string &object : *r.shared) {
      shared += (shared.empty() ? "" : ", ") + vek_talvo::jsonString(object);
    }
    std::printf(", \"shared_with_program\": [%s]", shared.c_str());
  } else if (!r.sharedError.empty()) {
    std::printf(", \"shared_with_program\": null, \"program_error\": %s", vek_talvo::jsonString(r.sharedError).c_str());
  }
  std::printf("}\n");
}

// An empty label still fills its ten columns, so further entries of a list line up under the
// first.
void row(const char *label, const std::string &value) {
  std::printf("%-10s %s\n", label, value.c_str());
}

void printText(const Report &r) {
  // Paths and the dynamic loader's words are bytes: each is shown as it is
  // only when printable ASCII, else quoted, so that none adds a line.
  const auto shown = [](const std::string &text) { return vek_talvo::printableText(text); };
  row("path", shown(r.path));
  row("loaded", r.loaded ? "yes" : "no");
  if (!r.loaded) {
    row("errno", r.errnoName + " (" + std::strerror(r.errnoValue) + ")");
    row("error", r.error ? shown(*r.error) : "(the loader gave no reason)");
  } else {
    row("file", shown(r.file));
    row("namespace", std::to_string(r.lmid) + (r.lmid != 0 ? " (isolated)" : " (base)"));
  }
  if (fellBack(r)) {
    row("isolation", "asked for, but the loader fell back to the base namespace");
  }
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.3f ms", r.setupMs);
  row("setup", ms);
  for (std::size_t i = 0; i < r.objects.size(); ++i) {
    row(i == 0 ? "objects" : "", shown(r.objects[i]));
  }
  if (r.shared) {
    for (std::size_t i = 0; i < r.shared->size(); ++i) {
      row(i == 0 ? "shared" : "", shown((*r.shared)[i]) + " (also in the program's namespace: its objects "
                                                          "would cross between two copies)");
    }
    if (r.shared->empty()) {
      row("shared", "none of its tree is in the program's namespace");
    }
  } else if (!r.sharedError.empty()) {
    row("shared", "unknown: " + shown(r.sharedError));
  }
  if (r.symbol) {
    row("symbol", r.symbol->found ? shown(r.symbol->name) + " at " + r.symbol->address + " in " +
                                        shown(r.symbol->object)
                                  : shown(r.symbol->name) + " not found");
  }
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return vek_talvo::flushedStandardOutput("vek-talvo-probe", 0);
    }
  }
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    return 2;
  }
  const Report report = probe(*options);
  if (options->json) {
    printJson(report);
  } else {
    printText(report);
  }
  const bool symbolMissing = report.symbol && !report.symbol->found;
  return vek_talvo::flushedStandardOutput("vek-talvo-probe", report.loaded && !symbolMissing ? 0 : 1);
}
