#include "place/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vek_talvo {

namespace {

// A new file beside `path`, with the mode a plain new file would get: its
// name in `temporary`, its descriptor returned, or -1 with the reason.
int temporaryBeside(const std::string &path, std::vector<char> &temporary, unsigned mode, std::string &why) {
  temporary.assign(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  // sizeof counts the ending null, which mkstemp() needs; it fills in the name in place.
  temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  // The umask can be read only by setting it, so it is put back at once. mkstemp() gives owner
  // access only; 0666 under umask 022 becomes 0644.
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, static_cast<mode_t>(mode) & ~mask);
  return fd;
}

// The descriptor of this process that `path` names through its links
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or -1: a link in the folder
// /proc/PID/fd, PID this process's, whose name is a number.
int ownDescriptorNamed(const std::string &path) {
  const std::string descriptors = "/proc/" + std::to_string(getpid()) + "/fd";
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    const std::size_t slash = at.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
    const std::string name = slash == std::string::npos ? at : at.substr(slash + 1);
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) != nullptr && real == descriptors && !name.empty() &&
        name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10) {
      return std::atoi(name.c_str());
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(at.c_str(), target, sizeof target - 1);
    if (length <= 0) {
      return -1;
    }
    const std::string next(target, static_cast<std::size_t>(length));
    at = next[0] == '/' ? next : folder + "/" + next;
  }
  return -1;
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
  // One of our descriptors (/dev/stdout while standard output is a file,
  // > or >>) is written through, at its offset: a rename would put the file
  // in place of the link, or find no folder to write beside it in /proc.
  const int descriptor = reached ? ownDescriptorNamed(path) : -1;
  const bool stream = descriptor >= 0 || (reached && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode));
  std::vector<char> temporary;
  const int fd = descriptor >= 0 ? fcntl(descriptor, F_DUPFD_CLOEXEC, 0)
                 : stream        ? open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)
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
  // Cleared so that an older error is not reported for the stream.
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

// False when either file is missing. Inode numbers are unique only within one device, so both are
// compared.
bool sameFile(const std::string &path, const std::string &other) {
  struct stat a {};
  struct stat b {};
  return stat(path.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

} // namespace vek_talvo
