/*
 * Runs one program to its end with a rebuilt environment and an empty standard input, collecting
 * both output streams through pipes and timing it from just before the spawn until it is reaped.
 * False means that the pipes or the spawn failed; a program that exits with an error or dies by a
 * signal still gives true, with its end told in result.status.
 */
#include "check/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char **environ;

namespace vek_talvo {

bool runProgram(const std::string &program, const std::vector<std::string> &args, const RunSettings &settings,
                RunResult &result, std::string &why) {
  std::vector<std::string> environment;
  // The inherited path is dropped so that the settings alone decide it; without one there, the
  // child has no such variable.
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0) {
      environment.emplace_back(*entry);
    }
  }
  if (settings.libraryPath) {
    environment.push_back("LD_LIBRARY_PATH=" + *settings.libraryPath);
  }
  environment.insert(environment.end(), settings.more.begin(), settings.more.end());
  std::vector<char *> envp;
  // The pointers lead into the strings themselves, so `environment` must not grow or change until
  // the spawn is done.
  for (std::string &entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec keeps the pipes' original descriptors out of the program; the copies made by
  // dup2 as 1 and 2 do stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const auto started = std::chrono::steady_clock::now();
  // No search through PATH: a name without a slash is taken relative to the current directory.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held these write ends, its reads would never see the end of the streams.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    why = "cannot be run: " + std::string(std::strerror(spawned));
    return false;
  }
  result.out.clear();
  result.err.clear();
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *texts[2] = {&result.out, &result.err};
  // Both streams are drained together, since a program blocked on one full pipe could never finish
  // the other.
  for (int open = 2; open > 0;) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) {
        continue;
      }
      char buffer[65536];
      const ssize_t n = read(streams[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(streams[i].fd);
        // poll skips negative descriptors, so a finished stream keeps its slot without waking the
        // loop.
        streams[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.status = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                    : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return true;
}

} // namespace vek_talvo
