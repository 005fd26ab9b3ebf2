#include "plan/preparation.h"

#include "plan/absolute_path.h"
#include "plan/objects_left_out.h"
#include "plan/output_names.h"
#include "read/elf_exports.h"
#include "write/data_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>

namespace vek_talvo {
namespace {

std::string baseName(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}


// What a shim loads its library by: the path given, made absolute, links
// kept. A link by the linker's name (libz.so, which only a development
// package installs, and what CMake's imported targets name) gives way to
// the link by the SONAME beside it, when that is the same file: the name
// that the dynamic linker loads it by, there without the package too.
std::string shimLoadName(const std::string &library, const std::string &soname) {
  const std::string given = absolutePath(library);
  const std::size_t slash = given.rfind('/');
  if (slash == std::string::npos || given.compare(slash + 1, std::string::npos, soname) == 0) {
    return given;
  }
  const std::string beside = given.substr(0, slash + 1) + soname;
  struct stat a {};
  struct stat b {};
  if (stat(given.c_str(), &a) == 0 && stat(beside.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    return beside;
  }
  return given;
}

// A note of the selection's about a symbol that a shim's data objects
// account for.
bool aboutData(const Manifest::LeftOut &left) {
  return left.reason.rfind("data object", 0) == 0 || left.reason == "TLS";
}

} // namespace

// The libraries whose functions the stubs' run-time part calls itself (the
// C library, its dynamic linker, libdl and libpthread): stubbed, those calls
// would be the stubs' own, and the first call would never end.
bool calledByTheRunTimePart(const std::string &soname) {
  static const char *const names[] = {"libc.so.6",   "libdl.so.2",           "libpthread.so.0",
                                      "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "ld64.so.1",
                                      "ld64.so.2",   "ld-linux-riscv64-lp64d.so.1"};
  for (const char *name : names) {
    if (soname == name) {
      return true;
    }
  }
  return false;
}

int prepare(const PrepareOptions &options, const std::string &library, Prepared &out, Problem &problem) {
  const bool shim = options.shim;
  auto failure = [&problem](const std::string &what, const std::string &why) {
    problem = {what, why};
    return 1;
  };
  std::string why;
  std::optional<LibraryExports> exports = readExports(library, why);
  if (!exports) {
    return failure(library, why);
  }
  if (calledByTheRunTimePart(exports->soname)) {
    return failure(library, "is the C library's " + exports->soname +
                                ", which the stubs' run-time part itself calls, so it cannot be delay-loaded");
  }
  std::optional<Selection> selection;
  if (options.symbols) {
    const auto names = readSymbolList(*options.symbols, why);
    if (!names) {
      return failure(*options.symbols, why);
    }
    selection = selectListed(*exports, *names, shim, why);
    if (!selection) {
      return failure(*options.symbols, why);
    }
  } else {
    selection = selectAll(*exports, shim);
  }
  if (selection->stubs.empty() && options.skipWithoutFunctions && !options.symbols) {
    // A library of data alone (a large table, as ICU's data is) has nothing
    // a shim could delay: it stays out, and the others are made.
    std::fprintf(stderr, "vek-talvo-stubs: %s: exports no function that can be stubbed, so a shim would delay "
                         "nothing: skipped\n", noted(library).c_str());
    out.library = library;
    out.skipped = true;
    return 0;
  }
  if (selection->stubs.empty()) {
    return failure(library, options.symbols ? "the list names no function"
                                            : "exports no function that can be stubbed");
  }
  if (const auto problem = unwritable(*exports, selection->stubs, shim)) {
    return failure(library, *problem);
  }
  const std::string soname = !exports->soname.empty() ? exports->soname : baseName(library);
  // The SONAME names the shim, or by default the output: only as a plain
  // name, never as a path.
  if ((shim || options.defaultOutput) && !plainFileName(soname)) {
    return failure(library,
                   "the SONAME " + shown(soname) +
                       " is not a plain file name (no '/', not '.' or '..', no control characters), "
                       "so it cannot name the " +
                       (shim ? "shim" : "output; name the output with -o"));
  }
  out.library = library;
  out.soname = soname;
  Manifest &manifest = out.manifest;
  manifest.kind = shim ? "shim" : "stubs";
  manifest.library = library;
  manifest.soname = soname;
  manifest.loadName = options.loadName.value_or(shim ? shimLoadName(library, soname) : soname);
  for (const Stub &stub : selection->stubs) {
    manifest.functions.push_back({stub.name, stub.version, stub.defaultVersion, 0});
  }
  for (const std::string &note : selection->notes) {
    const Manifest::LeftOut left = leftOutFromNote(note);
    // A shim's data objects are served, or left out with their own reasons.
    if (!shim || !aboutData(left)) {
      manifest.leftOut.push_back(left);
    }
  }
  if (shim) {
    auto data = readDataObjects(library, selection->stubs, why);
    if (!data) {
      return failure(library, why);
    }
    for (const DataObject &object : data->served) {
      for (const DataName &name : object.names) {
        manifest.data.push_back({name.name, name.version, name.defaultVersion, object.size});
      }
    }
    for (const LeftOutObject &left : data->leftOut) {
      manifest.leftOut.push_back({left.name, left.reason == "thread-local" ? "TLS" : "data object: " + left.reason});
    }
    out.dataExported = manifest.data.size() + data->leftOut.size();
    out.data = std::move(*data);
  }
  out.exports = std::move(*exports);
  out.selection = std::move(*selection);
  return 0;
}

void report(const Prepared &prepared, bool verbose) {
  const auto &leftOut = prepared.manifest.leftOut;
  if (leftOut.empty()) {
    return;
  }
  if (verbose) {
    for (const auto &left : leftOut) {
      // The reasons are the generator's words, with any name in them noted.
      std::fprintf(stderr, "vek-talvo-stubs: %s: %s (%s): %s\n", noted(prepared.library).c_str(),
                   prepared.manifest.kind == "shim" ? "not served" : "not stubbed", left.reason.c_str(),
                   noted(left.name).c_str());
    }
    return;
  }
  std::map<std::string, std::size_t> kinds;
  for (const auto &left : leftOut) {
    // Groups by the text before the first colon, or the whole reason if there is none. Two "data
    // object: ..." reasons and one "TLS" print as "TLS 1, data object 2", in the map's byte order.
    kinds[left.reason.substr(0, left.reason.find(':'))] += 1;
  }
  std::string counts;
  for (const auto &[kind, count] : kinds) {
    counts += (counts.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  }
  std::fprintf(stderr, "vek-talvo-stubs: %s: left out %zu symbol%s (%s); --verbose names each\n",
               noted(prepared.library).c_str(), leftOut.size(), leftOut.size() == 1 ? "" : "s",
               counts.c_str());
}

// Reads the data objects themselves, so it has to run before the overload of `shimRequest` that
// moves them out.
void reportObjects(const Prepared &prepared) {
  const std::string line = wontStartLine(prepared.data.leftOut);
  if (!line.empty()) {
    std::fprintf(stderr, "vek-talvo-stubs: %s: %s\n", noted(prepared.library).c_str(), line.c_str());
  }
}

// With 12 functions, 3 data names served and 2 objects left out, this gives "12 functions, 3 of 5
// data objects". It uses only the manifest and the stored count, so it still works once the data
// has been moved out.
std::string served(const Prepared &prepared) {
  const std::size_t functions = prepared.manifest.functions.size();
  std::string text = std::to_string(functions) + (functions == 1 ? " function" : " functions");
  if (prepared.dataExported != 0) {
    text += ", " + std::to_string(prepared.manifest.data.size()) + " of " +
            std::to_string(prepared.dataExported) + " data objects";
  }
  return text;
}

namespace {

ShimRequest requestFor(const Prepared &prepared, std::shared_ptr<const LibraryData> data, const std::string &dir,
                       const std::optional<std::string> &runtime) {
  ShimRequest request;
  request.dir = dir;
  request.library = prepared.library;
  request.soname = prepared.soname;
  request.loadName = prepared.manifest.loadName;
  request.stubs = prepared.selection.stubs;
  request.buildId = prepared.exports.buildId;
  request.versionNodes = prepared.exports.versionNodes;
  request.dataLibraries = data->neededFiles;
  request.versionedDataLibraries = data->versionedFiles;
  request.privateFunctions = data->privateFunctions;
  // The private functions' offsets hold for the build the reader saw.
  if (!request.privateFunctions.empty()) {
    request.buildId.assign(data->buildId.begin(), data->buildId.end());
  }
  // The objects' text is written straight into the shim's source: it runs
  // to many times their size (libflite's voices: 4 MB of data, 17 MB of
  // text).
  request.dataSource = [data, record = manifestSource(prepared.manifest)](std::ostream &out) {
    writeDataSource(out, data->served, data->copies);
    out << record;
  };
  request.architecture = prepared.exports.architecture;
  request.runtime = runtime;
  return request;
}

} // namespace

ShimRequest shimRequest(const Prepared &prepared, const std::string &dir,
                        const std::optional<std::string> &runtime) {
  // Copies the data objects, leaving `prepared` whole for further use.
  return requestFor(prepared, std::make_shared<const LibraryData>(prepared.data), dir, runtime);
}

ShimRequest shimRequest(Prepared &&prepared, const std::string &dir, const std::optional<std::string> &runtime) {
  // Only the data is taken; `requestFor` copies the other fields, which stay intact.
  auto data = std::make_shared<const LibraryData>(std::move(prepared.data));
  return requestFor(prepared, std::move(data), dir, runtime);
}

} // namespace vek_talvo
