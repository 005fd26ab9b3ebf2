// In the base namespace the real library binds its references to its own
// exported objects to the copy that the program uses (see shim_scope.cpp).
// In an isolated namespace it cannot: the shim is not in its scope, and it
// binds them to its own copy, so a value the program writes is not what the
// library reads, nor the reverse. So, once the library is open there, its
// relocated references to the objects that this shim serves (its GOT slots,
// and the pointers in its data) are written again to hold the address of the
// copy that the program uses: the program's copy relocation, or the shim's
// own definition. A reference that the library bound to something else, and
// one it binds to itself without a relocation (protected data, -Bsymbolic, a
// hidden alias), is left as it is, as linked directly.
//
// The library's constructors have run by then, against its own copy: what
// they wrote there is not seen by either side afterwards. An object they
// built from nothing (a C++ object initialised at run time) is left the
// library's own: the program's copy of it was never built.
#include "isolated_data.h"

#include "error_line.h"
#include "module_lookup.h"
#include "shim_scope.h"
#include "../loader/program_definitions.h"
#include "../loader/slot_relocations.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vek_talvo {
namespace {

// What the library's dynamic section says, with the addresses that the
// platform loader left relative made absolute.
struct Dynamic {
  const ElfW(Sym) *symbols = nullptr;
  const char *strings = nullptr;
  const ElfW(Rela) *relocations = nullptr;
  std::size_t count = 0;
  // The relative relocations that come first (DT_RELACOUNT), which the
  // platform loader applies as such without reading their symbols: none of
  // them refers to an object by name.
  std::size_t relative = 0;
  const ElfW(Half) *versions = nullptr;
  const ElfW(Verdef) *definitions = nullptr;
};

Dynamic dynamicOf(const link_map *library) noexcept {
  Dynamic found;
  const ElfW(Addr) base = library->l_addr;
  const auto at = [base](ElfW(Addr) address) { return dynamicAddress(base, address); };
  ElfW(Xword) size = 0;
  ElfW(Xword) entrySize = sizeof(ElfW(Rela));
  for (const ElfW(Dyn) *entry = library->l_ld; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
    case DT_SYMTAB: found.symbols = reinterpret_cast<const ElfW(Sym) *>(at(entry->d_un.d_ptr)); break;
    case DT_STRTAB: found.strings = reinterpret_cast<const char *>(at(entry->d_un.d_ptr)); break;
    case DT_RELA: found.relocations = reinterpret_cast<const ElfW(Rela) *>(at(entry->d_un.d_ptr)); break;
    case DT_RELASZ: size = entry->d_un.d_val; break;
    case DT_RELAENT: entrySize = entry->d_un.d_val; break;
    case DT_RELACOUNT: found.relative = entry->d_un.d_val; break;
    case DT_VERSYM: found.versions = reinterpret_cast<const ElfW(Half) *>(at(entry->d_un.d_ptr)); break;
    case DT_VERDEF:
      found.definitions = reinterpret_cast<const ElfW(Verdef) *>(at(entry->d_un.d_ptr));
      break;
    default: break;
    }
  }
  if (found.symbols == nullptr || found.strings == nullptr || entrySize != sizeof(ElfW(Rela))) {
    found.relocations = nullptr;
  }
  found.count = found.relocations != nullptr ? size / sizeof(ElfW(Rela)) : 0;
  found.relative = std::min(found.relative, found.count);
  return found;
}

// The name of the version the library defines its symbol under, or null
// for none.
const char *versionOf(const Dynamic &library, std::size_t symbol) noexcept {
  if (library.versions == nullptr || library.definitions == nullptr) {
    return nullptr;
  }
  const ElfW(Half) index = library.versions[symbol] & 0x7fff;
  if (index <= 1) {
    return nullptr; // local, or the base version: no name
  }
  for (const ElfW(Verdef) *definition = library.definitions;;
       definition = reinterpret_cast<const ElfW(Verdef) *>(
           reinterpret_cast<const char *>(definition) + definition->vd_next)) {
    if (definition->vd_ndx == index && (definition->vd_flags & VER_FLG_BASE) == 0) {
      const auto *name = reinterpret_cast<const ElfW(Verdaux) *>(
          reinterpret_cast<const char *>(definition) + definition->vd_aux);
      return library.strings + name->vda_name;
    }
    if (definition->vd_next == 0) {
      return nullptr;
    }
  }
}

// The shim's own definition of the object, when it serves it.
void *shimCopy(void *shimHandle, link_map *shim, const char *name, const char *version) noexcept {
  void *served = version != nullptr ? dlvsym(shimHandle, name, version) : dlsym(shimHandle, name);
  return served != nullptr && moduleOf(served) == shim ? served : nullptr;
}

// Whether the library's constructors built the object in its own copy from
// nothing: the shim's definition holds the file's zeros, the library's copy
// does not (a C++ object initialised at run time, such as a std::string).
// The program's copy was never built, so the library goes on reading its
// own, as it would without the shim's objects, rather than a string whose
// characters are at a null pointer.
bool builtByConstructor(const void *own, const void *served, std::size_t size) noexcept {
  const auto *ownBytes = static_cast<const unsigned char *>(own);
  const auto *servedBytes = static_cast<const unsigned char *>(served);
  for (std::size_t i = 0; i < size; ++i) {
    if (servedBytes[i] != 0) {
      return false;
    }
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (ownBytes[i] != 0) {
      return true;
    }
  }
  return false;
}

// The copy of the object that the program uses, when this shim serves it:
// the first definition in the global scope (the program's copy relocation,
// or the shim itself once it is global), else the shim's own.
void *programCopy(void *served, const char *name, const char *version) noexcept {
  void *global = version != nullptr ? dlvsym(RTLD_DEFAULT, name, version)
                                    : dlsym(RTLD_DEFAULT, name);
  return global != nullptr ? global : served;
}

// The read-only-after-relocation pages of the library, whole pages as the
// platform loader protects them; empty when it has none.
struct Pages {
  ElfW(Addr) start = 0;
  ElfW(Addr) end = 0;
};

Pages readOnlyAfterRelocation(const link_map *library) noexcept {
  dl_find_object found{};
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (_dl_find_object(const_cast<ElfW(Dyn) *>(library->l_ld), &found) != 0 ||
      found.dlfo_map_start == nullptr || pageSize <= 0) {
    return {};
  }
  // The first segment maps the start of the file, its ELF header included.
  ElfW(Ehdr) header;
  std::memcpy(&header, found.dlfo_map_start, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfW(Phdr))) {
    return {};
  }
  const auto *segments = reinterpret_cast<const ElfW(Phdr) *>(
      static_cast<const char *>(found.dlfo_map_start) + header.e_phoff);
  for (ElfW(Half) i = 0; i < header.e_phnum; ++i) {
    if (segments[i].p_type == PT_GNU_RELRO) {
      const auto mask = ~static_cast<ElfW(Addr)>(pageSize - 1);
      const ElfW(Addr) start = library->l_addr + segments[i].p_vaddr;
      return {start & mask, (start + segments[i].p_memsz) & mask};
    }
  }
  return {};
}

// One relocated reference of the library to a definition of its own, an
// object or a function, exported with default visibility, that still holds
// that definition.
struct Reference {
  ElfW(Addr) *slot;
  std::size_t index; // the symbol's
  ElfW(Addr) addend;
};

bool referenceAt(const Dynamic &dynamic, const link_map *library, std::size_t i,
                 Reference &reference) noexcept {
  const ElfW(Rela) &r = dynamic.relocations[i];
  const unsigned type = ELF64_R_TYPE(r.r_info);
  if (type != kDataAddressSlot && type != kAbsoluteSlot) {
    return false;
  }
  const std::size_t index = ELF64_R_SYM(r.r_info);
  const ElfW(Sym) &symbol = dynamic.symbols[index];
  const unsigned kind = ELF64_ST_TYPE(symbol.st_info);
  if (symbol.st_shndx == SHN_UNDEF || (kind != STT_OBJECT && kind != STT_FUNC) ||
      ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) {
    return false;
  }
  const ElfW(Addr) addend = type == kAbsoluteSlot ? static_cast<ElfW(Addr)>(r.r_addend) : 0;
  auto *slot = reinterpret_cast<ElfW(Addr) *>(library->l_addr + r.r_offset);
  if (*slot != library->l_addr + symbol.st_value + addend) {
    return false; // bound to another definition than its own
  }
  reference = {slot, index, addend};
  return true;
}

// All such references of the library, found in one walk of its relocations
// that skips the leading relative ones, and ordered by symbol: each symbol
// is then looked up once, however many slots refer to it.
class References {
public:
  References(const Dynamic &dynamic, const link_map *library) noexcept {
    for (std::size_t i = dynamic.relative; i < dynamic.count; ++i) {
      Reference reference;
      if (!referenceAt(dynamic, library, i, reference)) {
        continue;
      }
      if (count == capacity) {
        const std::size_t more = capacity != 0 ? capacity * 2 : 64;
        auto *grown = static_cast<Reference *>(std::realloc(all, more * sizeof(Reference)));
        if (grown == nullptr) {
          count = 0; // none rather than some: a half-bound library reads both copies
          failed = true;
          return;
        }
        all = grown;
        capacity = more;
      }
      all[count++] = reference;
    }
    std::sort(all, all + count, [](const Reference &a, const Reference &b) { return a.index < b.index; });
  }
  References(const References &) = delete;
  References &operator=(const References &) = delete;
  ~References() { std::free(all); }

  bool complete() const noexcept { return !failed; }
  const Reference *begin() const noexcept { return all; }
  const Reference *end() const noexcept { return all + count; }

  // The references that follow `from` to the same symbol, up to the next.
  const Reference *runAfter(const Reference *from) const noexcept {
    const Reference *next = from;
    while (next != end() && next->index == from->index) {
      ++next;
    }
    return next;
  }

private:
  Reference *all = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;
  bool failed = false;
};

// The shim's own definitions of the objects that the library refers to,
// in the order of the references' runs, and whether any other object of the
// program's namespace defines each name: one walk of their hash tables in
// place of two look-ups each. An entry the walk cannot tell (or all, when
// there is no memory for the list) is left to the look-ups.
class Definitions {
public:
  Definitions(const References &references, const Dynamic &dynamic, link_map *shim) noexcept {
    std::size_t objects = 0;
    for (const Reference *run = references.begin(); run != references.end(); run = references.runAfter(run)) {
      objects += ELF64_ST_TYPE(dynamic.symbols[run->index].st_info) == STT_OBJECT ? 1 : 0;
    }
    if (objects == 0 || (all = static_cast<vek_talvo_definition *>(
                             std::malloc(objects * sizeof(vek_talvo_definition)))) == nullptr) {
      return;
    }
    count = objects;
    std::size_t at = 0;
    for (const Reference *run = references.begin(); run != references.end(); run = references.runAfter(run)) {
      if (ELF64_ST_TYPE(dynamic.symbols[run->index].st_info) == STT_OBJECT) {
        all[at++] = {dynamic.strings + dynamic.symbols[run->index].st_name, versionOf(dynamic, run->index),
                     nullptr, 1};
      }
    }
    vek_talvo_home_definitions(shim->l_ld, all, static_cast<int>(count));
  }
  Definitions(const Definitions &) = delete;
  Definitions &operator=(const Definitions &) = delete;
  ~Definitions() { std::free(all); }

  const vek_talvo_definition &of(std::size_t object) const noexcept {
    return object < count ? all[object] : unknown;
  }

private:
  static constexpr vek_talvo_definition unknown{nullptr, nullptr, nullptr, 1};
  vek_talvo_definition *all = nullptr;
  std::size_t count = 0;
};

// The library's slots, noted as they are found and written all at once with
// its read-only-after-relocation pages opened for the moment it takes. The
// writing is done while the dynamic linker lists the objects: the loader's
// passes over the namespace open and close the same pages inside such a
// listing too, and the dynamic linker lets one list at a time, so neither
// can close the pages while the other writes. The look-ups that find the
// values are made before, outside the listing: they take the dynamic
// linker's other lock, which an open holds while it waits for the listing.
class Slots {
public:
  explicit Slots(Pages pages) noexcept : pages(pages) {}
  Slots(const Slots &) = delete;
  Slots &operator=(const Slots &) = delete;
  ~Slots() { std::free(noted); }

  // Notes a slot for close(), which writes every slot noted or none: a
  // library half pointed would read some objects, or the functions they
  // hold, through the program's copies and the rest through its own. False
  // when the slot cannot be noted, and then none is written.
  bool write(ElfW(Addr) *slot, ElfW(Addr) value) noexcept {
    if (failed) {
      return false;
    }
    if (count == capacity) {
      const std::size_t more = capacity != 0 ? capacity * 2 : 32;
      void *grown = std::realloc(noted, more * sizeof *noted);
      if (grown == nullptr) {
        failed = true;
        return false;
      }
      noted = static_cast<Noted *>(grown);
      capacity = more;
    }
    noted[count++] = {slot, value};
    return true;
  }

  // Null when every slot noted is written, or else why none is.
  const char *close() noexcept {
    if (failed) {
      return "out of memory";
    }
    if (count != 0) {
      (void)dl_iterate_phdr(&writeAll, this);
    }
    return unwritten;
  }

private:
  struct Noted {
    ElfW(Addr) *slot;
    ElfW(Addr) value;
  };

  static int writeAll(dl_phdr_info *, std::size_t, void *data) noexcept {
    auto &self = *static_cast<Slots *>(data);
    const Pages &pages = self.pages;
    bool guarded = false;
    for (std::size_t i = 0; i < self.count && !guarded; ++i) {
      const auto where = reinterpret_cast<ElfW(Addr)>(self.noted[i].slot);
      guarded = where >= pages.start && where < pages.end;
    }
    const bool open = guarded && mprotect(reinterpret_cast<void *>(pages.start), pages.end - pages.start,
                                          PROT_READ | PROT_WRITE) == 0;
    // Pages that cannot be opened leave the library as it was opened, whole.
    if (open != guarded) {
      self.unwritten = "its read-only data could not be made writable";
    }
    for (std::size_t i = 0; i < self.count && open == guarded; ++i) {
      __atomic_store_n(self.noted[i].slot, self.noted[i].value, __ATOMIC_RELAXED);
    }
    if (open) {
      (void)mprotect(reinterpret_cast<void *>(pages.start), pages.end - pages.start, PROT_READ);
    }
    self.count = 0;
    return 1; // one listing is enough: the work is not per object
  }

  Pages pages;
  Noted *noted = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;
  bool failed = false;
  const char *unwritten = nullptr;
};

void warnOwnCopies(const char *name, const char *reason) noexcept {
  writeLine("warning: %s keeps its own copies of the objects its shim serves: %s\n", name, reason);
}

// The library's own copies of the objects whose references now lead to the
// program's copies, by address; growing as they are found.
class Ranges {
public:
  Ranges() noexcept = default;
  Ranges(const Ranges &) = delete;
  Ranges &operator=(const Ranges &) = delete;
  ~Ranges() { std::free(ranges); }
  void add(ElfW(Addr) start, ElfW(Xword) size) noexcept {
    if (size == 0 || failed) {
      return;
    }
    if (count == capacity) {
      const std::size_t more = capacity != 0 ? capacity * 2 : 64;
      auto *grown = static_cast<Range *>(std::realloc(ranges, more * sizeof(Range)));
      if (grown == nullptr) {
        failed = true;
        return;
      }
      ranges = grown;
      capacity = more;
    }
    ranges[count++] = {start, start + size};
    longest = size > longest ? size : longest;
    sorted = false;
  }
  bool empty() const noexcept { return count == 0 || failed; }
  bool holds(ElfW(Addr) address) noexcept {
    if (empty()) {
      return false;
    }
    if (!sorted) {
      std::sort(ranges, ranges + count, [](const Range &a, const Range &b) { return a.start < b.start; });
      sorted = true;
    }
    // The last that starts at or before the address, and those before it
    // that might still reach it.
    const Range *after = std::upper_bound(ranges, ranges + count, address,
                                          [](ElfW(Addr) a, const Range &r) { return a < r.start; });
    for (const Range *r = after; r != ranges && r[-1].start + longest > address;) {
      --r;
      if (address < r->end) {
        return true;
      }
    }
    return false;
  }

private:
  struct Range {
    ElfW(Addr) start;
    ElfW(Addr) end;
  };
  Range *ranges = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;
  ElfW(Xword) longest = 0;
  bool sorted = true;
  bool failed = false;
};

// The library's references by address to its own exported functions whose
// addresses the objects in `pointed` hold. The program's copy of such an
// object holds the program's address of the function (the shim's stub),
// and the library compares what it reads there with its own reference
// (libxml2 tells xmlGenericErrorDefaultFunc in xmlGenericError by its
// address): so those references are pointed at the stub too, as they are
// in the base namespace. The others are left alone: each is a
// look-up, and the library's calls through them would pass through the
// stub.
void pointFunctionsHeldBy(Ranges &pointed, const References &references, const Dynamic &dynamic,
                          void *shimHandle, link_map *shim, Slots &slots) noexcept {
  if (pointed.empty()) {
    return;
  }
  for (const Reference *run = references.begin(); run != references.end();) {
    const Reference *next = references.runAfter(run);
    const ElfW(Sym) &symbol = dynamic.symbols[run->index];
    bool held = false;
    for (const Reference *r = run; r != next && ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && !held; ++r) {
      held = pointed.holds(reinterpret_cast<ElfW(Addr)>(r->slot));
    }
    // The stub itself: the address the shim's copies hold.
    void *stub = held ? shimCopy(shimHandle, shim, dynamic.strings + symbol.st_name,
                                 versionOf(dynamic, run->index))
                      : nullptr;
    for (const Reference *r = run; stub != nullptr && r != next; ++r) {
      (void)slots.write(r->slot, reinterpret_cast<ElfW(Addr)>(stub) + r->addend);
    }
    run = next;
  }
}

} // namespace

void bindServedData(void *library) noexcept {
  link_map *shim = ownModule();
  link_map *opened = nullptr;
  if (shim == nullptr || !vek_talvo_stubs_serves_data() ||
      dlinfo(library, RTLD_DI_LINKMAP, &opened) != 0 || opened == nullptr) {
    (void)dlerror();
    return;
  }
  // A handle of this very module (its name might find another copy of the
  // shim from another namespace).
  void *shimHandle = shim->l_name[0] != '\0' ? dlopen(shim->l_name, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
  link_map *found = nullptr;
  if (shimHandle == nullptr || dlinfo(shimHandle, RTLD_DI_LINKMAP, &found) != 0 || found != shim) {
    if (shimHandle != nullptr) {
      (void)dlclose(shimHandle);
    }
    (void)dlerror();
    return;
  }
  const Dynamic dynamic = dynamicOf(opened);
  Slots slots(readOnlyAfterRelocation(opened));
  // No lock of our own around the look-ups below: they take the dynamic
  // linker's lock, which an open holds while its constructors run, and a
  // constructor's first call of another shim comes here. Two threads that
  // bind the same library write the same values; the writes themselves
  // are made one listing at a time (Slots).
  const References references(dynamic, opened);
  const Definitions definitions(references, dynamic, shim);
  Ranges pointed;
  std::size_t object = 0;
  for (const Reference *run = references.begin(); run != references.end();) {
    const Reference *next = references.runAfter(run);
    const ElfW(Sym) &symbol = dynamic.symbols[run->index];
    if (ELF64_ST_TYPE(symbol.st_info) == STT_OBJECT) {
      const vek_talvo_definition &known = definitions.of(object++);
      const char *name = dynamic.strings + symbol.st_name;
      const char *version = known.name != nullptr ? known.version : versionOf(dynamic, run->index);
      void *served = known.own != nullptr ? known.own : shimCopy(shimHandle, shim, name, version);
      if (served != nullptr &&
          !builtByConstructor(reinterpret_cast<const void *>(opened->l_addr + symbol.st_value), served,
                              symbol.st_size)) {
        // Where no other object defines the name, the global scope's
        // look-up gives the shim's own or nothing: the shim's, either way.
        const auto ours = reinterpret_cast<ElfW(Addr)>(known.elsewhere == 0 ? served
                                                                              : programCopy(served, name, version));
        bool written = false;
        for (const Reference *r = run; r != next; ++r) {
          written = slots.write(r->slot, ours + r->addend) || written;
        }
        if (written) {
          pointed.add(opened->l_addr + symbol.st_value, symbol.st_size);
        }
      }
    }
    run = next;
  }
  pointFunctionsHeldBy(pointed, references, dynamic, shimHandle, shim, slots);
  if (const char *reason = references.complete() ? slots.close() : "out of memory") {
    warnOwnCopies(opened->l_name, reason);
  }
  (void)dlclose(shimHandle);
  // The look-ups of objects the shim does not serve leave their reasons.
  (void)dlerror();
}

} // namespace vek_talvo
