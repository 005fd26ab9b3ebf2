#include "no_port.h"

#include <regex>

namespace vt_test {

const char kNoPortWarnings[] =
    "warning: isolated namespace keeps its own heap and thread keys: this architecture has no seed\n"
    "warning: isolated namespace keeps its own errno and ctype state: this architecture has no "
    "port of the sharing\n"
    "warning: isolated namespace keeps its own environment: this architecture has no port of the "
    "sharing\n";

namespace {

// What the seed's calls were (its table filled by look-ups), and the program's C library opened into its
// namespace after them; without a seed that C library makes the namespace,
// whose id it is asked for.
constexpr char kSeedCalls[] = "dlmopen new @SEED@ 0x1002 -> h1\n"
                              "dlinfo h1 1 -> 0\n"
                              "dlsym h1 vek_talvo_seed_table -> found\n"
                              "dlsym h1 vt_seed_each_object -> found\n"
                              "@SEED_FILLING@";
constexpr char kCLibraryCall[] = "dlmopen lmid @LIBC@ 0x1002 -> ";
constexpr char kCLibraryFirst[] = "dlmopen new @LIBC@ 0x1002 -> ";
constexpr char kCLibraryOpened[] = "h2\n";
constexpr char kCLibraryAsked[] = "dlinfo h2 1 -> 0\n";

// The seam's faults name the N-th call of a function: those calls came
// before the copy's.
std::string faultsWithout(const std::string &entry, int dlmopens) {
  const std::string key = "VT_SEAM_FAIL=";
  if (entry.rfind(key, 0) != 0) {
    return entry;
  }
  std::string renumbered = key;
  const std::regex fault(R"((dlmopen|dlinfo|dlsym):([0-9]+))");
  const std::string list = entry.substr(key.size());
  std::sregex_iterator match(list.begin(), list.end(), fault);
  std::size_t done = 0;
  for (const std::sregex_iterator end; match != end; ++match) {
    // The C library's dlinfo takes the place of the seed's.
    // Look-ups past the seed's are failed by name, not counted: how many
    // the seed makes depends on what the process's objects define.
    const int earlier = (*match)[1] == "dlmopen" ? dlmopens : 0;
    renumbered.append(list, done, static_cast<std::size_t>(match->position()) - done);
    renumbered += (*match)[1].str() + ":" + std::to_string(std::stoi((*match)[2]) - earlier);
    done = static_cast<std::size_t>(match->position() + match->length());
  }
  return renumbered.append(list, done);
}

// Handles are numbered in the order they were made.
std::string handlesLower(const std::string &trace, int by) {
  std::string renumbered;
  const std::regex handle(R"(\bh([0-9]+)\b)");
  std::sregex_iterator match(trace.begin(), trace.end(), handle);
  std::size_t done = 0;
  for (const std::sregex_iterator end; match != end; ++match) {
    const int n = std::stoi((*match)[1]);
    renumbered.append(trace, done, static_cast<std::size_t>(match->position()) - done);
    renumbered += "h" + std::to_string(n > by ? n - by : n);
    done = static_cast<std::size_t>(match->position() + match->length());
  }
  return renumbered.append(trace, done);
}

} // namespace

void withoutPort(Case &c) {
  int removed = 0;
  c.trace = traceWithoutPort(c.trace, &removed);
  if (removed > 0) {
    for (std::string &entry : c.env) {
      entry = faultsWithout(entry, removed);
    }
  }
  c.out = objectsWithoutPort(c.out);
}

std::string traceWithoutPort(std::string trace, int *removed) {
  const std::size_t at = trace.find(kSeedCalls);
  if (at == std::string::npos) {
    return trace;
  }
  trace.erase(at, sizeof kSeedCalls - 1);
  const int dlmopens = 1;
  bool copyInANewNamespace = true;
  if (trace.compare(at, sizeof kCLibraryCall - 1, kCLibraryCall) == 0) {
    trace.replace(at, sizeof kCLibraryCall - 1, kCLibraryFirst);
    const std::size_t result = at + sizeof kCLibraryFirst - 1;
    if (trace.compare(result, sizeof kCLibraryOpened - 1, kCLibraryOpened) == 0) {
      trace.insert(result + sizeof kCLibraryOpened - 1, kCLibraryAsked);
      copyInANewNamespace = false;
    }
  }
  if (const std::size_t c = trace.find("dlmopen lmid @LOADER@", at);
      copyInANewNamespace && c != std::string::npos) {
    trace.replace(c, sizeof "dlmopen lmid" - 1, "dlmopen new");
  }
  // Without a seed, the namespace's closers are not taken for it.
  for (std::size_t c = trace.find("@NAMESPACE_SHARING:"); c != std::string::npos;
       c = trace.find("@NAMESPACE_SHARING:", c)) {
    trace.replace(c, sizeof "@NAMESPACE_SHARING:" - 1, "@UNSEEDED_SHARING:");
  }
  if (removed != nullptr) {
    *removed = dlmopens;
  }
  return handlesLower(trace, dlmopens);
}

// Without a seed there is no seed's open to hand the copy's dlopen to, and
// without the slots' port only the namespace's uselocale is asked for: not
// its environ, its resolver state nor the locale it probes.
std::string sharingWithoutPort(const std::string &trace) {
  const std::string noOpens = std::regex_replace(
      trace, std::regex(R"(dlsym h[0-9]+ dlopen -> found\ndlsym h[0-9]+ dlmopen -> found\n)"), "");
  return std::regex_replace(
      noOpens,
      std::regex(R"(dlsym (h[0-9]+) environ -> found\n(dlsym null environ -> found\n)?)"
                 R"((dlsym h[0-9]+ __resp -> found\n)?)"
                 R"((dlsym h[0-9]+ uselocale -> found\n)?)"),
      "dlsym $1 uselocale -> found\n");
}

std::string objectsWithoutPort(const std::string &out) {
  return std::regex_replace(out, std::regex("objects -> seed\\.so "), "objects -> ");
}

std::string errWithoutPortWarnings(std::string err) {
  if (const std::size_t at = err.find(kNoPortWarnings); at != std::string::npos) {
    err.erase(at, sizeof kNoPortWarnings - 1);
  }
  return err;
}

} // namespace vt_test
