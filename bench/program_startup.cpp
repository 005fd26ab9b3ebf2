// A real program's start-up with the shims that vek-talvo-stubs --program
// picked for it, against the program run directly: the objects initialised
// before main and during the whole run (from the dynamic linker's trace),
// and the median time of many runs of the whole program (spawn to exit),
// interleaved, without the shims, with them, and with them in isolation.
// With --check, the shims that --check kept are measured too. It also
// gives the generator's time and peak memory for the shims.
//
//   vt_bench_program_startup [--runs=N] [--check] --program PROGRAM [-- ARGS...]
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the command, its output thrown away; the wall time in microseconds.
double runOnce(const std::vector<std::string> &command, const std::vector<std::string> &extra) {
  return vt_bench::timedRun(
      command, vt_bench::environmentWith({"LD_LIBRARY_PATH=", "VEK_TALVO_NAMESPACE=", "LD_DEBUG"}, extra),
      true);
}

// The objects initialised before main, and in the whole run.
std::pair<int, int> objectsInitialised(const std::vector<std::string> &command, const std::vector<std::string> &extra,
                                       const fs::path &work) {
  const fs::path trace = work / "trace";
  std::vector<std::string> with = extra;
  with.push_back("LD_DEBUG=files");
  with.push_back("LD_DEBUG_OUTPUT=" + trace.string());
  runOnce(command, with);
  int before = 0;
  int all = 0;
  for (const auto &entry : fs::directory_iterator(work)) {
    if (entry.path().filename().string().rfind("trace", 0) != 0) {
      continue;
    }
    std::ifstream in(entry.path());
    bool started = false;
    for (std::string line; std::getline(in, line);) {
      if (line.find("transferring control") != std::string::npos) {
        started = true;
      }
      if (line.find("calling init:") != std::string::npos) {
        ++all;
        before += started ? 0 : 1;
      }
    }
    fs::remove(entry.path());
  }
  // The program's own initialisers are not in the trace; count it.
  return {before + 1, all + 1};
}

// What a run of the generator took: its wall time, and its peak resident
// memory with that of the processes it ran (the linkers among them).
struct GeneratorRun {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;
};

GeneratorRun runGenerator(const std::string &program, const fs::path &dir, const std::vector<std::string> &check,
                          const std::vector<std::string> &extraEnv = {}, bool quiet = false) {
  std::vector<std::string> command = {VT_GENERATOR, "--program", program, "--shim", dir.string()};
  if (!check.empty()) {
    command.emplace_back("--check");
    command.emplace_back("--");
    command.insert(command.end(), check.begin(), check.end());
  }
  std::vector<char *> argv = vt_bench::pointersTo(command);
  std::vector<std::string> replaced;
  for (const std::string &variable : extraEnv) {
    replaced.push_back(variable.substr(0, variable.find('=') + 1));
  }
  const std::vector<std::string> env = vt_bench::environmentWith(replaced, extraEnv);
  std::vector<char *> envp = vt_bench::pointersTo(env);
  GeneratorRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  const int spawned = posix_spawn(&pid, VT_GENERATOR, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return run;
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

bool makeShims(const std::string &program, const fs::path &dir, const std::vector<std::string> &check) {
  const GeneratorRun run = runGenerator(program, dir, check);
  if (run.ok && check.empty()) {
    // The generator's own peak apart from its linkers': with CC=true each
    // link makes nothing, and the run stops when it would place the first.
    const GeneratorRun alone = runGenerator(program, dir.string() + ".unlinked", {}, {"CC=true"}, true);
    std::printf("vek-talvo-stubs --program: %.2f s, peak %.1f MB resident with its linkers, %.1f MB without "
                "them (CC=true)\n",
                run.seconds, static_cast<double>(run.peakKiB) / 1024, static_cast<double>(alone.peakKiB) / 1024);
  }
  return run.ok;
}

} // namespace

int main(int argc, char **argv) {
  int runs = 41;
  bool check = false;
  std::string program = "ffmpeg";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
      program = argv[++i];
    } else if (std::strcmp(argv[i], "--") == 0) {
      args.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  char pattern[] = "/tmp/vt-bench-program-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return 1;
  }
  const fs::path work = pattern;
  struct Sets {
    const char *label;
    fs::path dir;
  };
  std::vector<Sets> sets = {{"--program", work / "picked"}};
  if (check) {
    sets.push_back({"--program --check", work / "checked"});
  }
  for (Sets &set : sets) {
    if (!makeShims(program, set.dir, std::string(set.label).find("check") != std::string::npos ? args
                                                                                                : std::vector<std::string>{})) {
      std::fprintf(stderr, "vek-talvo-stubs %s failed for %s\n", set.label, program.c_str());
      fs::remove_all(work);
      return 1;
    }
  }
  std::vector<std::string> command = {program};
  command.insert(command.end(), args.begin(), args.end());
  std::string shown = program;
  for (const std::string &arg : args) {
    shown += " " + arg;
  }
  std::printf("%s: start-up to exit, median of %d runs each, interleaved\n\n", shown.c_str(), runs);
  const auto counts = objectsInitialised(command, {}, work);
  std::printf("%-34s %8s %8s %10s %7s\n", "shims", "objects", "in run", "us", "ratio");
  std::vector<double> without;
  std::vector<std::vector<double>> with(sets.size() * 2);
  for (int run = 0; run < runs; ++run) {
    without.push_back(runOnce(command, {}));
    for (std::size_t s = 0; s < sets.size(); ++s) {
      const std::string path = "LD_LIBRARY_PATH=" + sets[s].dir.string();
      with[2 * s].push_back(runOnce(command, {path, "VEK_TALVO_NAMESPACE=0"}));
      with[2 * s + 1].push_back(runOnce(command, {path, "VEK_TALVO_NAMESPACE=1"}));
    }
  }
  const double w = vt_bench::median(without);
  std::printf("%-34s %8d %8d %10.0f %7.3f\n", "none", counts.first, counts.second, w, 1.0);
  for (std::size_t s = 0; s < sets.size(); ++s) {
    for (int isolated = 0; isolated < 2; ++isolated) {
      const std::string path = "LD_LIBRARY_PATH=" + sets[s].dir.string();
      const std::string mode = isolated != 0 ? "VEK_TALVO_NAMESPACE=1" : "VEK_TALVO_NAMESPACE=0";
      const auto shimmed = objectsInitialised(command, {path, mode}, work);
      const double t = vt_bench::median(with[2 * s + isolated]);
      const std::string label = std::string(sets[s].label) + (isolated != 0 ? ", isolated" : "");
      std::printf("%-34s %8d %8d %10.0f %7.3f\n", label.c_str(), shimmed.first, shimmed.second, t, t / w);
    }
  }
  fs::remove_all(work);
  return 0;
}
