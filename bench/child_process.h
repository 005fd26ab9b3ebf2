// Fresh processes for the benchmarks that measure first calls and set-ups:
// run a program with the isolation switch set as asked, and read the line
// it prints; and the median of many such figures.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace vt_bench {

// This process's environment without the variables named (each given as
// "NAME="), with `extra` added.
inline std::vector<std::string> environmentWith(const std::vector<std::string> &replaced,
                                                const std::vector<std::string> &extra) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    bool keep = true;
    for (const std::string &name : replaced) {
      keep = keep && std::strncmp(*e, name.c_str(), name.size()) != 0;
    }
    if (keep) {
      env.emplace_back(*e);
    }
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The strings as an argv or envp array; they must outlive it.
inline std::vector<char *> pointersTo(const std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (const std::string &s : strings) {
    pointers.push_back(const_cast<char *>(s.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Runs `command` (searched on PATH) in the environment `env`, its standard
// output thrown away, and its standard input and error too when `silent`;
// returns its wall time in microseconds, and ends this process if it cannot
// run or does not exit with 0.
inline double timedRun(const std::vector<std::string> &command, const std::vector<std::string> &env,
                       bool silent) {
  std::vector<char *> envp = pointersTo(env);
  std::vector<char *> argv = pointersTo(command);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (silent) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (silent) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double micros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return micros;
}

// Runs `arguments` (the program first) with VEK_TALVO_NAMESPACE=1 or =0 and
// returns the first line it prints; ends this process if it cannot.
inline std::string runChild(const std::vector<std::string> &arguments, bool isolated) {
  const std::vector<std::string> env = environmentWith(
      {"VEK_TALVO_NAMESPACE="}, {isolated ? "VEK_TALVO_NAMESPACE=1" : "VEK_TALVO_NAMESPACE=0"});
  std::vector<char *> envp = pointersTo(env);
  std::vector<char *> argv = pointersTo(arguments);
  int out[2];
  if (pipe(out) != 0) {
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char buffer[4096] = {};
  const ssize_t got = read(out[0], buffer, sizeof buffer - 1);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got <= 0) {
    std::fprintf(stderr, "%s %s: no measurement\n", argv[0], argv.size() > 2 ? argv[1] : "");
    std::exit(1);
  }
  return buffer;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace vt_bench
