#include "read/elf_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace vek_talvo {

const char *stringAt(Elf *elf, GElf_Word table, std::size_t offset) {
  const char *text = elf_strptr(elf, table, offset);
  return text != nullptr ? text : "";
}

bool ElfImage::open(const std::string &path, std::string &why) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    why = "cannot be read: libelf is out of date";
    return false;
  }
  // Without blocking, and only a regular file: the path was read once
  // already, and may have been replaced since.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status {};
  if (file.fd < 0 || fstat(file.fd, &status) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    why = S_ISDIR(status.st_mode) ? "is a directory" : "is not a regular file";
    return false;
  }
  file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
  if (file.elf != nullptr && elf_kind(file.elf) != ELF_K_ELF) {
    why = elf_kind(file.elf) == ELF_K_AR ? "is a static archive, not an ELF object" : "is not an ELF file";
    return false;
  }
  GElf_Ehdr header{};
  if (file.elf == nullptr || gelf_getehdr(file.elf, &header) == nullptr) {
    why = "cannot be read: " + std::string(elf_errmsg(-1) != nullptr ? elf_errmsg(-1) : "libelf");
    return false;
  }
  machine_ = header.e_machine;
  bigEndian_ = header.e_ident[EI_DATA] == ELFDATA2MSB;
  std::size_t count = 0;
  if (elf_getshdrnum(file.elf, &count) != 0) {
    why = "is damaged: its section count cannot be read";
    return false;
  }
  if (count == 0) {
    why = "has no section headers, so its dynamic symbols cannot be read";
    return false;
  }
  sections_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    sections_[i].scn = elf_getscn(file.elf, i);
    if (sections_[i].scn == nullptr || gelf_getshdr(sections_[i].scn, &sections_[i].header) == nullptr) {
      why = "is damaged: a section header cannot be read";
      return false;
    }
    if (sections_[i].header.sh_type == SHT_DYNSYM) {
      dynsym_ = i;
    }
  }
  std::size_t segments = 0;
  if (elf_getphdrnum(file.elf, &segments) == 0) {
    for (std::size_t i = 0; i < segments; ++i) {
      GElf_Phdr segment{};
      if (gelf_getphdr(file.elf, static_cast<int>(i), &segment) != nullptr &&
          segment.p_type == PT_GNU_RELRO) {
        relro.emplace_back(segment.p_vaddr, segment.p_vaddr + segment.p_memsz);
      }
    }
  }
  if (dynsym_ == 0) {
    why = "has no dynamic symbols";
    return false;
  }
  std::optional<DynamicSection> dynamic = readDynamicSection(file.elf, why);
  if (!dynamic) {
    return false;
  }
  dynamic_ = std::move(*dynamic);
  return true;
}

const ElfSection *ElfImage::sectionAt(GElf_Addr address) const {
  for (const ElfSection &section : sections_) {
    const GElf_Shdr &header = section.header;
    // Subtracting after the lower bound is checked cannot wrap, as sh_addr + sh_size could. With
    // sh_addr 0x1000 and sh_size 0x20, 0x101f is inside and 0x1020 is not.
    if ((header.sh_flags & SHF_ALLOC) != 0 && header.sh_type != SHT_NOBITS &&
        address >= header.sh_addr && address - header.sh_addr < header.sh_size) {
      return &section;
    }
  }
  return nullptr;
}

std::size_t ElfImage::sectionIndexAt(GElf_Addr address) const {
  for (std::size_t i = 1; i < sections_.size(); ++i) {
    const GElf_Shdr &header = sections_[i].header;
    // Thread-local sections' addresses are offsets in each thread's block.
    if ((header.sh_flags & SHF_ALLOC) != 0 && (header.sh_flags & SHF_TLS) == 0 && address >= header.sh_addr &&
        address - header.sh_addr < header.sh_size) {
      return i;
    }
  }
  return 0;
}

std::vector<unsigned char> ElfImage::buildId() const {
  for (const ElfSection &section : sections_) {
    Elf_Data *data = section.header.sh_type == SHT_NOTE && (section.header.sh_flags & SHF_ALLOC) != 0
                         ? elf_getdata(section.scn, nullptr)
                         : nullptr;
    GElf_Nhdr note{};
    std::size_t name = 0;
    std::size_t description = 0;
    for (std::size_t at = 0;
         data != nullptr && (at = gelf_getnote(data, at, &note, &name, &description)) != 0;) {
      const auto *bytes = static_cast<const unsigned char *>(data->d_buf);
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(bytes + name, "GNU", 4) == 0 &&
          note.n_descsz > 0) {
        return {bytes + description, bytes + description + note.n_descsz};
      }
    }
  }
  return {};
}

bool ElfImage::word(GElf_Addr address, std::uint64_t &value) const {
  const ElfSection *section = sectionAt(address);
  Elf_Data *data = section != nullptr ? elf_rawdata(section->scn, nullptr) : nullptr;
  const GElf_Addr at = section != nullptr ? address - section->header.sh_addr : 0;
  if (data == nullptr || at > data->d_size || data->d_size - at < 8) {
    return false;
  }
  value = rawWord(static_cast<const char *>(data->d_buf) + at);
  return true;
}

std::uint64_t ElfImage::rawWord(const void *at) const {
  const auto *bytes = static_cast<const unsigned char *>(at);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    value |= std::uint64_t{bytes[bigEndian_ ? 7 - i : i]} << (8 * i);
  }
  return value;
}

namespace {
constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
} // namespace

bool ElfImage::bytes(const ElfSection &section, GElf_Off at, std::size_t size,
                     std::vector<unsigned char> &out) const {
  const GElf_Shdr &header = section.header;
  if (header.sh_type == SHT_NOBITS || at > header.sh_size || header.sh_size - at < size ||
      header.sh_size > kLargest || header.sh_offset > kLargest - header.sh_size) {
    return false;
  }
  return fileBytes(header.sh_offset + at, size, out);
}

bool ElfImage::fileBytes(GElf_Off offset, std::size_t size, std::vector<unsigned char> &out) const {
  if (size > kLargest || offset > kLargest - size) {
    return false;
  }
  out.resize(size);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pread(file.fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // Cut short, or unreadable: the file is not what its headers say.
      out.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ElfImage::inRelro(GElf_Addr start, GElf_Xword size) const {
  return std::any_of(relro.begin(), relro.end(), [&](const auto &range) {
    return start >= range.first && start + size <= range.second;
  });
}

} // namespace vek_talvo
