#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace vt_test {
namespace {

namespace fs = std::filesystem;

const char *const kOwnVariables[] = {"VEK_TALVO_NAMESPACE=", "LD_PRELOAD=", "VT_"};

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string expand(std::string text, const std::string &tmp) {
  replaceAll(text, "@A@", VT_FIXTURE_DIR "/libvt_target_a.so");
  replaceAll(text, "@B@", VT_FIXTURE_DIR "/libvt_target_b.so");
  replaceAll(text, "@FIX@", VT_FIXTURE_DIR);
  replaceAll(text, "@LOADER@", VT_LOADER_PATH);
  replaceAll(text, "@LOADER_DIR@", fs::path(VT_LOADER_PATH).parent_path().string());
  replaceAll(text, "@SEAM_FAULT@", "/nonexistent/vt-seam-fault.so");
  replaceAll(text, "@LONG@", "@TMP@/" + std::string(5000, 'x'));
  replaceAll(text, "@TMP@", tmp);
  return text;
}

// Runs of equal lines become "N x line", so that a trace of many calls reads
// as a few lines.
std::string collapse(const std::string &text) {
  std::istringstream lines(text);
  std::string out;
  std::string previous;
  int repeats = 0;
  auto flush = [&] {
    if (repeats > 1) {
      out += std::to_string(repeats) + " x ";
    }
    if (repeats > 0) {
      out += previous + "\n";
    }
  };
  for (std::string line; std::getline(lines, line);) {
    if (repeats > 0 && line == previous) {
      ++repeats;
      continue;
    }
    flush();
    previous = line;
    repeats = 1;
  }
  flush();
  return out;
}

bool isOwnVariable(const char *entry) {
  for (const char *prefix : kOwnVariables) {
    if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> environmentFor(const Case &c, const fs::path &tmp) {
  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (!isOwnVariable(*entry)) {
      env.emplace_back(*entry);
    }
  }
  std::string preload;
  for (const std::string &setting : c.env) {
    if (setting.rfind("LD_PRELOAD=", 0) == 0) {
      preload = setting.substr(std::strlen("LD_PRELOAD="));
    } else if (setting.find('=') != std::string::npos) {
      env.push_back(setting);
    }
  }
  if ((c.flags & kSeam) != 0) {
    preload += (preload.empty() ? "" : ":") + std::string(VT_SEAM_PATH);
    env.push_back("VT_SEAM_TRACE=" + (tmp / "trace").string());
  }
  if (!preload.empty()) {
    env.push_back("LD_PRELOAD=" + preload);
  }
  return env;
}

std::vector<std::string> commandFor(const Case &c, const fs::path &tmp) {
  std::vector<std::string> command;
  if (const char *wrapper = std::getenv("VT_SCENARIO_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) {
      command.push_back(word);
    }
    command.push_back("--log-file=" + (tmp / "tool.log").string());
  }
  command.emplace_back((c.flags & kHosted) != 0 ? VT_HOSTED_SCENARIO_PATH : VT_SCENARIO_PATH);
  command.insert(command.end(), c.steps.begin(), c.steps.end());
  return command;
}

std::vector<char *> pointersTo(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (std::string &s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

std::string describe(int status) {
  if (WIFEXITED(status)) {
    return "exit " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status));
  }
  return "status " + std::to_string(status);
}

} // namespace

std::string skipReason(const Case &c) {
#ifdef VT_SANITIZED
  if ((c.flags & kIsolated) != 0) {
    return "a sanitizer runtime cannot be loaded into a second namespace; memcheck covers this case";
  }
  if ((c.flags & kOrigin) != 0) {
    return "the sanitizer's dlopen interceptor is the caller, so the loader's RUNPATH is not searched";
  }
  if ((c.flags & kNative) != 0) {
    return "a sanitizer's shadow memory does not fit a limited address space";
  }
  if ((c.flags & kSeam) != 0) {
    return "a sanitizer runtime resolves the loader functions through their first definition "
           "while it starts, which the preloaded seam cannot yet forward";
  }
#endif
  if (std::getenv("VT_SCENARIO_WRAPPER") != nullptr) {
    if ((c.flags & kNative) != 0) {
      return "the address space is limited, which the wrapping tool does not survive";
    }
    if ((c.flags & kUnwrapped) != 0) {
      return "the wrapping tool puts its own directories on the library search path";
    }
  }
  return {};
}

Outcome run(const Case &c, Case &expanded) {
  char pattern[] = "/tmp/vt-case-XXXXXX";
  const fs::path tmp = mkdtemp(pattern);
  expanded = c;
#ifdef VT_SANITIZED
  // Without the seam (see skipReason) the loader's calls go untraced.
  expanded.trace.clear();
#endif
  if (!expanded.trace.empty()) {
    expanded.flags |= kSeam;
  }
  for (auto *list : {&expanded.env, &expanded.steps}) {
    for (std::string &item : *list) {
      item = expand(item, tmp.string());
    }
  }
  for (auto *text : {&expanded.out, &expanded.err, &expanded.trace}) {
    *text = expand(*text, tmp.string());
  }

  std::vector<std::string> command = commandFor(expanded, tmp);
  std::vector<std::string> env = environmentFor(expanded, tmp);
  std::vector<char *> argv = pointersTo(command);
  std::vector<char *> envp = pointersTo(env);
  const std::string outPath = (tmp / "stdout").string();
  const std::string errPath = (tmp / "stderr").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);

  Outcome outcome;
  if (spawned != 0) {
    outcome.status = std::string("spawn failed: ") + std::strerror(spawned);
  } else {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = describe(status);
  }
  outcome.out = readFile(outPath);
  outcome.err = readFile(errPath);
  outcome.trace = collapse(readFile(tmp / "trace"));
  outcome.tool = readFile(tmp / "tool.log");
  fs::remove_all(tmp);
  return outcome;
}

void check(const Case &c) {
  const std::string reason = skipReason(c);
  if (!reason.empty()) {
    GTEST_SKIP() << reason;
  }
  Case expected;
  const Outcome got = run(c, expected);
  EXPECT_EQ(got.out, expected.out) << "standard output of " << c.name;
  EXPECT_EQ(got.err, expected.err) << "standard error of " << c.name;
  if (!expected.trace.empty()) {
    EXPECT_EQ(got.trace, expected.trace) << "loader calls of " << c.name;
  }
  EXPECT_EQ(got.status, expected.status) << c.name << "\n" << got.tool;
}

} // namespace vt_test
