// vek-talvo-stubs: writes delay-load stubs for a shared library's functions.
#include "elf_exports.h"
#include "output_file.h"
#include "output_names.h"
#include "shim_builder.h"
#include "stub_selection.h"
#include "stub_writer.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vek-talvo-stubs [-o FILE] [--load-name NAME] [--symbols FILE] LIBRARY\n"
    "       vek-talvo-stubs --shim DIR [--runtime DIR] [--load-name NAME] [--symbols FILE]\n"
    "                       LIBRARY\n"
    "\n"
    "Writes GNU assembler source, for LIBRARY's architecture (x86-64 or aarch64),\n"
    "with a delay-load stub for every function that the shared object LIBRARY\n"
    "exports. Link it, with the stubs' run-time part and the loader, in place\n"
    "of the library: the first call of a function loads the library, into the\n"
    "namespace the loader chose.\n"
    "\n"
    "With --shim, builds DIR/SONAME instead: a shared object with the library's\n"
    "SONAME, exports and versions, to put in front of an unmodified program; it\n"
    "loads LIBRARY itself on the first call.\n"
    "\n"
    "  -o FILE           write to FILE (default: SONAME.stubs.S here)\n"
    "  --shim DIR        build a shim in DIR (made when missing), with the C\n"
    "                    compiler driver cc, or the one named in CC\n"
    "  --runtime DIR     with --shim: the folder that holds the stubs' run-time\n"
    "                    part and the loader for LIBRARY's architecture (default:\n"
    "                    VEK_TALVO_STUBS_LIBDIR, then the multiarch folders)\n"
    "  --load-name NAME  what the stubs pass to the loader (default: the SONAME,\n"
    "                    or the file's base name when it has none; for a shim,\n"
    "                    LIBRARY's path made absolute)\n"
    "  --symbols FILE    stub only the functions listed in FILE, one a line\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 written, 1 LIBRARY or FILE cannot be used, 2 usage error.\n";

struct Options {
  std::string output;
  std::optional<std::string> shim;
  std::optional<std::string> runtime;
  std::optional<std::string> loadName;
  std::optional<std::string> symbols;
  std::string library;
};

int usageError(const std::string &problem) {
  std::fprintf(stderr, "vek-talvo-stubs: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

int failure(const std::string &what, const std::string &why) {
  std::fprintf(stderr, "vek-talvo-stubs: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

// 0 when parsed; otherwise the exit status, with the problem said.
int parse(int argc, char **argv, Options &options) {
  std::vector<std::string> libraries;
  bool optionsEnded = false;
  bool outputGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "--option=value" as well as "--option value": the first form can
    // carry an empty value.
    std::optional<std::string> attached;
    if (!optionsEnded && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      attached = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    auto value = [&](const char *option) -> std::optional<std::string> {
      if (attached) {
        return attached;
      }
      if (i + 1 < argc) {
        return std::string(argv[++i]);
      }
      usageError(std::string("option '") + option + "' needs a value");
      return std::nullopt;
    };
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      libraries.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-o" || arg == "--load-name" || arg == "--symbols" || arg == "--shim" ||
               arg == "--runtime") {
      const bool repeated = arg == "-o"            ? outputGiven
                            : arg == "--load-name" ? options.loadName.has_value()
                            : arg == "--shim"      ? options.shim.has_value()
                            : arg == "--runtime"   ? options.runtime.has_value()
                                                   : options.symbols.has_value();
      if (repeated) {
        return usageError("option '" + arg + "' given twice");
      }
      const std::optional<std::string> given = value(arg.c_str());
      if (!given) {
        return 2;
      }
      if (arg == "-o") {
        options.output = *given;
        outputGiven = true;
      } else if (arg == "--load-name") {
        options.loadName = *given;
      } else if (arg == "--shim") {
        options.shim = *given;
      } else if (arg == "--runtime") {
        options.runtime = *given;
      } else {
        options.symbols = *given;
      }
    } else {
      return usageError("unknown option '" + arg + "'");
    }
  }
  if (libraries.size() != 1) {
    return usageError(libraries.empty() ? "no LIBRARY given" : "more than one LIBRARY given");
  }
  if (outputGiven && options.output.empty()) {
    return usageError("option '-o' needs a file name");
  }
  if (outputGiven && options.shim) {
    return usageError("options '-o' and '--shim' do not go together");
  }
  if (options.shim && options.shim->empty()) {
    return usageError("option '--shim' needs a directory");
  }
  if (options.runtime && !options.shim) {
    return usageError("option '--runtime' goes with '--shim' only");
  }
  if (options.runtime && options.runtime->empty()) {
    return usageError("option '--runtime' needs a directory");
  }
  options.library = libraries.front();
  return 0;
}

std::string baseName(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path as given, made absolute without resolving symbolic links: the
// shim loads the very file it was made from, by the name it was given.
std::string absolutePath(const std::string &path) {
  if (!path.empty() && path[0] == '/') {
    return path;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    return path;
  }
  std::string relative = path;
  while (relative.rfind("./", 0) == 0) {
    relative.erase(0, 2);
  }
  return std::string(cwd) + (cwd[1] != '\0' ? "/" : "") + relative;
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("vek-talvo-stubs " VEK_TALVO_VERSION);
      return 0;
    }
  }
  Options options;
  if (const int status = parse(argc, argv, options); status != 0) {
    return status;
  }

  std::string why;
  const std::optional<vek_talvo::LibraryExports> exports = vek_talvo::readExports(options.library, why);
  if (!exports) {
    return failure(options.library, why);
  }
  std::optional<vek_talvo::Selection> selection;
  if (options.symbols) {
    const auto names = vek_talvo::readSymbolList(*options.symbols, why);
    if (!names) {
      return failure(*options.symbols, why);
    }
    selection = vek_talvo::selectListed(*exports, *names, options.shim.has_value(), why);
    if (!selection) {
      return failure(*options.symbols, why);
    }
  } else {
    selection = vek_talvo::selectAll(*exports, options.shim.has_value());
  }
  for (const std::string &note : selection->notes) {
    std::fprintf(stderr, "vek-talvo-stubs: %s\n", note.c_str());
  }
  if (selection->stubs.empty()) {
    return failure(options.library, options.symbols ? "the list names no function"
                                                     : "exports no function that can be stubbed");
  }

  if (const auto problem = vek_talvo::unwritable(*exports, selection->stubs, options.shim.has_value())) {
    return failure(options.library, *problem);
  }
  const std::string soname = !exports->soname.empty() ? exports->soname : baseName(options.library);
  // The SONAME names the shim, or by default the output: only as a plain
  // name, never as a path.
  if ((options.shim || options.output.empty()) && !vek_talvo::plainFileName(soname)) {
    return failure(options.library,
                   "the SONAME " + vek_talvo::shown(soname) +
                       " is not a plain file name (no '/', not '.' or '..', no control characters), "
                       "so it cannot name the " +
                       (options.shim ? "shim" : "output; name the output with -o"));
  }
  if (options.shim) {
    vek_talvo::ShimRequest request;
    request.dir = *options.shim;
    request.library = options.library;
    request.soname = soname;
    request.loadName = options.loadName.value_or(absolutePath(options.library));
    request.stubs = selection->stubs;
    request.versionNodes = exports->versionNodes;
    request.architecture = exports->architecture;
    request.runtime = options.runtime;
    if (!vek_talvo::buildShim(request, why)) {
      return failure("cannot build the shim " + *options.shim + "/" + soname, why);
    }
    return 0;
  }
  vek_talvo::StubPlan plan;
  plan.library = options.library;
  plan.loadName = options.loadName.value_or(soname);
  plan.stubs = selection->stubs;
  plan.architecture = exports->architecture;
  const std::string output = !options.output.empty() ? options.output : soname + ".stubs.S";
  if (!vek_talvo::writeWhole(output, vek_talvo::stubSource(plan), why)) {
    return failure("cannot write " + output, why);
  }
  return 0;
}
