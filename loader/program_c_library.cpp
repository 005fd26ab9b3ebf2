#include "program_c_library.h"

#include "mapped_object.h"
#include "mend_clock.h"
#include "open_flags.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vek_talvo {
namespace {

// Far more than any C library has; beyond it the file is not one.
constexpr ElfW(Half) kMostHeaders = 32;
constexpr std::size_t kMostNotes = 512;
// The headers and the notes lie in the first kilobyte in every C library
// seen: one read is enough there. Small, as the whole set-up must fit the
// smallest thread stack.
constexpr std::size_t kFirstRead = 1024;

struct FileBuildId {
  unsigned char bytes[64];
  ElfW(Word) size = 0;
};

// `size` bytes at `offset`: inside what the first read holds, or read now
// into `spare`; null when the file does not have them.
const unsigned char *bytesAt(int fd, const unsigned char *first, std::size_t firstSize,
                             ElfW(Off) offset, std::size_t size, unsigned char *spare) noexcept {
  if (offset <= firstSize && size <= firstSize - offset) {
    return first + offset;
  }
  const ssize_t got = pread(fd, spare, size, static_cast<off_t>(offset));
  return got >= 0 && static_cast<std::size_t>(got) == size ? spare : nullptr;
}

// The build-id note of the file at `path`, read from its note segments; empty
// when it has none, or when the file is not one that can be read so. The file
// is untrusted: every size it gives is checked before use.
FileBuildId fileBuildId(const char *path) noexcept {
  const MendClock clock("C library's build on disk");
  FileBuildId id;
  // Opening, reading and closing are cancellation points, and the set-up
  // must not be one (a cancelled thread would unwind into the entry's
  // noexcept boundary); errno is the caller's.
  const int savedErrno = errno;
  int cancelState = PTHREAD_CANCEL_ENABLE;
  (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(ElfW(Ehdr)) unsigned char first[kFirstRead];
    const ssize_t got = pread(fd, first, sizeof first, 0);
    const std::size_t firstSize = got > 0 ? static_cast<std::size_t>(got) : 0;
    ElfW(Ehdr) header;
    std::memcpy(&header, first, sizeof header);
    unsigned char spare[kMostHeaders * sizeof(ElfW(Phdr)) > kMostNotes
                            ? kMostHeaders * sizeof(ElfW(Phdr))
                            : kMostNotes];
    const unsigned char *table = nullptr;
    if (firstSize >= sizeof header && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == kOwnClass && header.e_phentsize == sizeof(ElfW(Phdr)) &&
        header.e_phnum <= kMostHeaders) {
      table = bytesAt(fd, first, firstSize, header.e_phoff, header.e_phnum * sizeof(ElfW(Phdr)),
                      spare);
    }
    // The table in `spare` is read whole before any note goes there.
    ElfW(Phdr) notesAt[4];
    int noteSegments = 0;
    for (ElfW(Half) i = 0; table != nullptr && i < header.e_phnum && noteSegments < 4; ++i) {
      ElfW(Phdr) segment;
      std::memcpy(&segment, table + i * sizeof segment, sizeof segment);
      if (segment.p_type == PT_NOTE) {
        notesAt[noteSegments++] = segment;
      }
    }
    for (int i = 0; i < noteSegments && id.size == 0; ++i) {
      const std::size_t size = notesAt[i].p_filesz < kMostNotes ? notesAt[i].p_filesz : kMostNotes;
      const unsigned char *notes = bytesAt(fd, first, firstSize, notesAt[i].p_offset, size, spare);
      const BuildId found = notes != nullptr ? buildIdAmong(notes, size) : BuildId{};
      if (found.bytes != nullptr && found.size <= sizeof id.bytes) {
        std::memcpy(id.bytes, found.bytes, found.size);
        id.size = found.size;
      }
    }
    (void)close(fd);
  }
  (void)pthread_setcancelstate(cancelState, &cancelState);
  errno = savedErrno;
  return id;
}

} // namespace

CLibraryOpen openProgramCLibrary(Lmid_t lmid) noexcept {
  CLibraryOpen result;
  const Mapped ours = objectHolding(reinterpret_cast<const void *>(&__errno_location));
  if (ours.headers == nullptr || ours.name == nullptr || ours.name[0] != '/') {
    return result;
  }
  // Without an id of its own the program's C library cannot be told from
  // another: the file is opened as it is, and the mends that need one build
  // leave themselves out.
  const BuildId running = buildIdOf(ours);
  const FileBuildId onDisk = running.bytes != nullptr ? fileBuildId(ours.name) : FileBuildId{};
  if (onDisk.size != 0 && !sameBuildId(running, {onDisk.bytes, onDisk.size})) {
    result.refused = true;
    (void)std::snprintf(result.reason, sizeof result.reason,
                        "%s: not the build that the program runs", ours.name);
    return result;
  }
  result.handle = dlmopen(lmid, ours.name, kKeptFlags);
  result.sameBuild = result.handle != nullptr && onDisk.size != 0;
  return result;
}

} // namespace vek_talvo
