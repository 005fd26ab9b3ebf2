// vek-talvo-stubs: writes delay-load stubs for a shared library's functions.
#include "describe/describe.h"
#include "describe/manifest.h"
#include "place/output_file.h"
#include "place/shim_builder.h"
#include "plan/output_names.h"
#include "plan/preparation.h"
#include "program_shims.h"
#include "read/architecture.h"
#include "standard_output.h"
#include "write/stub_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vek-talvo-stubs [-o FILE] [--load-name NAME] [--symbols FILE] [--verbose] LIBRARY\n"
    "       vek-talvo-stubs --shim DIR [--runtime DIR] [--load-name NAME] [--symbols FILE]\n"
    "                       [--verbose] LIBRARY...\n"
    "       vek-talvo-stubs --program PROGRAM --shim DIR [--runtime DIR] [--verbose]\n"
    "                       [--launcher FILE] [--check -- ARGS...]\n"
    "       vek-talvo-stubs --describe FILE [--json]\n"
    "\n"
    "Writes GNU assembler source for LIBRARY's architecture (x86-64, aarch64,\n"
    "ppc64el, s390x or riscv64), with a delay-load stub for every function\n"
    "that the shared object LIBRARY exports. Link it, with the stubs' run-time\n"
    "part and the loader, in place of the library: the first call of a\n"
    "function loads the library, into the namespace the loader chose.\n"
    "\n"
    "With --shim, builds DIR/SONAME for each LIBRARY instead, all or none: a\n"
    "shared object with the library's SONAME, exports, data objects and\n"
    "versions, to put in front of an unmodified program; it loads LIBRARY\n"
    "itself on the first call. One line says each shim made.\n"
    "\n"
    "With --program, builds in DIR the shims of every library in PROGRAM's tree\n"
    "that can be delay-loaded soundly for it, all or none, and says how many\n"
    "objects no longer load at start-up; --verbose gives each library's line.\n"
    "Run the program as LD_LIBRARY_PATH=DIR PROGRAM, or through the script\n"
    "that --launcher writes. --check runs PROGRAM ARGS without the shims and\n"
    "with them first, and writes nothing unless both do the same.\n"
    "\n"
    "What cannot be served is left out and said in one line; --verbose names\n"
    "each, with the reason. --describe shows what a shim or a stub file (its\n"
    "source, or what it was assembled or linked into) serves.\n"
    "\n"
    "  -o FILE           write to FILE (default: SONAME.stubs.S here)\n"
    "  --shim DIR        build a shim in DIR (made when missing), with the C\n"
    "                    compiler driver cc, or the one named in CC\n"
    "  --program PROGRAM with --shim: shim the libraries of PROGRAM's tree\n"
    "  --launcher FILE   with --program: write a sh script that runs PROGRAM\n"
    "                    with the shims\n"
    "  --check -- ARGS   with --program: compare runs of PROGRAM ARGS without\n"
    "                    and with the shims, drop the shims of libraries the run\n"
    "                    loads anyway, and time them\n"
    "  --runtime DIR     with --shim: the folder that holds the stubs' run-time\n"
    "                    part and the loader for LIBRARY's architecture (default:\n"
    "                    VEK_TALVO_STUBS_LIBDIR, then the folders where the\n"
    "                    generator is installed)\n"
    "  --load-name NAME  what the stubs pass to the loader (default: the SONAME,\n"
    "                    or the file's base name when it has none; for a shim,\n"
    "                    LIBRARY's path made absolute, or the SONAME's link\n"
    "                    beside it when that is the same file)\n"
    "  --symbols FILE    stub only the functions listed in FILE, one a line\n"
    "  --verbose         name each symbol left out, with the reason\n"
    "  --describe FILE   show what FILE serves, and which loader it needs\n"
    "  --json            with --describe: as one JSON object\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 written, 1 LIBRARY or FILE cannot be used, 2 usage error.\n";

// What parse makes of the command line. The optional members keep an option that was not given
// apart from one given with an empty value: "--load-name=" leaves loadName present and empty.
// output is a plain string, so parse keeps its own outputGiven beside it to tell the two apart.
struct Options {
  std::string output;
  std::optional<std::string> shim;
  std::optional<std::string> runtime;
  std::optional<std::string> loadName;
  std::optional<std::string> symbols;
  std::optional<std::string> describe;
  std::optional<std::string> program;
  std::optional<std::string> launcher;
  bool check = false;
  std::vector<std::string> checkArgs; // after "--", with --check
  bool json = false;
  bool verbose = false;
  // Filled at the very end of parse, in the modes that take a LIBRARY; with --describe or
  // --program it stays empty.
  std::vector<std::string> libraries;
};

// Returns the exit status as well as printing, so a caller can leave with "return
// usageError(...)". The whole usage text follows the problem.
int usageError(const std::string &problem) {
  std::fprintf(stderr, "vek-talvo-stubs: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

// For a well-formed command line whose work could not be done: one line on stderr without the
// usage text, and status 1.
int failure(const std::string &what, const std::string &why) {
  std::fprintf(stderr, "vek-talvo-stubs: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

// 0 when parsed; otherwise the exit status, with the problem said.
int parse(int argc, char **argv, Options &options) {
  std::vector<std::string> libraries;
  std::vector<std::string> trailing; // after "--"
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
    if (optionsEnded) {
      trailing.push_back(arg);
    } else if (arg.empty() || arg[0] != '-') {
      libraries.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if ((arg == "--json" || arg == "--verbose" || arg == "--check" || arg == "--help" ||
                arg == "--version") &&
               attached) {
      return usageError("option '" + arg + "' takes no value");
    } else if (arg == "--json" || arg == "--verbose" || arg == "--check") {
      bool &flag = arg == "--json" ? options.json : arg == "--check" ? options.check : options.verbose;
      if (flag) {
        return usageError("option '" + arg + "' given twice");
      }
      flag = true;
    } else if (arg == "-o" || arg == "--load-name" || arg == "--symbols" || arg == "--shim" ||
               arg == "--describe" || arg == "--runtime" || arg == "--program" || arg == "--launcher") {
      const bool repeated = arg == "-o"            ? outputGiven
                            : arg == "--load-name" ? options.loadName.has_value()
                            : arg == "--shim"      ? options.shim.has_value()
                            : arg == "--describe"  ? options.describe.has_value()
                            : arg == "--runtime"   ? options.runtime.has_value()
                            : arg == "--program"   ? options.program.has_value()
                            : arg == "--launcher"  ? options.launcher.has_value()
                                                   : options.symbols.has_value();
      if (repeated) {
        return usageError("option '" + arg + "' given twice");
      }
      // "--describe --json FILE" as well as "--describe FILE --json": the
      // one flag that goes with it may come between (a file named --json is
      // still "--describe=--json" or "./--json").
      if (arg == "--describe" && !attached && i + 2 < argc && std::strcmp(argv[i + 1], "--json") == 0 &&
          !options.json) {
        options.json = true;
        ++i;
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
      } else if (arg == "--describe") {
        options.describe = *given;
      } else if (arg == "--runtime") {
        options.runtime = *given;
      } else if (arg == "--program") {
        options.program = *given;
      } else if (arg == "--launcher") {
        options.launcher = *given;
      } else {
        options.symbols = *given;
      }
    } else {
      return usageError("unknown option '" + arg + "'");
    }
  }
  if (options.describe) {
    if (!libraries.empty() || outputGiven || options.shim || options.loadName || options.symbols ||
        options.verbose || options.runtime || options.program || options.launcher || options.check ||
        !trailing.empty()) {
      return usageError("option '--describe' takes a FILE and no other option but '--json'");
    }
    return 0;
  }
  if (options.json) {
    return usageError("option '--json' goes with '--describe' only");
  }
  if (!options.program && (options.launcher || options.check)) {
    return usageError(std::string("option '") + (options.launcher ? "--launcher" : "--check") +
                      "' goes with '--program' only");
  }
  if (options.program) {
    if (options.check) {
      options.checkArgs = trailing;
    } else if (!trailing.empty()) {
      libraries.insert(libraries.end(), trailing.begin(), trailing.end());
    }
    if (options.launcher && options.launcher->empty()) {
      return usageError("option '--launcher' needs a file name");
    }
    if (!options.shim) {
      return usageError("option '--program' goes with '--shim'");
    }
    if (!libraries.empty() || outputGiven || options.loadName || options.symbols) {
      return usageError("option '--program' takes a PROGRAM and no LIBRARY, nor '-o', '--load-name' or '--symbols'");
    }
    if (options.program->empty()) {
      return usageError("option '--program' needs a program");
    }
    if (options.shim->empty()) {
      return usageError("option '--shim' needs a directory");
    }
    return 0;
  }
  libraries.insert(libraries.end(), trailing.begin(), trailing.end());
  if (libraries.empty()) {
    return usageError("no LIBRARY given");
  }
  if (libraries.size() > 1 && !options.shim) {
    return usageError("more than one LIBRARY given (only --shim takes several)");
  }
  if (libraries.size() > 1 && (options.loadName || options.symbols)) {
    return usageError(std::string("option '") + (options.loadName ? "--load-name" : "--symbols") +
                      "' goes with one LIBRARY only");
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
  options.libraries = libraries;
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return vek_talvo::flushedStandardOutput("vek-talvo-stubs", 0);
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("vek-talvo-stubs " VEK_TALVO_VERSION);
      return vek_talvo::flushedStandardOutput("vek-talvo-stubs", 0);
    }
  }
  Options options;
  if (const int status = parse(argc, argv, options); status != 0) {
    return status;
  }

  if (options.describe) {
    std::string why;
    const int status = vek_talvo::describe(*options.describe, options.json, why);
    if (status != 0) {
      return failure(*options.describe, why);
    }
    return vek_talvo::flushedStandardOutput("vek-talvo-stubs", 0);
  }
  if (options.program) {
    vek_talvo::ProgramRequest request;
    request.program = *options.program;
    request.dir = *options.shim;
    request.runtime = options.runtime;
    request.verbose = options.verbose;
    request.launcher = options.launcher;
    if (options.check) {
      request.check = options.checkArgs;
    }
    return vek_talvo::programShims(request);
  }
  const bool shim = options.shim.has_value();
  vek_talvo::PrepareOptions prepareOptions;
  prepareOptions.shim = shim;
  prepareOptions.defaultOutput = options.output.empty();
  prepareOptions.loadName = options.loadName;
  prepareOptions.symbols = options.symbols;
  prepareOptions.skipWithoutFunctions = shim && options.libraries.size() > 1;
  std::vector<vek_talvo::Prepared> all(options.libraries.size());
  std::set<std::string> sonames;
  // Every library is read and checked before anything is written.
  for (std::size_t i = 0; i < all.size(); ++i) {
    vek_talvo::Problem problem;
    if (const int status = vek_talvo::prepare(prepareOptions, options.libraries[i], all[i], problem);
        status != 0) {
      return failure(problem.what, problem.why);
    }
    if (all[i].skipped) {
      continue;
    }
    if (shim && !sonames.insert(all[i].soname).second) {
      return failure(options.libraries[i], "its SONAME " + vek_talvo::shown(all[i].soname) +
                                               " is another LIBRARY's too, and one shim takes its place");
    }
  }
  all.erase(std::remove_if(all.begin(), all.end(), [](const vek_talvo::Prepared &p) { return p.skipped; }),
            all.end());
  if (all.empty()) {
    return failure(*options.shim, "no LIBRARY exports a function that can be stubbed: no shim made");
  }
  for (const vek_talvo::Prepared &prepared : all) {
    vek_talvo::report(prepared, options.verbose);
    vek_talvo::reportObjects(prepared);
  }
  std::string why;
  if (shim) {
    std::vector<vek_talvo::ShimRequest> requests;
    for (const vek_talvo::Prepared &prepared : all) {
      requests.push_back(vek_talvo::shimRequest(prepared, *options.shim, options.runtime));
    }
    if (!vek_talvo::buildShims(requests, why)) {
      return failure("cannot build the shim" + std::string(all.size() > 1 ? "s in " : " ") +
                         (all.size() > 1 ? *options.shim : *options.shim + "/" + all.front().soname),
                     why);
    }
    for (const vek_talvo::Prepared &prepared : all) {
      std::printf("made %s: %s\n", vek_talvo::noted(*options.shim + "/" + prepared.soname).c_str(),
                  vek_talvo::served(prepared).c_str());
    }
    return 0;
  }
  const vek_talvo::Prepared &prepared = all.front();
  vek_talvo::StubPlan plan;
  plan.library = prepared.library;
  plan.loadName = prepared.manifest.loadName;
  plan.stubs = prepared.selection.stubs;
  plan.buildId = prepared.exports.buildId;
  plan.architecture = prepared.exports.architecture;
  const std::string output = !options.output.empty() ? options.output : prepared.soname + ".stubs.S";
  if (vek_talvo::sameFile(output, prepared.library)) {
    return failure("cannot write " + output,
                   "it is the library the stubs are made from, which they must not replace; name another file "
                   "with -o");
  }
  if (!vek_talvo::writeWhole(output, vek_talvo::stubSource(plan) + vek_talvo::manifestSource(prepared.manifest),
                             why)) {
    return failure("cannot write " + output, why);
  }
  // This machine's cc would reject another architecture's instructions.
  if (const char *cc = std::getenv("CC"); (cc == nullptr || *cc == '\0') &&
                                          plan.architecture != vek_talvo::hostArchitecture()) {
    std::fprintf(stderr,
                 "vek-talvo-stubs: %s: assembler for %s: assemble it with that architecture's C compiler "
                 "driver (%s-gcc, for instance), not this machine's cc\n",
                 output.c_str(), vek_talvo::machineName(vek_talvo::machineOf(plan.architecture)).c_str(),
                 vek_talvo::multiarchTriplet(plan.architecture).c_str());
  }
  return 0;
}
