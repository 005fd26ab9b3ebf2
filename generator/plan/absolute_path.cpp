#include "plan/absolute_path.h"

#include <unistd.h>

#include <climits>

namespace vek_talvo {

std::string absolutePath(const std::string &path) {
  if (!path.empty() && path[0] == '/') {
    return path;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    return path;
  }
  std::string relative = path;
  while (relative.rfind("./", 0) == 0) {
    relative.erase(0, 2);
  }
  return std::string(cwd) + (cwd[1] != '\0' ? "/" : "") + relative;
}

} // namespace vek_talvo
