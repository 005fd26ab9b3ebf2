#include "place/runtime_search.h"

#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <utility>
#include <cstdlib>
#include <vector>

namespace vek_talvo {
namespace {

namespace fs = std::filesystem;

const char kArchive[] = "libvek_talvo_stubs.a";
const char kLoader[] = "libvek_talvo_loader.so";

// The machine of an ELF file, or of an archive's first ELF member; nothing
// when it is neither.
std::optional<unsigned> machineOfFile(const fs::path &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || elf_version(EV_CURRENT) == EV_NONE) {
    if (fd >= 0) {
      close(fd);
    }
    return std::nullopt;
  }
  std::optional<unsigned> machine;
  Elf *outer = elf_begin(fd, ELF_C_READ, nullptr);
  if (outer != nullptr && elf_kind(outer) == ELF_K_AR) {
    Elf *member = nullptr;
    while (!machine && (member = elf_begin(fd, ELF_C_READ, outer)) != nullptr) {
      GElf_Ehdr header{};
      if (elf_kind(member) == ELF_K_ELF && gelf_getehdr(member, &header) != nullptr) {
        machine = header.e_machine;
      }
      elf_next(member);
      elf_end(member);
    }
  } else if (outer != nullptr && elf_kind(outer) == ELF_K_ELF) {
    GElf_Ehdr header{};
    if (gelf_getehdr(outer, &header) != nullptr) {
      machine = header.e_machine;
    }
  }
  if (outer != nullptr) {
    elf_end(outer);
  }
  close(fd);
  return machine;
}

// Empty when the file is there and for the machine; else what is wrong.
std::string problemWith(const fs::path &dir, const char *file, unsigned wanted) {
  const fs::path path = dir / file;
  std::error_code ignored;
  if (!fs::exists(path, ignored)) {
    return "no " + std::string(file);
  }
  const std::optional<unsigned> machine = machineOfFile(path);
  if (!machine) {
    return std::string(file) + " that is not an ELF file";
  }
  if (*machine != wanted) {
    return std::string(file) + " for " + machineName(*machine);
  }
  return {};
}

// The build tree's folders of the run-time part and the loader, when this
// generator runs from the tree it was built in (its CMake cache where it was
// at the build); an installed generator searches only where it is installed.
std::optional<std::pair<fs::path, fs::path>> buildTree(const fs::path &bin) {
  std::error_code ignored;
  if (!fs::is_regular_file(bin / VEK_TALVO_BUILD_ROOT / "CMakeCache.txt", ignored)) {
    return std::nullopt;
  }
  const auto folder = [&bin](const char *relative) {
    const fs::path path = (bin / relative).lexically_normal();
    return path.has_filename() ? path : path.parent_path();
  };
  return std::make_pair(folder(VEK_TALVO_BUILD_STUBS_DIR), folder(VEK_TALVO_BUILD_LOADER_DIR));
}

std::vector<fs::path> candidates(Architecture architecture, std::optional<std::pair<fs::path, fs::path>> &tree) {
  std::vector<fs::path> dirs;
  if (const char *dir = std::getenv("VEK_TALVO_STUBS_LIBDIR"); dir != nullptr && *dir != '\0') {
    dirs.emplace_back(dir);
  }
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    self[length] = '\0';
    const fs::path bin = fs::path(self).parent_path();
    dirs.push_back((bin / ".." / "lib" / multiarchTriplet(architecture)).lexically_normal());
    dirs.push_back((bin / VEK_TALVO_BINDIR_TO_LIBDIR).lexically_normal());
    tree = buildTree(bin);
  }
  if (tree) {
    dirs.push_back(tree->first);
  }
  return dirs;
}

} // namespace

std::optional<Runtime> findRuntime(Architecture architecture, const std::optional<std::string> &given,
                                   std::string &why) {
  const unsigned wanted = machineOf(architecture);
  std::optional<std::pair<fs::path, fs::path>> tree;
  const std::vector<fs::path> dirs = given ? std::vector<fs::path>{fs::path(*given)} : candidates(architecture, tree);
  std::string lacks;
  for (const fs::path &dir : dirs) {
    // The build tree keeps the loader in a directory of its own.
    const bool inTree = tree && dir == tree->first;
    const fs::path loaderDir = inTree ? tree->second : dir;
    std::string problem = problemWith(dir, kArchive, wanted);
    std::string loaderProblem = problemWith(loaderDir, kLoader, wanted);
    if (!loaderProblem.empty() && loaderDir != dir) {
      loaderProblem += " in " + loaderDir.string();
    }
    if (problem.empty() && loaderProblem.empty()) {
      return Runtime{dir / kArchive, loaderDir};
    }
    if (!problem.empty() && !loaderProblem.empty()) {
      problem += " and " + loaderProblem;
    } else if (problem.empty()) {
      problem = loaderProblem;
    }
    lacks += (lacks.empty() ? "" : "; ") + dir.string() + " has " + problem;
  }
  why = "no run-time part for " + machineName(wanted) + " (" + kArchive + " and " + kLoader +
        " of that machine): " + lacks + "; name their directory with --runtime DIR";
  return std::nullopt;
}

} // namespace vek_talvo
