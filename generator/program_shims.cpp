#include "program_shims.h"

#include "place/shim_builder.h"
#include "plan/library_tree.h"
#include "plan/output_names.h"
#include "plan/preparation.h"
#include "plan/program_selection.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

std::string shimName(const TreeObject &object) {
  if (!object.links.soname.empty()) {
    return object.links.soname;
  }
  const std::size_t slash = object.path.rfind('/');
  return slash == std::string::npos ? object.path : object.path.substr(slash + 1);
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

  // What each library's shim would serve.
  const std::size_t count = tree->objects.size();
  std::vector<ShimOffer> offers(count);
  std::vector<Prepared> prepared(count);
  PrepareOptions options;
  options.shim = true;
  for (std::size_t i = 1; i < count; ++i) {
    if (keptAlways(*tree, i)) {
      continue;
    }
    Problem problem;
    if (prepare(options, tree->objects[i].path, prepared[i], problem) != 0) {
      offers[i].refused = problem.why;
      continue;
    }
    offers[i].functions = prepared[i].manifest.functions;
    offers[i].data = prepared[i].manifest.data;
    offers[i].leftOut = prepared[i].manifest.leftOut;
  }
  const std::vector<Choice> choices = chooseShims(*tree, offers);
  std::vector<std::vector<std::string>> shimNeeds(count);
  for (std::size_t i = 1; i < count; ++i) {
    if (choices[i].shim) {
      shimNeeds[i] = prepared[i].data.neededFiles;
    }
  }
  const std::vector<bool> loaded = loadedAtStartUp(*tree, choices, shimNeeds);

  std::vector<ShimRequest> requests;
  std::size_t delayLoaded = 0;
  std::size_t onlyTheirs = 0;
  for (std::size_t i = 1; i < count; ++i) {
    const std::string name = noted(shimName(tree->objects[i]));
    if (choices[i].shim) {
      ++delayLoaded;
      requests.push_back(shimRequest(prepared[i], request.dir, request.runtime));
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
  if (!buildShims(requests, why)) {
    return failure("cannot build the shims in " + noted(request.dir), why);
  }
  const std::size_t gone = delayLoaded + onlyTheirs;
  std::printf("made %s: %zu of %zu librar%s delay-loaded; %zu object%s no longer loaded at start-up, %zu of them "
              "needed only by delay-loaded libraries\n",
              noted(request.dir).c_str(), delayLoaded, count - 1, count - 1 == 1 ? "y" : "ies", gone,
              gone == 1 ? "" : "s", onlyTheirs);
  return 0;
}

} // namespace vek_talvo
