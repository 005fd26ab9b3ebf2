/*
 * Builds a shim library by writing assembly for its stubs and having the C compiler driver link
 * it. buildShim finds the run-time archive and loader, writes the source and, when there are
 * version nodes, a linker script into a temporary directory, runs the driver there and renames the
 * result into place. Each step that fails puts its reason in why and returns, and the temporary
 * directory is removed on every return. Until the final rename, a shim already at the target path
 * stays as it was.
 */
#include "shim_builder.h"

#include "output_file.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

extern char **environ;

namespace vek_talvo {
namespace {

namespace fs = std::filesystem;

// The error_code overload does not throw for a path that cannot be examined; such a path counts as
// absent.
bool present(const fs::path &path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// Where the stubs' run-time part and the loader's development link are:
// VEK_TALVO_STUBS_LIBDIR when set, else the library directory beside an
// installed generator, else the build tree that this generator was built in.
bool findRuntime(fs::path &archive, fs::path &loaderDir, std::string &why) {
  std::vector<std::pair<fs::path, fs::path>> candidates;
  if (const char *dir = std::getenv("VEK_TALVO_STUBS_LIBDIR"); dir != nullptr && *dir != '\0') {
    candidates.emplace_back(fs::path(dir) / "libvek_talvo_stubs.a", dir);
  }
  char self[PATH_MAX];
  // readlink adds no terminator, so one byte of the buffer is held back for the null written
  // below.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    self[length] = '\0';
    const fs::path bin = fs::path(self).parent_path();
    const fs::path libdir = (bin / VEK_TALVO_BINDIR_TO_LIBDIR).lexically_normal();
    candidates.emplace_back(libdir / "libvek_talvo_stubs.a", libdir);
  }
  candidates.emplace_back(fs::path(VEK_TALVO_BUILD_STUBS_DIR) / "libvek_talvo_stubs.a",
                          VEK_TALVO_BUILD_LOADER_DIR);
  // Both files must be there for a pair to be taken. A directory named in the environment that has
  // only one of them is passed over, and the search goes on to the next pair.
  for (const auto &[candidate, loader] : candidates) {
    if (present(candidate) && present(loader / "libvek_talvo_loader.so")) {
      archive = candidate;
      loaderDir = loader;
      return true;
    }
  }
  why = "the stubs' run-time part (libvek_talvo_stubs.a) and the loader "
        "(libvek_talvo_loader.so) are not installed beside this generator; name their "
        "directory in VEK_TALVO_STUBS_LIBDIR";
  return false;
}

// The C compiler driver: CC when set (its words), else cc.
std::vector<std::string> compilerDriver() {
  std::vector<std::string> words;
  if (const char *cc = std::getenv("CC"); cc != nullptr) {
    std::istringstream in(cc);
    // Words are split at white space, with no shell quoting: "ccache gcc -m64" gives three words.
    // A CC that is empty or blank gives none and falls back to cc.
    for (std::string word; in >> word;) {
      words.push_back(word);
    }
  }
  if (words.empty()) {
    words.emplace_back("cc");
  }
  return words;
}

// Runs the command; returns false, with the reason, unless it exits with 0.
bool run(const std::vector<std::string> &command, std::string &why) {
  std::vector<char *> argv;
  for (const std::string &word : command) {
    // posix_spawnp takes pointers to non-const char. These point into command's strings, which
    // outlive the call.
    argv.push_back(const_cast<char *>(word.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  // No shell is involved, so spaces in paths and the $ORIGIN in the rpath reach the driver
  // unchanged. The error comes back as the return value, not in errno, hence strerror(spawned)
  // below.
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    why = spawned == ENOENT
              ? "no C compiler driver to link it with: '" + command[0] +
                    "' is not found; install one (cc), or name it in CC"
              : "cannot run '" + command[0] + "': " + std::strerror(spawned);
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait while the driver is still running, so the wait is repeated on
  // EINTR.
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

// The nodes are empty because the .symver lines in the stub source assign the symbols; the script
// only has to define each version those lines name. A node V1 becomes "V1 {", then "};".
std::string versionScript(const ShimRequest &request) {
  std::string script = "/* The version nodes of " + request.library + ", written by vek-talvo-stubs. */\n";
  for (const std::string &node : request.versionNodes) {
    script += node + " {\n};\n";
  }
  return script;
}

// Owns a uniquely named directory for the length of a build and deletes it with its contents when
// it goes. An empty path means that it could not be made, and the destructor then removes nothing.
// Copying is disabled, as two owners would both delete it.
class TemporaryDirectory {
public:
  explicit TemporaryDirectory(const fs::path &beside) {
    std::string pattern = (beside / ".vek-talvo-shim.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // pattern holds the real name afterwards.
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

} // namespace

bool buildShim(const ShimRequest &request, std::string &why) {
  std::error_code error;
  fs::create_directories(request.dir, error);
  if (error) {
    why = "cannot make " + request.dir + ": " + error.message();
    return false;
  }
  fs::path archive;
  fs::path loaderDir;
  if (!findRuntime(archive, loaderDir, why)) {
    return false;
  }
  // Made inside the destination directory so that the final rename stays within one file system;
  // rename fails across two.
  const TemporaryDirectory work(request.dir);
  if (work.path.empty()) {
    why = "cannot make a working directory in " + request.dir + ": " + std::strerror(errno);
    return false;
  }

  StubPlan plan;
  plan.library = request.library;
  plan.loadName = request.loadName;
  plan.stubs = request.stubs;
  // This makes writeStubLabel emit global symbols, versioned where the stub has a version, in
  // place of the weak hidden ones meant for linking into a program.
  plan.shim = true;
  plan.architecture = request.architecture;
  const fs::path source = work.path / "shim.stubs.S";
  const fs::path script = work.path / "versions.map";
  if (!writeWhole(source.string(), stubSource(plan), why) ||
      (!request.versionNodes.empty() && !writeWhole(script.string(), versionScript(request), why))) {
    why = "cannot write in " + work.path.string() + ": " + why;
    return false;
  }

  const fs::path built = work.path / request.soname;
  std::vector<std::string> command = compilerDriver();
  // The source precedes the archive because the linker takes from an archive only members that
  // answer references it has already seen. With -z defs, a symbol left unresolved fails the link
  // here and not when the shim is loaded.
  const std::vector<std::string> rest = {
      "-shared", "-o", built.string(), "-Wl,-soname," + request.soname,
      // The loader beside the shim first, then the usual search.
      "-Wl,--enable-new-dtags", "-Wl,-rpath,$ORIGIN", "-Wl,-z,defs", "-Wl,-z,relro",
      "-Wl,--as-needed", source.string(), archive.string(), "-L" + loaderDir.string(),
      "-lvek_talvo_loader", "-ldl"};
  command.insert(command.end(), rest.begin(), rest.end());
  if (!request.versionNodes.empty()) {
    command.push_back("-Wl,--version-script=" + script.string());
  }
  if (!run(command, why)) {
    return false;
  }
  const fs::path target = fs::path(request.dir) / request.soname;
  // rename replaces an existing shim in one step, so another process opening the path finds either
  // the old file or the complete new one, and one that already has the old file mapped keeps it.
  if (std::rename(built.c_str(), target.c_str()) != 0) {
    why = "cannot write " + target.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

} // namespace vek_talvo
