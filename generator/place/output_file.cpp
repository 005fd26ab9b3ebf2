#include "place/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace vek_talvo {

namespace {

// A new file beside `path`, with the mode a plain new file would get: its
// name in `temporary`, its descriptor returned, or -1 with the reason.
int temporaryBeside(const std::string &path, std::vector<char> &temporary, unsigned mode, std::string &why) {
  temporary.assign(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, static_cast<mode_t>(mode) & ~mask);
  return fd;
}

} // namespace

bool writeWhole(const std::string &path, const std::string &text, std::string &why, unsigned mode) {
  // A file that is not a regular one (a FIFO, a terminal, /dev/stdout) is
  // written into: a rename would put a file in its place, which its reader
  // never sees, and in /dev for /dev/stdout. What is written into a stream
  // cannot be taken back in any case.
  struct stat status {};
  const bool reached = stat(path.c_str(), &status) == 0;
  // A link that leads nowhere (/dev/stdout while standard output is closed,
  // a dangling or looping link) is refused: the rename would put a file in
  // place of the link, in /dev for /dev/stdout.
  if (const int unreached = errno; !reached && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    why = std::strerror(unreached);
    return false;
  }
  const bool stream = reached && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
  std::vector<char> temporary;
  const int fd = stream ? open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)
                        : temporaryBeside(path, temporary, mode, why);
  if (fd < 0) {
    why = stream ? std::strerror(errno) : why;
    return false;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      why = std::strerror(n < 0 ? errno : EIO);
      close(fd);
      if (!stream) {
        unlink(temporary.data());
      }
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  if (stream) {
    if (close(fd) != 0) {
      why = std::strerror(errno);
      return false;
    }
    return true;
  }
  if (close(fd) != 0 || std::rename(temporary.data(), path.c_str()) != 0) {
    why = std::strerror(errno);
    unlink(temporary.data());
    return false;
  }
  return true;
}

bool writeWhole(const std::string &path, const std::function<void(std::ostream &)> &write, std::string &why,
                unsigned mode) {
  std::vector<char> temporary;
  const int fd = temporaryBeside(path, temporary, mode, why);
  if (fd < 0) {
    return false;
  }
  close(fd);
  errno = 0;
  std::ofstream out(temporary.data(), std::ios::binary | std::ios::trunc);
  if (out) {
    write(out);
    out.close();
  }
  if (!out) {
    // The stream keeps no errno of its own; the last call's is the best guess.
    why = std::strerror(errno != 0 ? errno : EIO);
    unlink(temporary.data());
    return false;
  }
  if (std::rename(temporary.data(), path.c_str()) != 0) {
    why = std::strerror(errno);
    unlink(temporary.data());
    return false;
  }
  return true;
}

bool sameFile(const std::string &path, const std::string &other) {
  struct stat a {};
  struct stat b {};
  return stat(path.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

} // namespace vek_talvo
