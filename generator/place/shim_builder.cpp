#include "place/shim_builder.h"

#include "place/output_file.h"
#include "place/runtime_search.h"
#include "plan/output_names.h"
#include "read/elf_exports.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs the command; returns false, with the reason, unless it exits with 0.
bool run(const std::vector<std::string> &command, std::string &why) {
  std::vector<char *> argv;
  for (const std::string &word : command) {
    argv.push_back(const_cast<char *>(word.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    why = spawned == ENOENT
              ? "no C compiler driver to link it with: '" + command[0] +
                    "' is not found; install one (cc), or name it in CC"
              : "cannot run '" + command[0] + "': " + std::strerror(spawned);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "the C compiler driver '" + command[0] + "' could not link it" +
          (WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                             : " (killed by signal " + std::to_string(WTERMSIG(status)) + ")");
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
};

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

bool linkShim(const ShimRequest &request, const fs::path &dir, const fs::path &archive,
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
  plan.shim = true;
  plan.architecture = request.architecture;
  const fs::path source = work.path / "shim.stubs.S";
  const fs::path script = work.path / "versions.map";
  if (!writeWhole(source.string(), stubSource(plan) + request.dataSource, why) ||
      !writeWhole(script.string(), versionScript(request), why)) {
    why = "cannot write in " + work.path.string() + ": " + why;
    return false;
  }

  linked.built = work.path / "shim.so";
  std::vector<std::string> command = compilerDriver(request.architecture, why);
  if (command.empty()) {
    return false;
  }
  for (const char *word : {"-shared", "-o"}) {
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
  for (const std::string &library : request.dataLibraries) {
    command.push_back("-l:" + library);
  }
  linkerOption(command, "--version-script=" + script.string());
  return run(command, why);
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
    if (!plainFileName(request.soname)) {
      why = "the SONAME " + shown(request.soname) + " is not a plain file name";
      return false;
    }
    // The linker searches for these by name: a name with a '/' would have
    // it read a file anywhere.
    for (const std::string &needed : request.dataLibraries) {
      if (!plainFileName(needed)) {
        why = shown(request.library) + " needs " + shown(needed) +
              ", which is not a plain file name, so the linker cannot be given it";
        return false;
      }
    }
  }
  if (requests.empty()) {
    return true;
  }
  const Architecture architecture = requests.front().architecture;
  for (const ShimRequest &request : requests) {
    if (request.architecture != architecture) {
      why = shown(request.library) + " is for another architecture than " +
            shown(requests.front().library) + ": one folder of shims serves one architecture";
      return false;
    }
  }
  const std::optional<Runtime> runtime = findRuntime(architecture, requests.front().runtime, why);
  if (!runtime) {
    return false;
  }
  const fs::path &archive = runtime->archive;
  const fs::path &loaderDir = runtime->loaderDir;
  std::error_code error;
  // Absolute, so that no path on the command line can read as an option.
  const fs::path dir = fs::absolute(requests.front().dir, error).lexically_normal();
  if (error) {
    why = "cannot find " + requests.front().dir + ": " + error.message();
    return false;
  }
  MadeDirectories made;
  if (!made.make(dir, why)) {
    return false;
  }
  // All are linked before any is put in place, so that one that fails
  // leaves none behind.
  std::vector<Linked> linked(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!linkShim(requests[i], dir, archive, loaderDir, linked[i], why)) {
      if (requests.size() > 1) {
        why = shown(requests[i].library) + ": " + why;
      }
      return false;
    }
  }
  std::vector<fs::path> placed;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    bool wasEmpty = false;
    if (!place(requests[i], linked[i], wasEmpty, why)) {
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
