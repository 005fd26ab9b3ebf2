#include "place/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vek_talvo {

bool writeWhole(const std::string &path, const std::string &text, std::string &why, unsigned mode) {
  std::vector<char> temporary(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  // The mode a plain new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, static_cast<mode_t>(mode) & ~mask);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      why = std::strerror(n < 0 ? errno : EIO);
      close(fd);
      unlink(temporary.data());
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 || std::rename(temporary.data(), path.c_str()) != 0) {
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
