// A library in the namespace may have its own references to its exported
// data objects pointed elsewhere once open: the stubs point those a shim
// serves at the program's copies, and the set-up points the C library's
// environ at the program's. An object that binds to the library's copy
// afterwards, or that came in with it (a plugin the library opens, whose
// extern object the dynamic loader finds in the library), would read and
// write a copy that the library no longer uses. So, after each open into
// the namespace, each object's slots that hold such an own copy are pointed
// where the library's own slots lead: one object, one copy, as linked
// directly.
//
// The redirected copies are found from the slots themselves: a GOT slot of
// a library for its own exported object that holds another address. The
// set-up's own (environ) is known before the walk, which points its slots
// as it goes; most namespaces have no other, and a second walk runs only
// when this one found one.
#include "data_agreement.h"

#include "mapped_object.h"
#include "mend_clock.h"
#include "namespace_seed.h"
#include "slot_relocations.h"

#include <elf.h>
#include <errno.h>
#include <link.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace vek_talvo {
namespace {

// An object's symbol relocations, as its dynamic section gives them.
struct Relocations {
  ElfW(Addr) base = 0;
  const ElfW(Sym) *symbols = nullptr;
  const ElfW(Rela) *first = nullptr;
  const ElfW(Rela) *end = nullptr;
  ElfW(Addr) relroStart = 0;
  ElfW(Addr) relroEnd = 0;
  // Where its GOT begins, where its slots are told by place (kGotSlotsByPlace).
  ElfW(Addr) got = 0;
  // Where its segments lie: a slot for one of its own objects that holds
  // an address in there holds its own copy.
  ElfW(Addr) start = ~ElfW(Addr){0};
  ElfW(Addr) stop = 0;
};

Relocations relocationsOf(const dl_phdr_info &info) noexcept {
  Relocations found;
  const Mapped object{info.dlpi_addr, info.dlpi_phdr, info.dlpi_phnum, info.dlpi_name};
  const ElfW(Phdr) *dynamicSegment = object.segment(PT_DYNAMIC);
  if (dynamicSegment == nullptr) {
    return found;
  }
  const ElfW(Addr) base = object.base;
  // The platform loader relocates the addresses of a writable dynamic
  // section in place; one below the object's base is still relative.
  const auto at = [base](ElfW(Addr) address) { return address < base ? base + address : address; };
  ElfW(Addr) table = 0;
  ElfW(Xword) size = 0;
  ElfW(Xword) entrySize = sizeof(ElfW(Rela));
  ElfW(Xword) relative = 0;
  bool textRelocations = false;
  for (const auto *entry = reinterpret_cast<const ElfW(Dyn) *>(base + dynamicSegment->p_vaddr);
       entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
    case DT_SYMTAB: found.symbols = reinterpret_cast<const ElfW(Sym) *>(at(entry->d_un.d_ptr)); break;
    case DT_RELA: table = at(entry->d_un.d_ptr); break;
    case DT_RELASZ: size = entry->d_un.d_val; break;
    case DT_RELAENT: entrySize = entry->d_un.d_val; break;
    case DT_RELACOUNT: relative = entry->d_un.d_val; break;
    case DT_PLTGOT: found.got = kGotSlotsByPlace ? at(entry->d_un.d_ptr) : 0; break;
    case DT_TEXTREL: textRelocations = true; break;
    case DT_FLAGS: textRelocations = textRelocations || (entry->d_un.d_val & DF_TEXTREL) != 0; break;
    default: break;
    }
  }
  // Slots in its text would be written through pages that are not open.
  if (textRelocations || found.symbols == nullptr || table == 0 || entrySize != sizeof(ElfW(Rela))) {
    return found;
  }
  const auto *relocations = reinterpret_cast<const ElfW(Rela) *>(table);
  const std::size_t count = size / sizeof(ElfW(Rela));
  // The relative relocations come first, counted; none names a symbol.
  found.first = relocations + (relative <= count ? relative : 0);
  found.end = relocations + count;
  found.base = base;
  for (ElfW(Half) i = 0; i < object.count; ++i) {
    if (object.headers[i].p_type == PT_LOAD) {
      found.start = std::min(found.start, base + object.headers[i].p_vaddr);
      found.stop = std::max(found.stop, base + object.headers[i].p_vaddr + object.headers[i].p_memsz);
    }
  }
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (const ElfW(Phdr) *relro = object.segment(PT_GNU_RELRO); relro != nullptr && pageSize > 0) {
    const auto mask = ~static_cast<ElfW(Addr)>(pageSize - 1);
    found.relroStart = (base + relro->p_vaddr) & mask;
    found.relroEnd = (base + relro->p_vaddr + relro->p_memsz) & mask;
  }
  return found;
}

// One library's own copy of an object, and the copy its own references
// now lead to.
struct Redirect {
  ElfW(Addr) own;
  ElfW(Addr) end;
  ElfW(Addr) to;
};

class Redirects {
public:
  Redirects() noexcept = default;
  Redirects(const Redirects &) = delete;
  Redirects &operator=(const Redirects &) = delete;
  ~Redirects() {
    if (all != fixed) {
      std::free(all);
    }
  }

  // Kept in order of their own copies' addresses as they come (a walk adds
  // one at a time and looks up between): false when it was known already or
  // cannot be kept.
  bool add(ElfW(Addr) own, ElfW(Xword) size, ElfW(Addr) to) noexcept {
    Redirect *at = std::lower_bound(all, all + count, own,
                                    [](const Redirect &r, ElfW(Addr) address) { return r.own < address; });
    if (at != all + count && at->own == own) {
      return false;
    }
    const std::size_t place = static_cast<std::size_t>(at - all);
    if (count == capacity) {
      const std::size_t more = capacity * 4;
      auto *grown = static_cast<Redirect *>(std::malloc(more * sizeof(Redirect)));
      if (grown == nullptr) {
        return false;
      }
      std::copy(all, all + count, grown);
      if (all != fixed) {
        std::free(all);
      }
      all = grown;
      capacity = more;
    }
    std::copy_backward(all + place, all + count, all + count + 1);
    all[place] = {own, static_cast<ElfW(Addr)>(own + size), to};
    ++count;
    longest = std::max(longest, static_cast<ElfW(Addr)>(size));
    highestEnd = std::max(highestEnd, static_cast<ElfW(Addr)>(own + size));
    return true;
  }

  // Every redirected copy lies in [lowest(), highest()); empty when none.
  ElfW(Addr) lowest() const noexcept { return count != 0 ? all[0].own : 0; }
  ElfW(Addr) highest() const noexcept { return count != 0 ? highestEnd : 0; }

  // Where a slot that holds `value` should lead instead; 0 for nowhere else.
  ElfW(Addr) redirected(ElfW(Addr) value) const noexcept {
    // Most slots hold an address outside every redirected copy, often in
    // another object altogether: two comparisons tell.
    if (count == 0 || value < all[0].own || value >= highestEnd) {
      return 0;
    }
    const Redirect *after = std::upper_bound(
        all, all + count, value, [](ElfW(Addr) v, const Redirect &r) { return v < r.own; });
    for (const Redirect *r = after; r != all && r[-1].own + longest > value;) {
      --r;
      if (value < r->end) {
        return r->to + (value - r->own);
      }
    }
    return 0;
  }

private:
  Redirect fixed[16];
  Redirect *all = fixed;
  std::size_t count = 0;
  std::size_t capacity = sizeof fixed / sizeof fixed[0];
  ElfW(Addr) longest = 0;
  ElfW(Addr) highestEnd = 0;
};

bool symbolSlot(const ElfW(Rela) &r) noexcept {
  const unsigned type = ELF64_R_TYPE(r.r_info);
  return (type == kDataAddressSlot || type == kAbsoluteSlot) && ELF64_R_SYM(r.r_info) != 0;
}

// The redirects known before a walk (the C library's environ, which the
// set-up points), with those found in it each added at once: the objects
// after the one that holds it are pointed in the same walk, and only those
// before it, and it, need another. A redirect that cannot be kept (no
// memory) is not made, in any object.
struct Walk {
  Redirects &known;
  bool collect;
  // The objects' places in the walk, the last that added to the known, and
  // the last that this walk reads (an unload since only moves an object
  // down the list, never past it).
  int at = 0;
  int lastAdded = -1;
  int upTo = INT_MAX;
  // An object left to the pass after its open: this one is not complete.
  bool skipped = false;

  // For a second walk, which points slots and finds nothing more.
  Walk &restart(int last) noexcept {
    collect = false;
    at = 0;
    upTo = last;
    return *this;
  }
};

// Whether the slot is one of the object's GOT slots for its own exported,
// defined data object that holds another copy: what its code now reads. A
// pointer in its data is not asked: it is a value the program may have set
// (the C library's stdin, pointed at the program's stream), not where the
// object's code reads the object. Where the two have one type (ppc64el's
// R_PPC64_ADDR64), a pointer into the object (its addend) still tells
// where the object now lies.
bool redirectAt(const Relocations &object, const ElfW(Rela) &r, ElfW(Addr) held, Redirect &into) noexcept {
  if (ELF64_R_TYPE(r.r_info) != kDataAddressSlot || (held >= object.start && held < object.stop) ||
      object.base + r.r_offset < object.got) {
    return false;
  }
  const ElfW(Sym) &symbol = object.symbols[ELF64_R_SYM(r.r_info)];
  if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_OBJECT ||
      ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT || symbol.st_size == 0) {
    return false;
  }
  const ElfW(Addr) own = object.base + symbol.st_value;
  const ElfW(Addr) to = held - static_cast<ElfW(Addr)>(r.r_addend);
  into = {own, own + symbol.st_size, to};
  return to != own;
}

// What most slots are told apart by, their value alone: one that holds an
// address outside [low, low + span), every redirected copy, and inside
// [own, own + ownSpan) is neither pointed nor a redirect (ownSpan is all
// addresses when no redirects are collected: then a slot only counts by
// the first bounds).
struct Bounds {
  ElfW(Addr) low;
  ElfW(Addr) span;
  ElfW(Addr) own;
  ElfW(Addr) ownSpan;
};

// The first relocation at or after `r` of a slot that names a symbol and
// that `bounds` does not tell apart; `end` for none. Only a slot's type says
// that it is a whole address wide (a 32-bit one in the last bytes of a
// mapping must not be read as 64), and the type is in the entry already
// read; the slot is read before its symbol: most of a large library's
// relocations are left here, in a loop of its own, kept out of line so that
// its values stay in registers.
__attribute__((noinline)) const ElfW(Rela) *nextCandidate(const ElfW(Rela) *r, const ElfW(Rela) *end,
                                                          ElfW(Addr) base, const Bounds &bounds) noexcept {
  const Bounds b = bounds;
  for (; r != end; ++r) {
    if (!symbolSlot(*r)) {
      continue;
    }
    const ElfW(Addr) held = *reinterpret_cast<const ElfW(Addr) *>(base + r->r_offset);
    if (held - b.low < b.span || held - b.own >= b.ownSpan) {
      return r;
    }
  }
  return end;
}

// One object: its redirects found, when asked, and its slots that hold a
// redirected own copy pointed where that copy's library now reads, with
// the read-only data opened for the moment.
int walkObject(dl_phdr_info *info, std::size_t, void *data) {
  Walk &walk = *static_cast<Walk *>(data);
  const int at = walk.at++;
  if (at > walk.upTo) {
    return 1;
  }
  // One that another thread's open is still relocating is left to the pass
  // that follows that open. (Its read-only data, opened and closed here,
  // would fault the relocation.)
  if (!relocatedAlready(*info)) {
    walk.skipped = true;
    return 0;
  }
  const Relocations object = relocationsOf(*info);
  bool opened = false;
  const bool collect = walk.collect;
  const ElfW(Addr) ownSpan = object.stop - object.start;
  Bounds bounds{walk.known.lowest(), walk.known.highest() - walk.known.lowest(), object.start,
                collect ? ownSpan : ~ElfW(Addr){0}};
  for (const ElfW(Rela) *r = object.first; (r = nextCandidate(r, object.end, object.base, bounds)) != object.end;
       ++r) {
    auto *slot = reinterpret_cast<ElfW(Addr) *>(object.base + r->r_offset);
    const ElfW(Addr) held = *slot;
    const bool inRedirected = held - bounds.low < bounds.span;
    const bool foreignGotSlot = collect && ELF64_R_TYPE(r->r_info) == kDataAddressSlot &&
                                held - object.start >= ownSpan;
    if (!foreignGotSlot && !inRedirected) {
      continue;
    }
    Redirect redirect;
    if (foreignGotSlot && redirectAt(object, *r, held, redirect) && walk.known.redirected(redirect.own) == 0) {
      if (walk.known.add(redirect.own, redirect.end - redirect.own, redirect.to)) {
        walk.lastAdded = at;
        bounds.low = walk.known.lowest();
        bounds.span = walk.known.highest() - bounds.low;
      }
    }
    const ElfW(Addr) to = walk.known.redirected(held);
    if (to == 0) {
      continue;
    }
    const auto where = reinterpret_cast<ElfW(Addr)>(slot);
    if (!opened && where >= object.relroStart && where < object.relroEnd) {
      if (mprotect(reinterpret_cast<void *>(object.relroStart), object.relroEnd - object.relroStart,
                   PROT_READ | PROT_WRITE) != 0) {
        continue;
      }
      opened = true;
    }
    __atomic_store_n(slot, to, __ATOMIC_RELAXED);
  }
  if (opened) {
    (void)mprotect(reinterpret_cast<void *>(object.relroStart), object.relroEnd - object.relroStart,
                   PROT_READ);
  }
  return 0;
}

// The redirect that the set-up made itself, known before any walk.
Redirect expected{};

// One pass at a time: another thread's must not write while this one's
// closes the pages again.
bool busy = false;

// The platform loader's count of objects loaded, at the start of the last
// pass that left none out; 0 before the first.
unsigned long long addsAtLastPass = 0;

int loadsSoFar(dl_phdr_info *info, std::size_t, void *data) {
  *static_cast<unsigned long long *>(data) = info->dlpi_adds;
  return 1;
}

} // namespace

void agreeOnRedirectedData(bool afterALoadOnly) noexcept {
  const MendClock clock("data objects agreed on");
  const int saved = errno;
  while (__atomic_exchange_n(&busy, true, __ATOMIC_ACQUIRE)) {
    sched_yield();
  }
  unsigned long long adds = 0;
  (void)eachNamespaceObject(&loadsSoFar, &adds);
  // Only the stubs point a library's slots elsewhere, and they ask for a
  // whole pass after: an open that loaded nothing has nothing to point.
  if (afterALoadOnly && adds != 0 && adds == addsAtLastPass) {
    __atomic_store_n(&busy, false, __ATOMIC_RELEASE);
    errno = saved;
    return;
  }
  // Most namespaces have no redirect but the set-up's own: one walk finds
  // none and points its slots. A redirect found in it (a library that the
  // stubs pointed at the program's copies) may have slots in objects
  // walked before it: a second walk points those, up to that library.
  Redirects known;
  if (expected.own != 0) {
    (void)known.add(expected.own, expected.end - expected.own, expected.to);
  }
  Walk walk{known, true};
  (void)eachNamespaceObject(&walkObject, &walk);
  if (walk.lastAdded >= 0) {
    (void)eachNamespaceObject(&walkObject, &walk.restart(walk.lastAdded));
  }
  // An object that another thread's open was relocating is counted in
  // `adds` already: the pass after that open must not take it as done.
  addsAtLastPass = walk.skipped ? 0 : adds;
  __atomic_store_n(&busy, false, __ATOMIC_RELEASE);
  errno = saved;
}

void expectRedirect(const void *own, std::size_t size, const void *to) noexcept {
  const auto at = reinterpret_cast<ElfW(Addr)>(own);
  expected = {at, at + size, reinterpret_cast<ElfW(Addr)>(to)};
}

} // namespace vek_talvo
