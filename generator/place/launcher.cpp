/*
 * Builds and writes a shell script that starts a program with a folder put first in
 * LD_LIBRARY_PATH. writeLauncher() checks what the target path names now, makes both paths
 * absolute and hands the text to writeWhole().
 */
#include "place/launcher.h"

#include "place/output_file.h"

#include <sys/stat.h>

#include <filesystem>

namespace vek_talvo {
namespace {

// A word in single quotes, which the shell takes exactly as it is; each
// quote in it closes the quotes, stands escaped, and opens them again.
std::string quotedWord(const std::string &text) {
  std::string out = "'";
  for (const char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

std::string absolute(const std::string &path) {
  std::error_code error;
  // The script may be started from any folder. Normalizing works on the text alone: bin/../app
  // under /work gives /work/app.
  const std::filesystem::path made = std::filesystem::absolute(path, error);
  return error ? path : made.lexically_normal().string();
}

} // namespace

std::string launcherScript(const std::string &program, const std::string &dir) {
  // The colon is added only when the variable held something, since the dynamic loader takes an
  // empty entry as the current folder.
  return "#!/bin/sh\n"
         "# Runs the program with its shims, written by vek-talvo-stubs --program:\n"
         "# their folder goes in front of LD_LIBRARY_PATH, for the program and for\n"
         "# every program it starts.\n"
         "LD_LIBRARY_PATH=" + quotedWord(dir) + "${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}\n"
         "export LD_LIBRARY_PATH\n"
         "exec " + quotedWord(program) + " \"$@\"\n";
}

bool writeLauncher(const std::string &path, const std::string &program, const std::string &dir, std::string &why) {
  struct stat target {};
  struct stat self {};
  // Comparing device and inode catches links to the program too.
  if (stat(path.c_str(), &target) == 0 && stat(program.c_str(), &self) == 0 && target.st_dev == self.st_dev &&
      target.st_ino == self.st_ino) {
    why = "is the program itself";
    return false;
  }
  if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    why = "is not a regular file";
    return false;
  }
  return writeWhole(path, launcherScript(absolute(program), absolute(dir)), why, 0777);
}

} // namespace vek_talvo
