// The dynamic linker's cache of library locations, /etc/ld.so.cache, read
// from its file as ldconfig writes it ("glibc-ld.so.cache1.1": a header,
// fixed-size entries, then their strings), never by running anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

struct CacheEntry {
  std::string name; // the SONAME it is looked up by
  std::string path;
  unsigned flags = 0;         // the kind of library: its architecture and ABI
  bool byCapability = false;  // picked by the processor's capabilities (glibc-hwcaps)
};

class LibraryCache {
public:
  // Reads the cache at `path`. A missing or unreadable cache is an empty
  // one, as the dynamic linker takes it.
  explicit LibraryCache(const std::string &path = "/etc/ld.so.cache");

  // The entries for `name` of the machine's kind, in the cache's order.
  std::vector<const CacheEntry *> find(const std::string &name, unsigned machine) const;

private:
  std::vector<CacheEntry> entries;
};

} // namespace vek_talvo
