#include "plan/library_tree.h"

#include "plan/absolute_path.h"
#include "plan/ld_cache.h"
#include "plan/output_names.h"
#include "read/architecture.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

namespace vek_talvo {
namespace {

std::string dirName(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joined(const std::string &dir, const std::string &name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// What the machine's dynamic linker knows as $LIB and $PLATFORM, and the
// folders it looks in last: a multiarch system's, where it has them.
struct Platform {
  std::string lib;
  std::string platform;
  std::vector<std::string> defaults;
  std::vector<std::string> subfolders; // searched in each folder before it, by capability
};

bool isDirectory(const std::string &path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

Platform platformOf(unsigned machine) {
  Platform p;
  const auto architecture = architectureOf(machine);
  const std::string triplet = multiarchTriplet(architecture.value_or(Architecture::X86_64));
  // ppc64el's is the processor's generation; power8 is Debian's baseline.
  p.platform = machine == EM_AARCH64 ? "aarch64" : machine == EM_S390 ? "s390x" : machine == EM_RISCV ? "riscv64"
               : machine == EM_PPC64 ? "power8" : "x86_64";
  if (isDirectory("/lib/" + triplet) || isDirectory("/usr/lib/" + triplet)) {
    p.lib = "lib/" + triplet;
    p.defaults = {"/lib/" + triplet, "/usr/lib/" + triplet, "/lib", "/usr/lib"};
  } else {
    p.lib = "lib64";
    p.defaults = {"/lib64", "/usr/lib64"};
  }
  // glibc-hwcaps first, the levels this processor has, best first; then the
  // legacy folders of the platform and of TLS.
  if (machine == EM_X86_64 && hostArchitecture() == Architecture::X86_64) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("x86-64-v4")) {
      p.subfolders.emplace_back("glibc-hwcaps/x86-64-v4");
    }
    if (__builtin_cpu_supports("x86-64-v3")) {
      p.subfolders.emplace_back("glibc-hwcaps/x86-64-v3");
    }
    if (__builtin_cpu_supports("x86-64-v2")) {
      p.subfolders.emplace_back("glibc-hwcaps/x86-64-v2");
    }
#endif
  }
  const std::string &pl = p.platform;
  for (const std::string &sub : {"tls/" + pl + "/" + pl, "tls/" + pl, std::string("tls"), pl + "/" + pl, pl}) {
    p.subfolders.push_back(sub);
  }
  return p;
}

// Whether the file at `path` is an ELF object of the program's kind: the
// dynamic linker passes over any other and searches on.
bool ofKind(const std::string &path, unsigned machine, bool elf64) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  unsigned char header[EI_NIDENT + 4] = {};
  const bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                    ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
  close(fd);
  if (!read || std::memcmp(header, ELFMAG, SELFMAG) != 0 || header[EI_DATA] != ELFDATA2LSB) {
    return false;
  }
  const unsigned fileMachine = header[EI_NIDENT + 2] | (header[EI_NIDENT + 3] << 8);
  return (header[EI_CLASS] == ELFCLASS64) == elf64 && fileMachine == machine;
}

// One name of $NAME or ${NAME} at `text`, its length, or 0.
std::size_t dynamicToken(const std::string &text, std::size_t at, const char *name) {
  const std::size_t length = std::strlen(name);
  if (text.compare(at, 1, "{") == 0) {
    return text.compare(at + 1, length, name) == 0 && text.compare(at + 1 + length, 1, "}") == 0 ? length + 2 : 0;
  }
  if (text.compare(at, length, name) != 0) {
    return 0;
  }
  const char next = at + length < text.size() ? text[at + length] : '\0';
  return std::isalnum(static_cast<unsigned char>(next)) || next == '_' ? 0 : length;
}

// The folder with its $ORIGIN, $LIB and $PLATFORM replaced; an unknown
// name stays as it is, as the dynamic linker leaves it.
std::string expanded(const std::string &text, const std::string &origin, const Platform &platform) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    std::size_t length = 0;
    if ((length = dynamicToken(text, i + 1, "ORIGIN")) != 0) {
      out += origin;
    } else if ((length = dynamicToken(text, i + 1, "LIB")) != 0) {
      out += platform.lib;
    } else if ((length = dynamicToken(text, i + 1, "PLATFORM")) != 0) {
      out += platform.platform;
    } else {
      out += '$';
    }
    i += length;
  }
  return out;
}

// A search list's folders: an empty one is the current folder.
std::vector<std::string> folders(const std::string &list, const char *separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find_first_of(separators, start);
    const std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out.push_back(dir.empty() ? "." : dir);
    if (end == std::string::npos) {
      return out;
    }
    start = end + 1;
  }
}

struct Found {
  std::string path;
  FoundThrough through = FoundThrough::Default;
  std::size_t rpathOwner = 0;
  bool byCapability = false;
  bool relative = false;
};

class Resolver {
public:
  Resolver(const TreeSearch &search, LibraryTree &tree) : search(search), tree(tree), cache(search.cache) {}
  bool run(const std::string &program, std::string &why);

private:
  bool add(const std::string &path, std::size_t loader, const std::string &name, std::string &why);
  std::optional<Found> find(std::size_t from, const std::string &name) const;
  bool inFolders(const std::vector<std::string> &dirs, const std::string &name, FoundThrough through,
                 Found &out) const;
  std::string origin(std::size_t object) const;
  std::optional<std::size_t> loaded(const std::string &name) const;

  const TreeSearch &search;
  LibraryTree &tree;
  LibraryCache cache;
  Platform platform;
  unsigned machine = 0;
  bool elf64 = true;
  std::map<std::pair<dev_t, ino_t>, std::size_t> byFile;
  std::string programOrigin;
};

std::string Resolver::origin(std::size_t object) const {
  return object == 0 ? programOrigin : dirName(absolutePath(tree.objects[object].path));
}

std::optional<std::size_t> Resolver::loaded(const std::string &name) const {
  for (std::size_t i = 0; i < tree.objects.size(); ++i) {
    const TreeObject &object = tree.objects[i];
    if (object.links.soname == name) {
      return i;
    }
    for (const std::string &as : object.names) {
      if (as == name) {
        return i;
      }
    }
  }
  return std::nullopt;
}

bool Resolver::inFolders(const std::vector<std::string> &dirs, const std::string &name, FoundThrough through,
                         Found &out) const {
  for (const std::string &dir : dirs) {
    std::vector<std::pair<std::string, bool>> candidates;
    for (const std::string &sub : platform.subfolders) {
      candidates.emplace_back(joined(joined(dir, sub), name), true);
    }
    candidates.emplace_back(joined(dir, name), false);
    for (const auto &[path, byCapability] : candidates) {
      if (ofKind(path, machine, elf64)) {
        out.path = path;
        out.through = through;
        out.byCapability = byCapability;
        out.relative = dir.empty() || dir[0] != '/';
        return true;
      }
    }
  }
  return false;
}

std::optional<Found> Resolver::find(std::size_t from, const std::string &name) const {
  Found found;
  if (name.find('/') != std::string::npos) {
    found.path = name;
    found.through = FoundThrough::Path;
    found.relative = name[0] != '/';
    return ofKind(name, machine, elf64) ? std::optional<Found>(found) : std::nullopt;
  }
  const ObjectLinks &needer = tree.objects[from].links;
  // The DT_RPATHs of the needing object and of those that loaded it, then
  // the program's, unless the needing object has a DT_RUNPATH.
  if (!needer.runpath) {
    std::vector<std::size_t> chain;
    for (std::size_t at = from;; at = tree.objects[at].loader) {
      chain.push_back(at);
      if (at == 0) {
        break;
      }
    }
    for (const std::size_t owner : chain) {
      const ObjectLinks &links = tree.objects[owner].links;
      if (!links.rpath || links.runpath) {
        continue;
      }
      std::vector<std::string> dirs;
      for (const std::string &dir : folders(*links.rpath, ":")) {
        dirs.push_back(expanded(dir, origin(owner), platform));
      }
      if (inFolders(dirs, name, FoundThrough::Rpath, found)) {
        found.rpathOwner = owner;
        return found;
      }
    }
  }
  if (search.libraryPath && !search.libraryPath->empty()) {
    std::vector<std::string> dirs;
    for (const std::string &dir : folders(*search.libraryPath, ":;")) {
      dirs.push_back(expanded(dir, programOrigin, platform));
    }
    if (inFolders(dirs, name, FoundThrough::LibraryPath, found)) {
      return found;
    }
  }
  if (needer.runpath) {
    std::vector<std::string> dirs;
    for (const std::string &dir : folders(*needer.runpath, ":")) {
      dirs.push_back(expanded(dir, origin(from), platform));
    }
    if (inFolders(dirs, name, FoundThrough::Runpath, found)) {
      return found;
    }
  }
  const ObjectLinks &flagsFrom = tree.objects[from].links;
  if (flagsFrom.noDefaultLibraries) {
    return std::nullopt;
  }
  const auto entries = cache.find(name, machine);
  bool someByCapability = false;
  for (const CacheEntry *entry : entries) {
    someByCapability = someByCapability || entry->byCapability;
  }
  for (const CacheEntry *entry : entries) {
    if (ofKind(entry->path, machine, elf64)) {
      found.path = entry->path;
      found.through = FoundThrough::Cache;
      found.byCapability = someByCapability;
      return found;
    }
  }
  if (inFolders(platform.defaults, name, FoundThrough::Default, found)) {
    return found;
  }
  return std::nullopt;
}

bool Resolver::add(const std::string &path, std::size_t loader, const std::string &name, std::string &why) {
  auto links = readObjectLinks(path, why);
  if (!links) {
    why = noted(path) + " " + why;
    return false;
  }
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    byFile[{status.st_dev, status.st_ino}] = tree.objects.size();
  }
  TreeObject object;
  object.path = path;
  object.links = std::move(*links);
  object.loader = loader;
  if (!name.empty()) {
    object.names.push_back(name);
  }
  tree.objects.push_back(std::move(object));
  return true;
}

bool Resolver::run(const std::string &program, std::string &why) {
  std::string error;
  auto links = readObjectLinks(program, error);
  if (!links) {
    why = error; // the caller names the program
    return false;
  }
  machine = links->machine;
  elf64 = links->elf64;
  platform = platformOf(machine);
  char resolved[PATH_MAX];
  programOrigin = dirName(realpath(program.c_str(), resolved) != nullptr ? std::string(resolved) : absolutePath(program));
  if (!add(program, 0, "", why)) {
    return false;
  }
  // The dynamic linker is loaded before anything it loads; it joins the
  // scope where it is first needed, or last.
  std::optional<TreeObject> interpreter;
  if (const std::string &interp = tree.objects[0].links.interpreter; !interp.empty()) {
    auto interpLinks = readObjectLinks(interp, error);
    if (!interpLinks) {
      why = "its interpreter " + noted(interp) + " " + error;
      return false;
    }
    interpreter = TreeObject{interp, std::move(*interpLinks), 0, {interp}};
  }
  for (std::size_t next = 0; next < tree.objects.size(); ++next) {
    const std::vector<std::string> needed = tree.objects[next].links.needed;
    for (const std::string &need : needed) {
      TreeEdge edge;
      edge.from = next;
      edge.name = need;
      // The dynamic linker replaces $ORIGIN, $LIB and $PLATFORM in a need
      // before it matches or searches it.
      const std::string name = need.find('$') == std::string::npos ? need : expanded(need, origin(next), platform);
      const std::optional<Found> found = find(next, name);
      if (found) {
        edge.through = found->through;
        edge.rpathOwner = found->rpathOwner;
        edge.byCapability = found->byCapability;
        edge.relative = found->relative;
      }
      std::optional<std::size_t> to = loaded(name);
      if (!to && interpreter && (interpreter->links.soname == name || interpreter->path == name)) {
        to = tree.objects.size();
        tree.objects.push_back(std::move(*interpreter));
        interpreter.reset();
        tree.interpreter = *to;
      }
      if (!to && !found) {
        why = noted(need) + ", which " + noted(tree.objects[next].path) +
              " needs, is not found where the dynamic linker would look: the program would not start";
        return false;
      }
      if (!to) {
        struct stat status {};
        if (stat(found->path.c_str(), &status) == 0) {
          if (auto same = byFile.find({status.st_dev, status.st_ino}); same != byFile.end()) {
            to = same->second;
            tree.objects[*to].names.push_back(name);
          }
        }
      }
      if (!to) {
        to = tree.objects.size();
        if (!add(found->path, next, name, why)) {
          return false;
        }
      } else if (!found) {
        edge.through = FoundThrough::Loaded;
      }
      edge.to = *to;
      tree.edges.push_back(edge);
    }
  }
  if (interpreter) {
    tree.interpreter = tree.objects.size();
    tree.objects.push_back(std::move(*interpreter));
  }
  return true;
}

} // namespace

std::optional<std::string> dynamicStringToken(const std::string &text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      continue;
    }
    for (const char *name : {"ORIGIN", "LIB", "PLATFORM"}) {
      if (const std::size_t length = dynamicToken(text, i + 1, name); length != 0) {
        return text.substr(i, length + 1);
      }
    }
  }
  return std::nullopt;
}

std::optional<LibraryTree> resolveTree(const std::string &program, const TreeSearch &search, std::string &why) {
  LibraryTree tree;
  Resolver resolver(search, tree);
  if (!resolver.run(program, why)) {
    return std::nullopt;
  }
  return tree;
}

std::string foundThroughText(const LibraryTree &tree, const TreeEdge &edge) {
  switch (edge.through) {
  case FoundThrough::Path:
    return "named by its path";
  case FoundThrough::Loaded:
    return "loaded already";
  case FoundThrough::Rpath:
    return "the DT_RPATH of " + noted(tree.objects[edge.rpathOwner].path);
  case FoundThrough::LibraryPath:
    return "LD_LIBRARY_PATH";
  case FoundThrough::Runpath:
    return "the DT_RUNPATH of " + noted(tree.objects[edge.from].path);
  case FoundThrough::Cache:
    return "the dynamic linker's cache";
  case FoundThrough::Default:
    return "the default folders";
  }
  return "";
}

} // namespace vek_talvo
