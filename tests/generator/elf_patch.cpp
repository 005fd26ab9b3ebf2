// vt_elf_patch: makes a damaged or hostile copy of a shared object for the
// generator's cases, in place, with libelf to find what to change.
//   vt_elf_patch FILE rename OLD NEW   a dynamic string, NEW no longer than OLD
//   vt_elf_patch FILE verdef-loop      version definitions that lead back to
//                                      the first, and count 2^32-1 entries
//   vt_elf_patch FILE verdaux-loop     a definition whose names lead back to
//                                      its first, and count 65535
//   vt_elf_patch FILE unversion NAME   the last symbol NAME made unversioned
//   vt_elf_patch FILE parent NODE NAME the first parent of version NODE
//                                      renamed to the dynamic string NAME
//   vt_elf_patch FILE dynamic-twice NAME  a copy of the dynamic section at
//                                      the end, with the SONAME NAME (a
//                                      dynamic string), as a second
//                                      SHT_DYNAMIC section after the first
//   vt_elf_patch FILE dynamic-moved NAME  the same copy, the one dynamic
//                                      section's header moved onto it
//   vt_elf_patch FILE dynamic-strings  the dynamic section linked to the
//                                      section names' string table
// (The program headers stay as they were: the dynamic linker still reads
// the original.)
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Returns the exit status of a failure, so that a caller can report and give up in one statement;
// main passes that 1 on.
int fail(const std::string &why) {
  std::fprintf(stderr, "vt_elf_patch: %s\n", why.c_str());
  return 1;
}

// Overwrites exactly sizeof(T) bytes in host byte order, so callers must pass the field's exact
// ELF type. A short write counts as failure.
template <class T> bool put(int fd, GElf_Off at, T value) {
  return pwrite(fd, &value, sizeof value, static_cast<off_t>(at)) == static_cast<ssize_t>(sizeof value);
}

// The header is the caller's, and each section tried overwrites it: after a null return it holds
// some other section's data or none, so test the pointer first.
Elf_Scn *sectionOf(Elf *elf, GElf_Word type, GElf_Shdr &header) {
  for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    if (gelf_getshdr(scn, &header) != nullptr && header.sh_type == type) {
      return scn;
    }
  }
  return nullptr;
}

// Works on the string table that the dynamic symbols link to. Everything that refers to the string
// by offset, symbol or version, sees the new name.
int rename(int fd, Elf *elf, const std::string &from, const std::string &to) {
  GElf_Shdr dynsym{};
  GElf_Shdr strings{};
  if (sectionOf(elf, SHT_DYNSYM, dynsym) == nullptr ||
      gelf_getshdr(elf_getscn(elf, dynsym.sh_link), &strings) == nullptr) {
    return fail("no dynamic string table");
  }
  if (to.size() > from.size()) {
    return fail("the new name is longer than the old");
  }
  Elf_Data *data = elf_getdata(elf_getscn(elf, dynsym.sh_link), nullptr);
  const char *text = static_cast<const char *>(data->d_buf);
  // Steps from one whole string to the next, so a name stored as the tail of a longer one is not
  // found. In "\0abc\0de\0" it tries offsets 0, 1 and 5.
  for (std::size_t at = 0; at + from.size() < data->d_size; at += std::strlen(text + at) + 1) {
    if (from == text + at) {
      std::string padded = to;
      // Zeros clear the rest of the old name, so no other string moves: "H_1" over "H_RENAME"
      // writes three letters and five zeros.
      padded.resize(from.size(), '\0');
      return pwrite(fd, padded.data(), padded.size(), static_cast<off_t>(strings.sh_offset + at)) ==
                     static_cast<ssize_t>(padded.size())
                 ? 0
                 : fail("cannot write");
    }
  }
  return fail("no dynamic string " + from);
}

// With auxiliaries, changes the first definition that has two or more names; without, the second
// definition, whatever names it has.
int verdefLoop(int fd, Elf *elf, bool auxiliaries) {
  GElf_Shdr header{};
  Elf_Scn *scn = sectionOf(elf, SHT_GNU_verdef, header);
  if (scn == nullptr) {
    return fail("no version definitions");
  }
  Elf_Data *data = elf_getdata(scn, nullptr);
  GElf_Ehdr ehdr{};
  gelf_getehdr(elf, &ehdr);
  // The definition count, sh_info, lies in the section header table, not in the section itself, so
  // its place in the file is worked out from the section's index.
  const GElf_Off sectionHeader = ehdr.e_shoff + elf_ndxscn(scn) * ehdr.e_shentsize;
  std::size_t offset = 0;
  for (unsigned n = 0; n < header.sh_info; ++n) {
    GElf_Verdef definition{};
    gelf_getverdef(data, static_cast<int>(offset), &definition);
    if (auxiliaries && definition.vd_cnt >= 2) {
      GElf_Verdaux second{};
      // Takes the second name entry to follow the first directly, 8 bytes on; the link written
      // below is therefore -8, stored as 0xfffffff8.
      const std::size_t secondAt = offset + definition.vd_aux + sizeof(Elf64_Verdaux);
      gelf_getverdaux(data, static_cast<int>(secondAt), &second);
      // The last name leads back to the first, in unsigned arithmetic.
      return put(fd, header.sh_offset + offset + offsetof(Elf64_Verdef, vd_cnt), Elf64_Half{0xffff}) &&
                     put(fd, header.sh_offset + secondAt + offsetof(Elf64_Verdaux, vda_next),
                         static_cast<Elf64_Word>(0u - sizeof(Elf64_Verdaux)))
                 ? 0
                 : fail("cannot write");
    }
    // At the second definition, offset is also the distance back to the first: 28 gives a link of
    // 0xffffffe4. The first would not do, since its link would be 0, which ends the chain.
    if (!auxiliaries && n == 1) {
      return put(fd, sectionHeader + offsetof(Elf64_Shdr, sh_info), Elf64_Word{0xffffffff}) &&
                     put(fd, header.sh_offset + offset + offsetof(Elf64_Verdef, vd_next),
                         static_cast<Elf64_Word>(0u - offset))
                 ? 0
                 : fail("cannot write");
    }
    offset += definition.vd_next;
  }
  return fail("too few version definitions");
}

// Where the dynamic string `name` starts in its table, or nothing.
std::optional<std::size_t> stringOffset(Elf *elf, const GElf_Shdr &dynsym, const std::string &name) {
  Elf_Data *data = elf_getdata(elf_getscn(elf, dynsym.sh_link), nullptr);
  const char *text = static_cast<const char *>(data->d_buf);
  for (std::size_t at = 0; at < data->d_size; at += std::strlen(text + at) + 1) {
    if (name == text + at) {
      return at;
    }
  }
  return std::nullopt;
}

// The version table runs parallel to the symbol table: entry i holds the version of symbol i.
int unversion(int fd, Elf *elf, const std::string &name) {
  GElf_Shdr dynsym{};
  GElf_Shdr versym{};
  Elf_Scn *symbols = sectionOf(elf, SHT_DYNSYM, dynsym);
  Elf_Scn *versions = sectionOf(elf, SHT_GNU_versym, versym);
  if (symbols == nullptr || versions == nullptr) {
    return fail("no versioned dynamic symbols");
  }
  Elf_Data *data = elf_getdata(symbols, nullptr);
  // A name with several versions has several symbols; the highest index wins, and -1 means none
  // matched.
  int last = -1;
  for (int i = 0; i < static_cast<int>(dynsym.sh_size / dynsym.sh_entsize); ++i) {
    GElf_Sym symbol{};
    const char *text = gelf_getsym(data, i, &symbol) != nullptr ? elf_strptr(elf, dynsym.sh_link, symbol.st_name) : nullptr;
    if (text != nullptr && name == text) {
      last = i;
    }
  }
  if (last < 0) {
    return fail("no symbol " + name);
  }
  // Index 1 is the global, unversioned one. The whole 16-bit entry is replaced, so a hidden bit
  // goes too. Symbol 9 has its entry 18 bytes in.
  return put(fd, versym.sh_offset + static_cast<GElf_Off>(last) * sizeof(Elf64_Versym), Elf64_Versym{1})
             ? 0
             : fail("cannot write");
}

// Both names must already be in the dynamic string table, as only an offset is changed; the new
// parent need not be a version.
int parent(int fd, Elf *elf, const std::string &node, const std::string &name) {
  GElf_Shdr dynsym{};
  GElf_Shdr header{};
  Elf_Scn *scn = sectionOf(elf, SHT_GNU_verdef, header);
  const auto nodeAt = sectionOf(elf, SHT_DYNSYM, dynsym) != nullptr ? stringOffset(elf, dynsym, node) : std::nullopt;
  // Looked up only once the node is found, so testing nameAt below also covers the use of *nodeAt.
  const auto nameAt = nodeAt ? stringOffset(elf, dynsym, name) : std::nullopt;
  if (scn == nullptr || !nameAt) {
    return fail("no such version or string");
  }
  Elf_Data *data = elf_getdata(scn, nullptr);
  std::size_t offset = 0;
  for (unsigned n = 0; n < header.sh_info; ++n) {
    GElf_Verdef definition{};
    GElf_Verdaux first{};
    gelf_getverdef(data, static_cast<int>(offset), &definition);
    gelf_getverdaux(data, static_cast<int>(offset + definition.vd_aux), &first);
    // A definition's first name is its own and the later ones are its parents, hence at least two.
    // Names are compared by string offset, not by text.
    if (first.vda_name == *nodeAt && definition.vd_cnt >= 2) {
      const std::size_t secondAt = offset + definition.vd_aux + first.vda_next;
      return put(fd, header.sh_offset + secondAt + offsetof(Elf64_Verdaux, vda_name),
                 static_cast<Elf64_Word>(*nameAt))
                 ? 0
                 : fail("cannot write");
    }
    offset += definition.vd_next;
  }
  return fail("no version " + node + " with a parent");
}

off_t aligned(off_t at) { return (at + 7) & ~off_t{7}; }

int dynamicCopy(int fd, Elf *elf, const std::string &name, bool twice) {
  GElf_Shdr dynsym{};
  GElf_Shdr header{};
  Elf_Scn *scn = sectionOf(elf, SHT_DYNAMIC, header);
  const auto nameAt = sectionOf(elf, SHT_DYNSYM, dynsym) != nullptr ? stringOffset(elf, dynsym, name) : std::nullopt;
  Elf_Data *data = scn != nullptr ? elf_getdata(scn, nullptr) : nullptr;
  GElf_Ehdr ehdr{};
  if (data == nullptr || !nameAt || gelf_getehdr(elf, &ehdr) == nullptr) {
    return fail("no dynamic section or no dynamic string " + name);
  }
  std::string copy(static_cast<const char *>(data->d_buf), data->d_size);
  bool renamed = false;
  for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= copy.size(); at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn entry{};
    std::memcpy(&entry, copy.data() + at, sizeof entry);
    if (entry.d_tag == DT_SONAME) {
      entry.d_un.d_val = *nameAt;
      std::memcpy(copy.data() + at, &entry, sizeof entry);
      renamed = true;
    }
  }
  const off_t copyAt = aligned(lseek(fd, 0, SEEK_END));
  if (!renamed || pwrite(fd, copy.data(), copy.size(), copyAt) != static_cast<ssize_t>(copy.size())) {
    return fail("no SONAME, or cannot write");
  }
  const GElf_Off headerAt = ehdr.e_shoff + elf_ndxscn(scn) * ehdr.e_shentsize;
  if (!twice) {
    return put(fd, headerAt + offsetof(Elf64_Shdr, sh_offset), static_cast<Elf64_Off>(copyAt)) ? 0
                                                                                            : fail("cannot write");
  }
  // The section headers again after the copy, with one more: the copy's.
  std::string table(static_cast<std::size_t>(ehdr.e_shnum) * ehdr.e_shentsize, '\0');
  Elf64_Shdr second{};
  if (pread(fd, table.data(), table.size(), static_cast<off_t>(ehdr.e_shoff)) != static_cast<ssize_t>(table.size()) ||
      pread(fd, &second, sizeof second, static_cast<off_t>(headerAt)) != static_cast<ssize_t>(sizeof second)) {
    return fail("cannot read the section headers");
  }
  second.sh_offset = static_cast<Elf64_Off>(copyAt);
  table.append(reinterpret_cast<const char *>(&second), sizeof second);
  const off_t tableAt = aligned(copyAt + static_cast<off_t>(copy.size()));
  return pwrite(fd, table.data(), table.size(), tableAt) == static_cast<ssize_t>(table.size()) &&
                 put(fd, offsetof(Elf64_Ehdr, e_shoff), static_cast<Elf64_Off>(tableAt)) &&
                 put(fd, offsetof(Elf64_Ehdr, e_shnum), static_cast<Elf64_Half>(ehdr.e_shnum + 1))
             ? 0
             : fail("cannot write");
}

int dynamicStrings(int fd, Elf *elf) {
  GElf_Shdr header{};
  GElf_Ehdr ehdr{};
  Elf_Scn *scn = sectionOf(elf, SHT_DYNAMIC, header);
  std::size_t names = 0;
  if (scn == nullptr || gelf_getehdr(elf, &ehdr) == nullptr || elf_getshdrstrndx(elf, &names) != 0) {
    return fail("no dynamic section");
  }
  return put(fd, ehdr.e_shoff + elf_ndxscn(scn) * ehdr.e_shentsize + offsetof(Elf64_Shdr, sh_link),
             static_cast<Elf64_Word>(names))
             ? 0
             : fail("cannot write");
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3 || elf_version(EV_CURRENT) == EV_NONE) {
    return fail("usage: vt_elf_patch FILE rename OLD NEW | verdef-loop | verdaux-loop | unversion NAME | "
                "parent NODE NAME | dynamic-twice NAME | dynamic-moved NAME | dynamic-strings");
  }
  const int fd = open(argv[1], O_RDWR);
  Elf *elf = fd >= 0 ? elf_begin(fd, ELF_C_READ, nullptr) : nullptr;
  if (elf == nullptr) {
    return fail(std::string("cannot read ") + argv[1]);
  }
  const std::string what = argv[2];
  int status = 2;
  if (what == "rename" && argc == 5) {
    status = rename(fd, elf, argv[3], argv[4]);
  } else if (what == "unversion" && argc == 4) {
    status = unversion(fd, elf, argv[3]);
  } else if (what == "parent" && argc == 5) {
    status = parent(fd, elf, argv[3], argv[4]);
  } else if ((what == "dynamic-twice" || what == "dynamic-moved") && argc == 4) {
    status = dynamicCopy(fd, elf, argv[3], what == "dynamic-twice");
  } else if (what == "dynamic-strings") {
    status = dynamicStrings(fd, elf);
  } else if (what == "verdef-loop" || what == "verdaux-loop") {
    status = verdefLoop(fd, elf, what == "verdaux-loop");
  } else {
    status = fail("unknown change " + what);
  }
  elf_end(elf);
  close(fd);
  return status;
}
