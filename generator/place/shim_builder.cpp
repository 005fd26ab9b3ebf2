#include "place/shim_builder.h"

#include "place/output_file.h"
#include "place/runtime_search.h"
#include "plan/output_names.h"
#include "read/elf_exports.h"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

extern char **environ;

namespace vek_talvo {
namespace {

namespace fs = std::filesystem;

// The C compiler driver: CC when set (its words), else cc, which links for
// this machine only: a shim for another one needs CC.
std::vector<std::string> compilerDriver(Architecture architecture, std::string &why) {
  std::vector<std::string> words;
  if (const char *cc = std::getenv("CC"); cc != nullptr) {
    std::istringstream in(cc);
    for (std::string word; in >> word;) {
      words.push_back(word);
    }
  }
  if (words.empty() && architecture != hostArchitecture()) {
    why = "a shim for " + machineName(machineOf(architecture)) +
          " is linked by that architecture's C compiler driver: name it in CC (CC=" +
          multiarchTriplet(architecture) + "-gcc, for instance)";
  } else if (words.empty()) {
    words.emplace_back("cc");
  }
  return words;
}

// Starts the command; returns false, with the reason, when it cannot.
bool start(const std::vector<std::string> &command, pid_t &pid, std::string &why) {
  std::vector<char *> argv;
  for (const std::string &word : command) {
    argv.push_back(const_cast<char *>(word.c_str()));
  }
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    why = spawned == ENOENT
              ? "no C compiler driver to link it with: '" + command[0] +
                    "' is not found; install one (cc), or name it in CC"
              : "cannot run '" + command[0] + "': " + std::strerror(spawned);
    return false;
  }
  return true;
}

// The version nodes as the library defines them: parents kept, and a node
// the library does not mark weak named with a local entry that matches no
// symbol, since the linker marks a node weak when its script entry is empty
// and no symbol uses it.
// The run-time part's section bounds, which the linker defines and would
// export: they stay inside the shim, as the rest of the run-time part does.
const char kOwnBounds[] = "__start_vek_talvo_*; __stop_vek_talvo_*;";

std::string versionScript(const ShimRequest &request) {
  std::string script = "/* The version nodes of the library, written by vek-talvo-stubs. */\n";
  if (request.versionNodes.empty()) {
    return script + "{\n  local: " + kOwnBounds + "\n};\n";
  }
  // A local entry applies whatever node holds it; it goes to a node that has
  // one anyway, since an entry would take a weak node's flag away.
  bool boundsKept = false;
  for (const VersionNode &node : request.versionNodes) {
    script += node.name + " {\n";
    if (!node.weak) {
      script += "  local: vek_talvo_shim_no_symbol;";
      if (!boundsKept) {
        script += std::string(" ") + kOwnBounds;
        boundsKept = true;
      }
      script += "\n";
    }
    script += "}";
    // The linker lists a node's parents in the reverse order of the script.
    for (auto parent = node.parents.rbegin(); parent != node.parents.rend(); ++parent) {
      script += " " + *parent;
    }
    script += ";\n";
  }
  return script;
}

// One option for the linker, passed whole, whatever it holds.
void linkerOption(std::vector<std::string> &command, const std::string &option) {
  command.emplace_back("-Xlinker");
  command.push_back(option);
}

// Whether the shim's relative relocations are packed (DT_RELR): where the
// architecture's linker packs them (the others' warn and ignore it), and
// the C library the shim is linked against, this machine's, reads them
// (2.36 on; the link then needs its GLIBC_ABI_DT_RELR).
bool packsRelativeRelocations(Architecture architecture) {
  if (architecture != hostArchitecture()) {
    return false;
  }
  unsigned major = 0;
  unsigned minor = 0;
  if (std::sscanf(gnu_get_libc_version(), "%u.%u", &major, &minor) != 2 || major < 2 ||
      (major == 2 && minor < 36)) {
    return false;
  }
  switch (architecture) {
  case Architecture::X86_64:
    return true;
  default:
    return false;
  }
}

class TemporaryDirectory {
public:
  explicit TemporaryDirectory(const fs::path &beside) {
    std::string pattern = (beside / ".vek-talvo-shim.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path = pattern;
    }
  }
  ~TemporaryDirectory() {
    if (!path.empty()) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  }
  TemporaryDirectory(const TemporaryDirectory &) = delete;
  TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
  fs::path path;
};

// The directories made for the shim, removed again unless kept.
class MadeDirectories {
public:
  MadeDirectories() = default;
  MadeDirectories(const MadeDirectories &) = delete;
  MadeDirectories &operator=(const MadeDirectories &) = delete;
  ~MadeDirectories() {
    for (auto dir = made.rbegin(); dir != made.rend(); ++dir) {
      rmdir(dir->c_str());
    }
  }
  // Makes `dir` and whatever of its parents is missing.
  bool make(const fs::path &dir, std::string &why) {
    fs::path prefix;
    for (const fs::path &part : dir) {
      prefix /= part;
      if (mkdir(prefix.c_str(), 0777) == 0) {
        made.push_back(prefix);
      } else if (errno != EEXIST) {
        why = "cannot make " + prefix.string() + ": " + std::strerror(errno);
        return false;
      }
    }
    struct stat status {};
    const int error = stat(dir.c_str(), &status) != 0 ? errno : S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (error != 0) {
      why = "cannot make " + dir.string() + ": " + std::strerror(error);
      return false;
    }
    return true;
  }
  void keep() { made.clear(); }

private:
  std::vector<fs::path> made;
};

// Whether the shim may take the place of `target`: nothing is there, or a
// shim of the same SONAME is, which is not the library itself (by the same
// name, a symbolic link or a hard link). Says why not.
bool mayReplace(const fs::path &target, const ShimRequest &request, std::string &why) {
  const std::string place = (fs::path(request.dir) / request.soname).string();
  struct stat there {};
  if (lstat(target.c_str(), &there) != 0) {
    if (errno == ENOENT) {
      return true;
    }
    why = "cannot look at " + place + ": " + std::strerror(errno);
    return false;
  }
  struct stat followed {};
  struct stat library {};
  if (stat(request.library.c_str(), &library) == 0 && stat(target.c_str(), &followed) == 0 &&
      followed.st_dev == library.st_dev && followed.st_ino == library.st_ino) {
    why = place + " is the library it is built from, which a shim must not replace";
    return false;
  }
  if (!S_ISREG(there.st_mode) || !isShim(target.string(), request.soname)) {
    why = place + " is there and is not a shim made by vek-talvo-stubs; it is left as it is";
    return false;
  }
  return true;
}

} // namespace

namespace {

// A shim linked in its own working directory, to be put in place.
struct Linked {
  std::unique_ptr<TemporaryDirectory> work;
  fs::path built;
  fs::path target;
  std::vector<std::string> command; // that links it
  ShimRequest placed;               // its folder, library and SONAME only
};

// Why the request cannot be linked as it is, or nothing: its names go to
// the linker, which searches for the needed ones by name (a name with a
// '/' would have it read a file anywhere).
std::optional<std::string> unlinkable(const ShimRequest &request) {
  if (!plainFileName(request.soname)) {
    return "the SONAME " + shown(request.soname) + " is not a plain file name";
  }
  for (const std::string &needed : request.dataLibraries) {
    if (!plainFileName(needed)) {
      return shown(request.library) + " needs " + shown(needed) +
             ", which is not a plain file name, so the linker cannot be given it";
    }
  }
  return std::nullopt;
}

// Where the loader that builds the shim lives, for the shim's run-time
// path after $ORIGIN; nothing when a run-time path cannot hold it.
std::optional<std::string> loaderRunPath(const fs::path &loaderDir) {
  std::error_code error;
  const fs::path dir = fs::canonical(loaderDir, error);
  const std::string text = dir.string();
  if (error || text.find_first_of(":$") != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

bool prepareLink(const ShimRequest &request, const fs::path &dir, const fs::path &archive,
              const fs::path &loaderDir, Linked &linked, std::string &why) {
  linked.target = dir / request.soname;
  if (!mayReplace(linked.target, request, why)) {
    return false;
  }
  linked.work = std::make_unique<TemporaryDirectory>(dir);
  const TemporaryDirectory &work = *linked.work;
  if (work.path.empty()) {
    why = "cannot make a working directory in " + request.dir + ": " + std::strerror(errno);
    return false;
  }

  StubPlan plan;
  plan.library = request.library;
  plan.loadName = request.loadName;
  plan.stubs = request.stubs;
  plan.privateFunctions = request.privateFunctions;
  plan.buildId = request.buildId;
  plan.shim = true;
  plan.architecture = request.architecture;
  const fs::path source = work.path / "shim.stubs.S";
  const fs::path script = work.path / "versions.map";
  const auto writeSource = [&](std::ostream &out) {
    out << stubSource(plan);
    if (request.dataSource) {
      request.dataSource(out);
    }
  };
  if (!writeWhole(source.string(), writeSource, why) ||
      !writeWhole(script.string(), versionScript(request), why)) {
    why = "cannot write in " + work.path.string() + ": " + why;
    return false;
  }

  linked.built = work.path / "shim.so";
  std::vector<std::string> command = compilerDriver(request.architecture, why);
  if (command.empty()) {
    return false;
  }
  // No start files: their constructor, destructor and _init and _fini do
  // nothing a shim needs (it registers no exit handler of its own and no
  // transactional-memory clones), yet every process that maps the shim would
  // pay four failed look-ups of their weak references and their calls.
  for (const char *word : {"-shared", "-nostartfiles", "-o"}) {
    command.emplace_back(word);
  }
  command.push_back(linked.built.string());
  linkerOption(command, "--soname=" + request.soname);
  // The loader beside the shim first, then the one that built it, then the
  // usual search.
  const std::optional<std::string> loaderPath = loaderRunPath(loaderDir);
  linkerOption(command, "--enable-new-dtags");
  linkerOption(command, "-rpath=$ORIGIN" + (loaderPath ? ":" + *loaderPath : std::string()));
  for (const char *option : {"-zdefs", "-zrelro", "--as-needed"}) {
    linkerOption(command, option);
  }
  // Every slot holds its lazy entry's address, one relative relocation
  // each: packed, thousands of them take a few words to read at start-up
  // in place of 24 bytes each.
  if (packsRelativeRelocations(request.architecture)) {
    linkerOption(command, "-zpack-relative-relocs");
  }
  command.push_back(source.string());
  command.push_back(fs::absolute(archive).string());
  command.push_back("-L" + fs::absolute(loaderDir).string());
  command.emplace_back("-lvek_talvo_loader");
  command.emplace_back("-ldl");
  // What the data objects refer to, searched as usual and then beside the
  // library.
  if (!request.dataLibraries.empty()) {
    command.push_back("-L" + fs::absolute(request.library).parent_path().string());
  }
  // A library that a versioned reference names stays needed when every
  // reference to it is weak (libstdc++'s __cxa_pure_virtual, in C++
  // libraries' objects): as needed, the linker would drop it, and with it
  // the version the reference is bound to, and refuse the link.
  const std::size_t versioned = std::min(request.versionedDataLibraries, request.dataLibraries.size());
  if (versioned != 0) {
    linkerOption(command, "--push-state");
    linkerOption(command, "--no-as-needed");
  }
  for (std::size_t i = 0; i < request.dataLibraries.size(); ++i) {
    if (i == versioned && versioned != 0) {
      linkerOption(command, "--pop-state");
    }
    command.push_back("-l:" + request.dataLibraries[i]);
  }
  if (versioned != 0 && versioned == request.dataLibraries.size()) {
    linkerOption(command, "--pop-state");
  }
  linkerOption(command, "--version-script=" + script.string());
  linked.command = std::move(command);
  return true;
}

// How many links run at once: the linker waits on the disk as much as on a
// processor.
std::size_t linksAtOnce(std::size_t count) {
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  return std::min<std::size_t>(count, std::clamp<long>(processors / 2, 1, 8));
}

// Puts the linked shim in its place. Looked at again, since the link took a
// while; a place still empty is taken only if it stays empty.
bool place(const ShimRequest &request, const Linked &linked, bool &wasEmpty, std::string &why) {
  if (!mayReplace(linked.target, request, why)) {
    return false;
  }
  struct stat there {};
  wasEmpty = lstat(linked.target.c_str(), &there) != 0 && errno == ENOENT;
  const int renamed =
      wasEmpty ? renameat2(AT_FDCWD, linked.built.c_str(), AT_FDCWD, linked.target.c_str(), RENAME_NOREPLACE)
               : std::rename(linked.built.c_str(), linked.target.c_str());
  if (renamed != 0) {
    why = "cannot write " + (fs::path(request.dir) / request.soname).string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

} // namespace

bool buildShims(const std::vector<ShimRequest> &requests, std::string &why) {
  for (const ShimRequest &request : requests) {
    if (const auto problem = unlinkable(request)) {
      why = *problem;
      return false;
    }
  }
  for (const ShimRequest &request : requests) {
    if (request.architecture != requests.front().architecture) {
      why = shown(request.library) + " is for another architecture than " + shown(requests.front().library) +
            ": one folder of shims serves one architecture";
      return false;
    }
  }
  return buildShims(
      requests.size(),
      [&requests](std::size_t i, ShimRequest &request, std::string &) {
        request = requests[i];
        return true;
      },
      why);
}

bool buildShims(std::size_t count, const ShimSource &source, std::string &why) {
  if (count == 0) {
    return true;
  }
  ShimRequest first;
  if (!source(0, first, why)) {
    return false;
  }
  const Architecture architecture = first.architecture;
  const std::optional<Runtime> runtime = findRuntime(architecture, first.runtime, why);
  if (!runtime) {
    return false;
  }
  const fs::path &archive = runtime->archive;
  const fs::path &loaderDir = runtime->loaderDir;
  std::error_code error;
  // Absolute, so that no path on the command line can read as an option.
  const fs::path dir = fs::absolute(first.dir, error).lexically_normal();
  if (error) {
    why = "cannot find " + first.dir + ": " + error.message();
    return false;
  }
  MadeDirectories made;
  if (!made.make(dir, why)) {
    return false;
  }
  // All are linked before any is put in place, so that one that fails
  // leaves none behind. The links run side by side, each request made just
  // before its link and let go once its sources are written; once one fails
  // no other starts, and the first that failed, in the order given, is the
  // one said.
  std::vector<Linked> linked(count);
  std::vector<std::string> failed(count);
  std::vector<std::pair<pid_t, std::size_t>> running;
  const std::size_t atOnce = linksAtOnce(count);
  bool failing = false;
  for (std::size_t next = 0; next < count || !running.empty();) {
    if (!failing && next < count && running.size() < atOnce) {
      const std::size_t i = next++;
      ShimRequest request;
      if (i == 0) {
        request = std::move(first);
      } else if (!source(i, request, failed[i])) {
        failing = true;
        continue;
      }
      linked[i].placed.dir = request.dir;
      linked[i].placed.library = request.library;
      linked[i].placed.soname = request.soname;
      if (const auto problem = unlinkable(request)) {
        failed[i] = *problem;
      } else if (request.architecture != architecture) {
        failed[i] = shown(request.library) + " is for another architecture than " + shown(linked[0].placed.library) +
                    ": one folder of shims serves one architecture";
      }
      pid_t pid = -1;
      if (!failed[i].empty() || !prepareLink(request, dir, archive, loaderDir, linked[i], failed[i]) ||
          !start(linked[i].command, pid, failed[i])) {
        failing = true;
        continue;
      }
      running.emplace_back(pid, i);
      continue;
    }
    if (running.empty()) {
      break;
    }
    int status = 0;
    pid_t done = -1;
    while ((done = waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
    }
    const auto it = std::find_if(running.begin(), running.end(), [&](const auto &r) { return r.first == done; });
    if (done < 0 || it == running.end()) {
      if (done < 0) {
        break;
      }
      continue;
    }
    const std::size_t i = it->second;
    running.erase(it);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failed[i] = "the C compiler driver '" + linked[i].command[0] + "' could not link it" +
                  (WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                     : " (killed by signal " + std::to_string(WTERMSIG(status)) + ")");
      failing = true;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!failed[i].empty()) {
      const std::string &library = linked[i].placed.library;
      why = count > 1 && !library.empty() ? shown(library) + ": " + failed[i] : failed[i];
      return false;
    }
  }
  std::vector<fs::path> placed;
  for (std::size_t i = 0; i < count; ++i) {
    bool wasEmpty = false;
    if (!place(linked[i].placed, linked[i], wasEmpty, why)) {
      // Those put in empty places are taken out again; a shim replaced
      // cannot be brought back.
      for (const fs::path &path : placed) {
        std::remove(path.c_str());
      }
      return false;
    }
    if (wasEmpty) {
      placed.push_back(linked[i].target);
    }
  }
  made.keep();
  return true;
}

bool buildShim(const ShimRequest &request, std::string &why) { return buildShims({request}, why); }

} // namespace vek_talvo
