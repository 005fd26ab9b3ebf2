#include "program_shims.h"

#include "check/program_check.h"
#include "place/launcher.h"
#include "place/shim_builder.h"
#include "plan/absolute_path.h"
#include "plan/library_tree.h"
#include "plan/output_names.h"
#include "plan/preparation.h"
#include "plan/program_selection.h"
#include "read/elf_exports.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

namespace vek_talvo {
namespace {

int failure(const std::string &what, const std::string &why) {
  std::fprintf(stderr, "vek-talvo-stubs: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

// The program as the shell would find it: a name without '/' in PATH.
std::string programPath(const std::string &program) {
  if (program.find('/') != std::string::npos) {
    return program;
  }
  const char *path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find(':', start);
    // An empty entry, as between the colons of "/bin::/usr/bin", stands for the current folder.
    std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) {
      return program;
    }
    start = end + 1;
  }
}

// Why the dynamic linker would run the program in secure mode, where it
// ignores LD_LIBRARY_PATH, or nothing.
std::optional<std::string> secureMode(const std::string &path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  // The first match gives the reason. With a size of 0 getxattr only tells how long the attribute
  // is, so above 0 means it is there; a missing one gives -1.
  const char *what = (status.st_mode & S_ISUID) != 0 ? "set-user-ID"
                     : (status.st_mode & S_ISGID) != 0 ? "set-group-ID"
                     : getxattr(path.c_str(), "security.capability", nullptr, 0) > 0 ? "given file capabilities"
                                                                                       : nullptr;
  if (what == nullptr) {
    return std::nullopt;
  }
  return std::string("is ") + what +
         ": the dynamic linker ignores LD_LIBRARY_PATH for it, so it would load none of its shims; nothing written";
}

// Makes the shims' requests when they are about to be linked, each from its
// library read again, so that no more than a few are held at once.
struct ShimMaker {
  const LibraryTree &tree;
  std::optional<std::string> runtime;

  ShimSource source(const std::vector<std::size_t> &objects, const std::string &dir) const {
    // `i` counts within `objects`, not within the tree: with objects {2, 5}, 1 means tree object
    // 5. The maker and `objects` are captured by reference and must outlive the returned source;
    // `dir` is copied.
    return [this, &objects, dir](std::size_t i, ShimRequest &request, std::string &why) {
      PrepareOptions options;
      options.shim = true;
      Prepared prepared;
      Problem problem;
      if (prepare(options, tree.objects[objects[i]].path, prepared, problem) != 0) {
        why = noted(problem.what) + ": " + problem.why;
        return false;
      }
      request = shimRequest(std::move(prepared), dir, runtime);
      return true;
    };
  }
};

// Chooses again with these libraries kept, each with its reason.
using Rechoice = std::function<std::vector<Choice>(const std::map<std::size_t, std::string> &)>;

// Builds the shims in a folder of their own beside DIR and runs the program
// without them and with them. The shims of libraries that the run loaded
// anyway are dropped from `objects`, their libraries kept, and the others
// are judged again with those in place (each kept then loses its shim too).
// Says what differed, on standard error, and returns false when the runs
// differ.
bool checkWithShims(const std::string &program, const std::vector<std::string> &args, const std::string &given,
                    const ShimMaker &maker, const Rechoice &rechoose, std::vector<std::size_t> &objects,
                    std::vector<Choice> &choices) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path dir = fs::absolute(given, error);
  const fs::path parent = dir.parent_path();
  fs::create_directories(parent, error);
  std::string pattern = (parent / ("." + dir.filename().string() + ".check-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    failure("cannot make a folder to check the shims in, beside " + noted(dir.string()), std::strerror(errno));
    return false;
  }
  const std::string work = pattern;
  struct Removed {
    std::string path;
    ~Removed() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removed{work};
  CheckRequest check{program, args, work, {}};
  for (const std::size_t object : objects) {
    check.libraries.push_back(maker.tree.objects[object].path);
  }
  std::string why;
  if (!buildShims(objects.size(), maker.source(objects, work), why)) {
    failure("cannot build the shims to check", why);
    return false;
  }
  std::vector<std::size_t> anyway;
  if (!checkOnce(check, anyway, why)) {
    failure(noted(program), why + "; " + noted(given) + " is left as it was");
    return false;
  }
  std::string dropped;
  std::map<std::size_t, std::string> kept;
  for (const std::size_t at : anyway) {
    const std::size_t object = objects[at];
    kept.emplace(object, "the run loaded it anyway, so its shim would gain nothing");
    dropped += (dropped.empty() ? "" : ", ") + noted(shimName(maker.tree.objects[object]));
  }
  if (!kept.empty()) {
    choices = rechoose(kept);
  }
  std::vector<std::size_t> still;
  for (const std::size_t object : objects) {
    if (choices[object].shim) {
      still.push_back(object);
      continue;
    }
    const std::string name = shimName(maker.tree.objects[object]);
    if (!plainFileName(name)) {
      failure(noted(maker.tree.objects[object].path),
              "the SONAME " + shown(name) + " is not a plain file name, so it cannot name a shim; " + noted(given) +
                  " is left as it was");
      return false;
    }
    fs::remove(fs::path(work) / name, error);
  }
  objects = std::move(still);
  double without = 0;
  double with = 0;
  if (!timeRuns(check, 5, without, with, why)) {
    failure(noted(program), why + "; " + noted(given) + " is left as it was");
    return false;
  }
  std::printf("checked: the same exit status, standard output and standard error without the shims and with "
              "them\n");
  if (!anyway.empty()) {
    std::printf("checked: the run loaded %zu of the libraries anyway, so their shims are dropped: %s\n",
                anyway.size(), dropped.c_str());
  }
  std::printf("checked: %.1f ms without the shims, %.1f ms with them (the median of 5 runs each, in turn): %.2f of "
              "the time\n",
              without * 1000, with * 1000, without > 0 ? with / without : 0.0);
  return true;
}

} // namespace

int programShims(const ProgramRequest &request) {
  const std::string program = programPath(request.program);
  if (access(program.c_str(), F_OK) != 0) {
    return failure(noted(request.program), "is not found");
  }
  if (const auto secure = secureMode(program)) {
    return failure(noted(program), *secure);
  }
  // The program finds its shims through LD_LIBRARY_PATH, which the dynamic
  // linker splits at both, and in which it replaces its tokens.
  const std::string dir = absolutePath(request.dir);
  if (dir.find_first_of(":;") != std::string::npos) {
    return failure(noted(request.dir), "its path " + noted(dir) +
                                           " holds ':' or ';', where LD_LIBRARY_PATH would split it, so no program "
                                           "would find the shims in it; nothing written");
  }
  if (const auto token = dynamicStringToken(dir)) {
    return failure(noted(request.dir), "its path " + noted(dir) + " holds " + noted(*token) +
                                           ", which the dynamic linker replaces in LD_LIBRARY_PATH, so no program "
                                           "would find the shims in it; nothing written");
  }
  TreeSearch search;
  if (const char *libraryPath = std::getenv("LD_LIBRARY_PATH"); libraryPath != nullptr) {
    search.libraryPath = libraryPath;
  }
  if (const char *cache = std::getenv("VEK_TALVO_LD_SO_CACHE"); cache != nullptr && *cache != '\0') {
    search.cache = cache;
  }
  std::string why;
  std::optional<LibraryTree> tree = resolveTree(program, search, why);
  if (!tree) {
    return failure(noted(program), why);
  }
  if (!tree->objects.front().links.executable) {
    return failure(noted(program), "is not a dynamically linked program");
  }

  // A shim in the tree stands for a library that the tree does not show.
  for (std::size_t i = 1; i < tree->objects.size(); ++i) {
    const TreeObject &object = tree->objects[i];
    if (isShim(object.path, object.links.soname)) {
      return failure(noted(program), noted(object.path) +
                                         " in its tree is a shim made by vek-talvo-stubs: resolve the tree without "
                                         "its folder in LD_LIBRARY_PATH; nothing written");
    }
  }

  // What each library's shim would serve; only the names are kept.
  const std::size_t count = tree->objects.size();
  std::vector<ShimOffer> offers(count);
  std::vector<std::vector<std::string>> dataNeeds(count);
  PrepareOptions options;
  options.shim = true;
  for (std::size_t i = 1; i < count; ++i) {
    if (keptAlways(*tree, i)) {
      continue;
    }
    Prepared prepared;
    Problem problem;
    if (prepare(options, tree->objects[i].path, prepared, problem) != 0) {
      offers[i].refused = problem.why;
      continue;
    }
    offers[i].functions = std::move(prepared.manifest.functions);
    offers[i].data = std::move(prepared.manifest.data);
    offers[i].leftOut = std::move(prepared.manifest.leftOut);
    // Held for every library until the choice: no room to spare.
    offers[i].functions.shrink_to_fit();
    offers[i].data.shrink_to_fit();
    offers[i].leftOut.shrink_to_fit();
    dataNeeds[i] = std::move(prepared.data.neededFiles);
  }
  std::vector<Choice> choices = chooseShims(*tree, offers, dataNeeds);
  // Nothing binds against the tree's symbols once the choice is made (and a
  // check has made it again): they go before the shims' libraries are read
  // again for good.
  auto release = [&] {
    std::vector<ShimOffer>().swap(offers);
    for (TreeObject &object : tree->objects) {
      std::vector<LinkSymbol>().swap(object.links.references);
      std::vector<LinkSymbol>().swap(object.links.definitions);
      std::vector<std::string>().swap(object.links.copies);
    }
  };
  std::vector<std::size_t> objects; // those that get a shim
  for (std::size_t i = 1; i < count; ++i) {
    if (choices[i].shim) {
      objects.push_back(i);
    }
  }
  const ShimMaker maker{*tree, request.runtime};
  if (request.check) {
    const Rechoice rechoose = [&](const std::map<std::size_t, std::string> &kept) {
      return chooseShims(*tree, offers, dataNeeds, kept);
    };
    if (!checkWithShims(program, *request.check, request.dir, maker, rechoose, objects, choices)) {
      return 1;
    }
  }
  release();

  std::vector<std::vector<std::string>> shimNeeds(count);
  for (std::size_t i = 1; i < count; ++i) {
    if (choices[i].shim) {
      shimNeeds[i] = dataNeeds[i];
    }
  }
  const std::vector<bool> loaded = loadedAtStartUp(*tree, choices, shimNeeds);
  std::size_t delayLoaded = 0;
  std::size_t onlyTheirs = 0;
  for (std::size_t i = 1; i < count; ++i) {
    const std::string name = noted(shimName(tree->objects[i]));
    if (choices[i].shim) {
      ++delayLoaded;
      if (request.verbose) {
        std::printf("delay-loaded %s: %s\n", name.c_str(), noted(tree->objects[i].path).c_str());
      }
      continue;
    }
    if (!loaded[i]) {
      ++onlyTheirs;
    }
    if (request.verbose) {
      std::printf("kept %s: %s%s\n", name.c_str(), choices[i].reason.c_str(),
                  loaded[i] ? "" : "; only delay-loaded libraries need it, so it is not loaded at start-up");
    }
  }
  std::fflush(stdout);
  if (!buildShims(objects.size(), maker.source(objects, request.dir), why)) {
    return failure("cannot build the shims in " + noted(request.dir), why);
  }
  const std::size_t gone = delayLoaded + onlyTheirs;
  std::printf("made %s: %zu of %zu librar%s delay-loaded; %zu object%s no longer loaded at start-up, %zu of them "
              "needed only by delay-loaded libraries\n",
              noted(request.dir).c_str(), delayLoaded, count - 1, count - 1 == 1 ? "y" : "ies", gone,
              gone == 1 ? "" : "s", onlyTheirs);
  if (request.launcher) {
    if (!writeLauncher(*request.launcher, program, request.dir, why)) {
      return failure("cannot write " + noted(*request.launcher), why);
    }
    std::printf("made %s: runs %s with the shims in %s\n", noted(*request.launcher).c_str(), noted(program).c_str(),
                noted(request.dir).c_str());
  }
  return 0;
}

} // namespace vek_talvo
