#include "plan/ld_cache.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vek_talvo {
namespace {

constexpr char kMagic[] = "glibc-ld.so.cache1.1";
constexpr std::size_t kMagicSize = sizeof kMagic - 1; // 20
constexpr std::size_t kHeaderSize = 48; // magic, counts, flags, extension offset, spare words
constexpr std::size_t kEntrySize = 24;  // flags, name, path, OS version, capabilities
// The old format's magic; a file of both formats holds the new one after it.
constexpr char kOldMagic[] = "ld.so-1.7.0";
constexpr std::size_t kOldEntrySize = 12;
// The entry's kind: an ELF library of the C library's ABI, and its machine.
constexpr unsigned kFlagElfLibc6 = 0x0003;
constexpr unsigned kFlagTypeMask = 0x00ff;
constexpr unsigned kFlagX8664Lib64 = 0x0300;
constexpr unsigned kFlagAarch64Lib64 = 0x0a00;
constexpr unsigned kFlagRiscvDoubleFloat = 0x1000; // lp64d
constexpr unsigned kFlagS390Lib64 = 0x0400;
constexpr unsigned kFlagPowerpcLib64 = 0x0500;
constexpr unsigned kFlagRequiredMask = 0xff00;

std::uint32_t word32(const std::string &bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

std::uint64_t word64(const std::string &bytes, std::size_t at) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data() + at, 8);
  return value;
}

// A string of the cache's, by its offset from the file's start, within it.
std::optional<std::string> stringAt(const std::string &bytes, std::uint32_t offset) {
  if (offset >= bytes.size()) {
    return std::nullopt;
  }
  const std::size_t end = bytes.find('\0', offset);
  if (end == std::string::npos) {
    return std::nullopt;
  }
  return bytes.substr(offset, end - offset);
}

} // namespace

LibraryCache::LibraryCache(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  if (bytes.compare(0, sizeof kOldMagic - 1, kOldMagic) == 0 && bytes.size() >= 16) {
    const std::uint32_t count = word32(bytes, 12);
    start = (16 + std::size_t{count} * kOldEntrySize + 7) & ~std::size_t{7};
  }
  if (bytes.size() < start + kHeaderSize || bytes.compare(start, kMagicSize, kMagic) != 0) {
    return;
  }
  const std::uint32_t count = word32(bytes, start + kMagicSize);
  if ((bytes.size() - start - kHeaderSize) / kEntrySize < count) {
    return;
  }
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = start + kHeaderSize + std::size_t{i} * kEntrySize;
    const auto name = stringAt(bytes, word32(bytes, at + 4));
    const auto file = stringAt(bytes, word32(bytes, at + 8));
    if (!name || !file) {
      continue;
    }
    // Any capability word: the entry is one of several for the name, each
    // for some processors.
    const std::uint64_t capabilities = word64(bytes, at + 16);
    entries.push_back({*name, *file, word32(bytes, at), capabilities != 0});
  }
}

std::vector<const CacheEntry *> LibraryCache::find(const std::string &name, unsigned machine) const {
  const unsigned kind = machine == EM_AARCH64 ? kFlagAarch64Lib64
                        : machine == EM_X86_64 ? kFlagX8664Lib64
                        : machine == EM_S390   ? kFlagS390Lib64
                        : machine == EM_PPC64  ? kFlagPowerpcLib64
                        : machine == EM_RISCV  ? kFlagRiscvDoubleFloat
                                               : ~0u;
  std::vector<const CacheEntry *> found;
  for (const CacheEntry &entry : entries) {
    if (entry.name == name && (entry.flags & kFlagTypeMask) == kFlagElfLibc6 &&
        (entry.flags & kFlagRequiredMask) == kind) {
      found.push_back(&entry);
    }
  }
  return found;
}

} // namespace vek_talvo
