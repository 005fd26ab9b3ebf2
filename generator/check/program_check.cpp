/*
 * Runs a program with and without the shim folder at the head of LD_LIBRARY_PATH and compares exit
 * status, standard output and standard error byte for byte. checkOnce makes one pair of runs and
 * learns from the dynamic linker's trace which real libraries were initialised all the same;
 * timeRuns makes pairs in turn and reduces their times to medians. Both build their settings here,
 * hand them to runProgram, and stop at the first failed or differing run with the reason in `why`.
 */
#include "check/program_check.h"

#include "check/program_run.h"
#include "plan/output_names.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

namespace vek_talvo {
namespace {

// Unset and empty stay distinct: nullopt leaves the variable out of the child's environment, an
// empty string passes it on empty.
std::optional<std::string> libraryPath() {
  const char *value = std::getenv("LD_LIBRARY_PATH");
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

RunSettings withShims(const CheckRequest &request) {
  RunSettings settings;
  const auto base = libraryPath();
  // The shims come first so that the linker finds them before the real libraries: "/s" with
  // "/a:/b" gives "/s:/a:/b". An empty path adds no colon, since the linker takes an empty element
  // for the current directory.
  settings.libraryPath = request.shimDir + (base && !base->empty() ? ":" + *base : std::string());
  return settings;
}

std::string firstDifference(const std::string &a, const std::string &b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const std::size_t offset = static_cast<std::size_t>(at.first - a.begin());
  const std::size_t line = static_cast<std::size_t>(std::count(a.begin(), at.first, '\n')) + 1;
  return "from byte " + std::to_string(offset) + ", line " + std::to_string(line);
}

// What differs between the run without the shims and the one with them.
std::optional<std::string> difference(const RunResult &without, const RunResult &with) {
  if (without.status != with.status) {
    return "its exit status differs: " + without.status + " without the shims, " + with.status + " with them";
  }
  if (without.out != with.out) {
    return "its standard output differs with the shims, " + firstDifference(without.out, with.out);
  }
  if (without.err != with.err) {
    return "its standard error differs with the shims, " + firstDifference(without.err, with.err);
  }
  return std::nullopt;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The objects whose initialisers the dynamic linker's trace files name,
// "calling init: PATH", then removes the files.
std::set<std::string> initialised(const std::string &dir, const std::string &prefix) {
  std::set<std::string> paths;
  DIR *listing = opendir(dir.c_str());
  if (listing == nullptr) {
    return paths;
  }
  // Names are gathered first and the files removed later, so the folder does not change while it
  // is being read. The linker appends a process id to the name it is given, hence the match by
  // prefix.
  std::vector<std::string> files;
  while (const dirent *entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) == 0) {
      files.push_back(dir + "/" + name);
    }
  }
  closedir(listing);
  for (const std::string &file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find("calling init: ");
      if (at != std::string::npos) {
        // 14 is the length of "calling init: "; the rest of the line is the path.
        paths.insert(line.substr(at + 14));
      }
    }
    unlink(file.c_str());
  }
  return paths;
}

} // namespace

bool checkOnce(const CheckRequest &request, std::vector<std::size_t> &loadedAnyway, std::string &why) {
  RunSettings plain;
  plain.libraryPath = libraryPath();
  RunResult without;
  RunResult with;
  if (!runProgram(request.program, request.args, plain, without, why)) {
    return false;
  }
  // The trace goes to files of its own, beside the shims under test, so
  // that the program's streams stay as they are.
  RunSettings shimmed = withShims(request);
  const std::string prefix = ".trace";
  shimmed.more = {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + request.shimDir + "/" + prefix};
  if (!runProgram(request.program, request.args, shimmed, with, why)) {
    return false;
  }
  // Read before the comparison, so that the trace files are removed even when the runs differ.
  const std::set<std::string> loaded = initialised(request.shimDir, prefix);
  if (const auto differs = difference(without, with)) {
    why = *differs;
    return false;
  }
  for (std::size_t i = 0; i < request.libraries.size(); ++i) {
    // Compared as exact text: a library counts only if its path is spelled as the linker prints
    // it.
    if (loaded.count(request.libraries[i]) != 0) {
      loadedAnyway.push_back(i);
    }
  }
  return true;
}

bool timeRuns(const CheckRequest &request, int pairs, double &without, double &with, std::string &why) {
  RunSettings plain;
  // No trace is asked for here, so its cost stays out of the times.
  plain.libraryPath = libraryPath();
  const RunSettings shimmed = withShims(request);
  std::vector<double> plainTimes;
  std::vector<double> shimmedTimes;
  RunResult first;
  for (int i = 0; i < pairs; ++i) {
    RunResult a;
    RunResult b;
    if (!runProgram(request.program, request.args, plain, a, why) ||
        !runProgram(request.program, request.args, shimmed, b, why)) {
      return false;
    }
    if (i == 0) {
      first = a;
    }
    // A program that varies by itself is told apart here from one the shims change; in round 0
    // this compares the run with itself.
    if (difference(first, a)) {
      why = "it does not do the same twice without the shims: " + *difference(first, a);
      return false;
    }
    if (const auto differs = difference(first, b)) {
      why = *differs;
      return false;
    }
    plainTimes.push_back(a.seconds);
    shimmedTimes.push_back(b.seconds);
  }
  without = median(plainTimes);
  with = median(shimmedTimes);
  return true;
}

} // namespace vek_talvo
