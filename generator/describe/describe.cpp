/*
 * Reads back the record that a generated stub or shim carries of what it serves, and prints it as
 * text or as JSON. describe() opens the file and looks at its first bytes: an ELF file goes to
 * readElf(), an archive is refused, and the rest is tried as assembler source by readSource().
 * Both readers gather the record's raw bytes and end in takeManifests(), which parses them into
 * the one Description that the printers take. Printing starts after reading has fully succeeded,
 * so a failure leaves a reason in `why` and nothing on standard output.
 */
#include "describe/describe.h"

#include "describe/manifest.h"
#include "json_text.h"
#include "quoted_text.h"
#include "plan/output_names.h"
#include "read/dynamic_section.h"

#include <ar.h>
#include <fcntl.h>
#include <gelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vek_talvo {
namespace {

// What either reader fills and either printer shows. Assembler source sets neither `loader` nor
// `runpath`, so the printers must take both as optional.
struct Description {
  std::vector<Manifest> manifests;
  std::string file;    // "shared object", "object file", "assembler source", ...
  std::vector<std::string> loader; // the loader's NEEDED entries
  std::string runpath;
};

// Every string shown comes from the file: names are noted as the generator
// notes them, other text passes only when it is printable ASCII, so that
// none can move the cursor or fake a line.
std::string shown(const std::string &text) { return vek_talvo::printableText(text); }

std::string versioned(const Manifest::Served &s) {
  return s.version.empty() ? s.name : s.name + (s.defaultVersion ? "@@" : "@") + s.version;
}

// An empty list counts as damage too, so a Description that passes here holds at least one
// manifest. It is left untouched on failure.
bool takeManifests(const std::string &bytes, Description &description, std::string &why) {
  auto manifests = parseManifests(bytes);
  if (!manifests || manifests->empty()) {
    why = "holds a damaged record of what it serves";
    return false;
  }
  description.manifests = std::move(*manifests);
  return true;
}

bool readElf(int fd, Description &description, std::string &why) {
  // libelf wants its version settled before elf_begin().
  if (elf_version(EV_CURRENT) == EV_NONE) {
    why = "cannot be read: libelf is out of date";
    return false;
  }
  Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
  GElf_Ehdr header{};
  std::size_t names = 0;
  if (elf == nullptr || gelf_getehdr(elf, &header) == nullptr || elf_getshdrstrndx(elf, &names) != 0) {
    why = "is damaged: its ELF headers cannot be read";
    if (elf != nullptr) {
      elf_end(elf);
    }
    return false;
  }
  // A first answer by type alone: a position-independent executable is ET_DYN as well, and is told
  // apart further down by its DF_1_PIE flag.
  description.file = header.e_type == ET_DYN ? "shared object" : header.e_type == ET_REL ? "object file"
                                                                                        : "executable";
  std::string bytes;
  bool found = false;
  for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr section{};
    if (gelf_getshdr(scn, &section) == nullptr) {
      continue;
    }
    const char *name = elf_strptr(elf, names, section.sh_name);
    Elf_Data *data = nullptr;
    if (name != nullptr && std::strcmp(name, kManifestSection) == 0 && section.sh_type == SHT_PROGBITS &&
        (data = elf_rawdata(scn, nullptr)) != nullptr && data->d_buf != nullptr) {
      // A file may hold several sections of this name; their contents are joined in section order
      // and parsed as one record text, which can yield several manifests.
      bytes.append(static_cast<const char *>(data->d_buf), data->d_size);
      found = true;
    }
  }
  const std::optional<DynamicSection> dynamic = readDynamicSection(elf, why);
  if (!dynamic) {
    elf_end(elf);
    return false;
  }
  for (const GElf_Dyn &entry : dynamic->entries) {
    // For these three tags d_val is an offset into the dynamic string table. For other tags it is
    // a number or an address, and must not be looked up as text.
    const char *text = entry.d_tag == DT_NEEDED || entry.d_tag == DT_RUNPATH || entry.d_tag == DT_RPATH
                           ? elf_strptr(elf, dynamic->strings, entry.d_un.d_val)
                           : nullptr;
    // Has to come before the skip below, because a DT_FLAGS_1 entry has no text and would never
    // reach a later test.
    if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_PIE) != 0) {
      description.file = "executable";
    }
    if (text == nullptr) {
      continue;
    }
    // The 19 characters are the name without its suffix, so libvek_talvo_loader.so.1 matches
    // whatever its version number. Other NEEDED entries are passed over.
    if (entry.d_tag == DT_NEEDED && std::strncmp(text, "libvek_talvo_loader", 19) == 0) {
      description.loader.emplace_back(text);
    } else if (entry.d_tag != DT_NEEDED) {
      // RUNPATH and RPATH share this field; if a file has both, the later entry stays.
      description.runpath = text;
    }
  }
  // Strings from elf_strptr() belong to the ELF handle, so everything kept has been copied into
  // `description` or `bytes` by now.
  elf_end(elf);
  if (!found) {
    why = "holds no record of what it serves: it was not written by this vek-talvo-stubs";
    return false;
  }
  return takeManifests(bytes, description, why);
}

// The generator's assembler source: the record's .ascii lines, with the
// three escapes the generator writes.
bool readSource(const std::string &path, Description &description, std::string &why) {
  std::ifstream in(path);
  std::string bytes;
  bool inSection = false;
  bool found = false;
  for (std::string text; std::getline(in, text);) {
    if (text.rfind("\t.section\t", 0) == 0) {
      // The comma ends the name, so a section whose name merely begins with this one does not
      // match. The next .section line of another name ends the record.
      inSection = text.rfind(std::string("\t.section\t") + kManifestSection + ",", 0) == 0;
      found = found || inSection;
      continue;
    }
    const std::string ascii = "\t.ascii\t\"";
    // The length test keeps the opening quote from passing as the closing one: the prefix alone is
    // 9 characters and ends in a quote, so a complete line has at least 10.
    if (!inSection || text.rfind(ascii, 0) != 0 || text.size() < ascii.size() + 1 || text.back() != '"') {
      continue;
    }
    // Stops short of the closing quote. The four characters a\nb become three bytes, with a
    // newline in the middle; an escaped quote or backslash gives the character itself.
    for (std::size_t i = ascii.size(); i + 1 < text.size(); ++i) {
      if (text[i] == '\\' && i + 2 < text.size()) {
        ++i;
        bytes += text[i] == 'n' ? '\n' : text[i];
      } else {
        bytes += text[i];
      }
    }
  }
  if (!found) {
    why = "is neither an ELF file nor a stub file written by this vek-talvo-stubs";
    return false;
  }
  description.file = "assembler source";
  return takeManifests(bytes, description, why);
}

void printText(const std::string &path, const Description &d) {
  std::printf("%s: %s\n", shown(path).c_str(), d.file.c_str());
  if (!d.loader.empty()) {
    for (const std::string &loader : d.loader) {
      std::printf("  needs the loader %s%s%s\n", shown(loader).c_str(),
                  d.runpath.empty() ? "" : ", searched in ", shown(d.runpath).c_str());
    }
  } else if (!d.runpath.empty()) {
    // A shim: its run-time part opens the loader on the first call that
    // needs it (in isolation), as the shim would find a needed library.
    std::printf("  needs the loader libvek_talvo_loader.so.1 in isolation, opened on a first call, "
                "searched in %s\n",
                shown(d.runpath).c_str());
  } else {
    // Assembler source ends up here, having neither a loader entry nor a run path.
    std::printf("  needs the loader libvek_talvo_loader.so.1, linked with the stubs' run-time part\n");
  }
  for (const Manifest &m : d.manifests) {
    std::printf("%s of %s\n", m.kind == "shim" ? "shim" : "stubs", shown(m.library).c_str());
    std::printf("  SONAME: %s\n  load name: %s\n", shown(m.soname).c_str(), shown(m.loadName).c_str());
    std::printf("  functions: %zu\n", m.functions.size());
    for (const Manifest::Served &f : m.functions) {
      std::printf("    %s\n", noted(versioned(f)).c_str());
    }
    std::printf("  data objects: %zu\n", m.data.size());
    for (const Manifest::Served &o : m.data) {
      std::printf("    %s, %llu bytes\n", noted(versioned(o)).c_str(), o.size);
    }
    std::printf("  left out: %zu\n", m.leftOut.size());
    for (const Manifest::LeftOut &l : m.leftOut) {
      std::printf("    %s: %s\n", noted(l.name).c_str(), shown(l.reason).c_str());
    }
  }
}

// The closing bracket is followed by a comma unconditionally, so another key must come after each
// call; printJson() ends with left_out for that reason. An empty list prints as [] on one line.
void printServed(const char *key, const std::vector<Manifest::Served> &list, bool sizes) {
  std::printf("      %s: [", jsonString(key).c_str());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Manifest::Served &s = list[i];
    std::printf("%s\n        {\"name\": %s, \"version\": %s, \"default\": %s", i == 0 ? "" : ",",
                jsonString(s.name).c_str(), s.version.empty() ? "null" : jsonString(s.version).c_str(),
                s.defaultVersion ? "true" : "false");
    if (sizes) {
      std::printf(", \"size\": %llu", s.size);
    }
    std::printf("}");
  }
  std::printf("%s],\n", list.empty() ? "" : "\n      ");
}

void printJson(const std::string &path, const Description &d) {
  std::printf("{\n  \"file\": %s,\n  \"type\": %s,\n  \"loader\": [", jsonString(path).c_str(), jsonString(d.file).c_str());
  for (std::size_t i = 0; i < d.loader.size(); ++i) {
    std::printf("%s%s", i == 0 ? "" : ", ", jsonString(d.loader[i]).c_str());
  }
  // The temporary strings behind these c_str() pointers live until the whole printf call is done,
  // so they must stay inside its argument list.
  std::printf("],\n  \"runpath\": %s,\n  \"serves\": [", d.runpath.empty() ? "null" : jsonString(d.runpath).c_str());
  for (std::size_t k = 0; k < d.manifests.size(); ++k) {
    const Manifest &m = d.manifests[k];
    std::printf("%s\n    {\n      \"kind\": %s,\n      \"library\": %s,\n      \"soname\": %s,\n"
                "      \"load_name\": %s,\n",
                k == 0 ? "" : ",", jsonString(m.kind).c_str(), jsonString(m.library).c_str(), jsonString(m.soname).c_str(),
                jsonString(m.loadName).c_str());
    printServed("functions", m.functions, false);
    printServed("data", m.data, true);
    std::printf("      \"left_out\": [");
    for (std::size_t i = 0; i < m.leftOut.size(); ++i) {
      std::printf("%s\n        {\"name\": %s, \"reason\": %s}", i == 0 ? "" : ",",
                  jsonString(m.leftOut[i].name).c_str(), jsonString(m.leftOut[i].reason).c_str());
    }
    std::printf("%s]\n    }", m.leftOut.empty() ? "" : "\n      ");
  }
  std::printf("\n  ]\n}\n");
}

} // namespace

int describe(const std::string &path, bool asJson, std::string &why) {
  // Without blocking, so that a FIFO is refused rather than waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return 1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    why = S_ISDIR(status.st_mode) ? "is a directory" : "is not a regular file";
    close(fd);
    return 1;
  }
  char magic[SELFMAG] = {};
  // pread() leaves the file offset at the start for the reader that follows. A file shorter than
  // the magic gives a short count and so is not taken for ELF.
  const bool isElf = pread(fd, magic, SELFMAG, 0) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
  Description description;
  char archive[SARMAG] = {};
  // Tested before the fallback to readSource(), which would otherwise report an archive as neither
  // ELF nor a stub file.
  if (!isElf && pread(fd, archive, SARMAG, 0) == SARMAG && std::memcmp(archive, ARMAG, SARMAG) == 0) {
    why = "is a static archive: describe the object in it, or what it was linked into";
    close(fd);
    return 1;
  }
  const bool read = isElf ? readElf(fd, description, why) : readSource(path, description, why);
  // readElf() has ended its ELF handle on every path by now, so nothing still reads through the
  // descriptor.
  close(fd);
  if (!read) {
    return 1;
  }
  if (asJson) {
    printJson(path, description);
  } else {
    printText(path, description);
  }
  return 0;
}

} // namespace vek_talvo
