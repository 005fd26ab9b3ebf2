#include "thread_state_sharing.h"

#include "c_library_build.h"
#include "data_agreement.h"
#include "diagnostics.h"
#include "mapped_object.h"
#include "mend_clock.h"
#include "namespace_function.h"
#include "namespace_seed.h"
#include "slot_relocations.h"

#include <ctype.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <locale.h>
#include <netdb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace vek_talvo {
namespace {

using Locator = void *();
using Uselocale = locale_t(locale_t);

// Each thread-local variable is known by the function that gives its address
// on the calling thread, which both C libraries export.
constexpr const char *kLocatorNames[] = {"__errno_location", "__h_errno_location",
                                         "__ctype_b_loc", "__ctype_toupper_loc",
                                         "__ctype_tolower_loc"};
constexpr int kLocators = sizeof kLocatorNames / sizeof kLocatorNames[0];

Locator *programLocator(int index) noexcept {
  Locator *const own[kLocators] = {
      reinterpret_cast<Locator *>(&__errno_location),
      reinterpret_cast<Locator *>(&__h_errno_location),
      reinterpret_cast<Locator *>(&__ctype_b_loc),
      reinterpret_cast<Locator *>(&__ctype_toupper_loc),
      reinterpret_cast<Locator *>(&__ctype_tolower_loc)};
  return own[index];
}

// The variable's offset from the thread pointer, the value its GOT slot holds.
std::intptr_t threadOffset(Locator *locator) noexcept {
  return reinterpret_cast<std::intptr_t>(locator()) -
         reinterpret_cast<std::intptr_t>(threadPointer());
}

// One GOT slot to rewrite, and what it gets.
struct Rewrite {
  ElfW(Addr) *slot;
  ElfW(Addr) value;
};

// The slots of one object whose relocation has this type and whose
// relocated value is `from`; each gets `to`.
class SlotFinder {
public:
  explicit SlotFinder(const Mapped &object) noexcept : object(object) {
    const ElfW(Phdr) *dynamicSegment = object.segment(PT_DYNAMIC);
    if (dynamicSegment == nullptr) {
      return;
    }
    const auto *entry = reinterpret_cast<const ElfW(Dyn) *>(object.base + dynamicSegment->p_vaddr);
    ElfW(Addr) table = 0;
    ElfW(Xword) size = 0;
    ElfW(Xword) entrySize = sizeof(ElfW(Rela));
    ElfW(Xword) relative = 0;
    for (; entry->d_tag != DT_NULL; ++entry) {
      switch (entry->d_tag) {
      case DT_RELA: table = entry->d_un.d_ptr; break;
      case DT_RELASZ: size = entry->d_un.d_val; break;
      case DT_RELAENT: entrySize = entry->d_un.d_val; break;
      case DT_RELACOUNT: relative = entry->d_un.d_val; break;
      default: break;
      }
    }
    if (table == 0 || entrySize != sizeof(ElfW(Rela))) {
      return;
    }
    // The platform loader relocates these entries of a writable dynamic
    // section in place; an address below the object's base is still relative.
    relocations = reinterpret_cast<const ElfW(Rela) *>(table < object.base ? object.base + table : table);
    count = size / sizeof(ElfW(Rela));
    // The linker puts the relative relocations first and counts them; none
    // of them is a slot of these kinds. (A large library has thousands.)
    first = relative <= count ? relative : 0;
  }

  // Adds the matching slots to `into`; returns how many matched.
  int find(ElfW(Word) type, ElfW(Addr) from, ElfW(Addr) to, Rewrite *into, int &used,
           int room) const noexcept {
    int matched = 0;
    for (std::size_t i = first; i < count; ++i) {
      const ElfW(Rela) &r = relocations[i];
      if (ELF64_R_TYPE(r.r_info) != type) {
        continue;
      }
      auto *slot = reinterpret_cast<ElfW(Addr) *>(object.base + r.r_offset);
      if (*slot == from) {
        if (used == room) {
          return -1;
        }
        into[used++] = {slot, to};
        ++matched;
      }
    }
    return matched;
  }

  // The same for several values at once, in one pass: from[i] becomes
  // to[i]. False when there were more than `room`.
  bool findEach(ElfW(Word) type, const ElfW(Addr) *from, const ElfW(Addr) *to, int values,
                Rewrite *into, int &used, int room) const noexcept {
    for (std::size_t i = first; i < count; ++i) {
      const ElfW(Rela) &r = relocations[i];
      if (ELF64_R_TYPE(r.r_info) != type) {
        continue;
      }
      auto *slot = reinterpret_cast<ElfW(Addr) *>(object.base + r.r_offset);
      const ElfW(Addr) value = *slot;
      for (int v = 0; v < values; ++v) {
        if (value == from[v]) {
          if (used == room) {
            return false;
          }
          into[used++] = {slot, to[v]};
          break;
        }
      }
    }
    return true;
  }

  // Calls `visit` with the value of each slot of this type.
  template <class Visit> void eachValue(ElfW(Word) type, Visit visit) const noexcept {
    for (std::size_t i = first; i < count; ++i) {
      if (ELF64_R_TYPE(relocations[i].r_info) == type) {
        visit(*reinterpret_cast<const ElfW(Addr) *>(object.base + relocations[i].r_offset));
      }
    }
  }

  // Writes the values, opening the read-only part of the data (RELRO) for
  // the moment it takes.
  bool apply(const Rewrite *rewrites, int n) const noexcept {
    const long pageSize = sysconf(_SC_PAGESIZE);
    const ElfW(Phdr) *relro = object.segment(PT_GNU_RELRO);
    ElfW(Addr) start = 0;
    ElfW(Addr) end = 0;
    if (relro != nullptr && pageSize > 0) {
      const auto mask = ~static_cast<ElfW(Addr)>(pageSize - 1);
      // As the platform loader protects it: whole pages only.
      start = (object.base + relro->p_vaddr) & mask;
      end = (object.base + relro->p_vaddr + relro->p_memsz) & mask;
    }
    const bool opened = end > start;
    if (opened && mprotect(reinterpret_cast<void *>(start), end - start, PROT_READ | PROT_WRITE) != 0) {
      return false;
    }
    for (int i = 0; i < n; ++i) {
      __atomic_store_n(rewrites[i].slot, rewrites[i].value, __ATOMIC_RELAXED);
    }
    if (opened) {
      (void)mprotect(reinterpret_cast<void *>(start), end - start, PROT_READ);
    }
    return true;
  }

  bool usable() const noexcept { return relocations != nullptr; }

private:
  Mapped object;
  const ElfW(Rela) *relocations = nullptr;
  std::size_t first = 0;
  std::size_t count = 0;
};

// The namespace's uselocale, when its thread state stays its own.
std::atomic<Uselocale *> ownLocaleOfNamespace{nullptr};

// ppc64el's C library alone holds fourteen slots of environ (its linker
// merges no TOC entries across files) and seventeen thread-offset ones.
constexpr int kRoom = 48;

// The C library's thread-local variables that the other objects of its
// family (libm, libresolv, libnsl, its malloc debugger, the name-service
// modules) reach through slots of their own, and the C library itself
// beyond the locators: errno, h_errno, the resolver's state and the
// thread's locale. Each namespace offset, and the program's; set once, at
// the set-up, when the two C libraries are the same build.
constexpr int kFamilyVariables = kLocators + 2;
struct FamilyVariables {
  ElfW(Addr) from[kFamilyVariables];
  ElfW(Addr) to[kFamilyVariables];
  int count = 0;
};
FamilyVariables family;
std::atomic<bool> familyKnown{false};

// A variable's offset as a slot holds it.
ElfW(Addr) slotValue(std::intptr_t offset) noexcept { return static_cast<ElfW(Addr)>(offset); }

// Two builds alike lay out their C library's thread-local block alike: each
// variable of the program's lies as far from the namespace's as errno does.
// The thread's locale is known by no name: it is the one slot of the
// namespace's C library whose variable holds a locale that that C library's
// uselocale has just made this thread's. Learnt before the slots are
// rewritten, while the namespace's caches are still its own.
const char *learnFamily(void *copy, Locator *const (&locators)[kLocators],
                        const SlotFinder &slots) noexcept {
  const std::intptr_t shift = threadOffset(programLocator(0)) - threadOffset(locators[0]);
  FamilyVariables learnt;
  for (int i = 0; i < kLocators; ++i) {
    const std::intptr_t theirs = threadOffset(locators[i]);
    if (threadOffset(programLocator(i)) - theirs != shift) {
      return "its C library's thread-local variables lie elsewhere";
    }
    learnt.from[learnt.count] = slotValue(theirs);
    learnt.to[learnt.count++] = slotValue(theirs + shift);
  }
  if (void *resolver = dlsym(copy, "__resp")) {
    const std::intptr_t theirs = reinterpret_cast<std::intptr_t>(resolver) -
                                 reinterpret_cast<std::intptr_t>(threadPointer());
    learnt.from[learnt.count] = slotValue(theirs);
    learnt.to[learnt.count++] = slotValue(theirs + shift);
  }
  auto *use = asFunction<Uselocale>(dlsym(copy, "uselocale"));
  // The program's "C" locale object: one that layout of locale can read.
  const locale_t probe = newlocale(LC_ALL_MASK, "C", nullptr);
  if (use == nullptr || probe == nullptr) {
    return "its C library's uselocale could not be used";
  }
  const locale_t before = use(probe);
  const auto thread = reinterpret_cast<std::intptr_t>(threadPointer());
  int found = 0;
  std::intptr_t locale = 0;
  slots.eachValue(kThreadOffsetSlot, [&](ElfW(Addr) value) {
    const auto offset = static_cast<std::intptr_t>(value);
    locale_t held;
    std::memcpy(&held, reinterpret_cast<const void *>(thread + offset), sizeof held);
    if (held == probe && (found == 0 || offset != locale)) {
      locale = offset;
      ++found;
    }
  });
  (void)use(before);
  freelocale(probe);
  if (found != 1) {
    return "its C library's thread locale was not found";
  }
  learnt.from[learnt.count] = slotValue(locale);
  learnt.to[learnt.count++] = slotValue(locale + shift);
  family = learnt;
  familyKnown.store(true, std::memory_order_release);
  return nullptr;
}

// The objects whose slots are shared already, by where their first segment
// lies (not by load bias: every object mapped where it is linked has a bias
// of 0): each pass
// after an open then reads only the relocations of what that open brought
// (a large library has thousands). Kept while no object of the namespace
// has been unloaded since the first was noted: after an unload an address
// may hold another object, and every pass reads every object again. Beyond
// the room, objects are read on every pass.
//
// Unloads are told by the platform loader's count of objects ever loaded
// (in every namespace) less the namespace's objects now: a load into the
// namespace leaves it as it was, a load elsewhere raises it, an unload from
// the namespace raises it, and nothing lowers it, so while it holds its
// value nothing has left the namespace. The count of unloads that
// dl_iterate_phdr gives is no use for this: with more than one namespace it
// moves on every open.
constexpr int kSharedRoom = 64;
std::atomic<ElfW(Addr)> sharedObjects[kSharedRoom];
std::atomic<int> sharedCount{0};
// That figure when the first object was noted, plus 1; 0 while none is.
std::atomic<unsigned long long> keyWhenNoted{0};

struct Tally {
  unsigned long long adds = 0;
  unsigned long long objects = 0;
};

int tally(dl_phdr_info *info, std::size_t, void *data) {
  auto &counted = *static_cast<Tally *>(data);
  counted.adds = info->dlpi_adds;
  ++counted.objects;
  return 0;
}

// Made while the objects cannot change: inside a walk of them, or for an
// object that cannot be unloaded.
unsigned long long namespaceKey() noexcept {
  Tally counted;
  (void)eachNamespaceObject(&tally, &counted);
  return counted.adds - counted.objects;
}

ElfW(Addr) startOf(ElfW(Addr) bias, const ElfW(Phdr) *headers, ElfW(Half) count) noexcept {
  ElfW(Addr) lowest = ~ElfW(Addr){0};
  for (ElfW(Half) i = 0; i < count; ++i) {
    if (headers[i].p_type == PT_LOAD && headers[i].p_vaddr < lowest) {
      lowest = headers[i].p_vaddr;
    }
  }
  return bias + lowest;
}

bool sharedAlready(ElfW(Addr) start, unsigned long long key) noexcept {
  if (keyWhenNoted.load(std::memory_order_acquire) != key + 1) {
    return false;
  }
  const int count = std::min(sharedCount.load(std::memory_order_acquire), kSharedRoom);
  for (int i = 0; i < count; ++i) {
    if (sharedObjects[i].load(std::memory_order_relaxed) == start) {
      return true;
    }
  }
  return false;
}

// Only an object that is relocated and whose slots are all written.
void noteShared(ElfW(Addr) start, unsigned long long key) noexcept {
  unsigned long long none = 0;
  const unsigned long long noted = key + 1;
  if (!keyWhenNoted.compare_exchange_strong(none, noted) && none != noted) {
    return;
  }
  const int at = sharedCount.fetch_add(1, std::memory_order_acq_rel);
  if (at < kSharedRoom) {
    sharedObjects[at].store(start, std::memory_order_release);
  }
}

// One pass: its key is made at its first object, by a walk inside this
// one, which the platform loader lets the same thread make while it holds
// the objects still.
struct Pass {
  bool keyed = false;
  unsigned long long key = 0;
};

int shareObject(dl_phdr_info *info, std::size_t, void *data) {
  auto &pass = *static_cast<Pass *>(data);
  if (!pass.keyed) {
    pass.key = namespaceKey();
    pass.keyed = true;
  }
  const ElfW(Addr) start = startOf(info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum);
  if (sharedAlready(start, pass.key)) {
    return 0;
  }
  const bool relocated = relocatedAlready(*info);
  const SlotFinder slots(Mapped{info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum});
  Rewrite rewrites[kRoom];
  int used = 0;
  const bool found = slots.usable() && slots.findEach(kThreadOffsetSlot, family.from, family.to,
                                                      family.count, rewrites, used, kRoom);
  // An object without relocations of its own has none to write, ever.
  const bool done = !slots.usable() || (found && (used == 0 || slots.apply(rewrites, used)));
  if (relocated && done) {
    noteShared(start, pass.key);
  }
  return 0;
}

// Writes the rewrites while the dynamic linker lists the objects, as the
// passes over the namespace and the stubs write theirs: it lets one thread
// list at a time, so that no other writer (a thread that a constructor in
// the namespace started) closes these pages while this one writes.
struct Writing {
  const SlotFinder &slots;
  const Rewrite *rewrites;
  int count;
  bool written;
};

int writeWhileListed(dl_phdr_info *, std::size_t, void *data) {
  auto &writing = *static_cast<Writing *>(data);
  writing.written = writing.slots.apply(writing.rewrites, writing.count);
  return 1; // one listing is enough: the work is not per object
}

bool applyWhileListed(const SlotFinder &slots, const Rewrite *rewrites, int count) noexcept {
  Writing writing{slots, rewrites, count, false};
  (void)dl_iterate_phdr(&writeWhileListed, &writing);
  return writing.written;
}

// The rewrites go to `rewrites`, all of them or none.
const char *findThreadLocals(Locator *const (&locators)[kLocators], const SlotFinder &slots,
                             Rewrite *rewrites, int &used) noexcept {
  // Another build may lay its thread-local variables out otherwise.
  if (!sameBuildFor("errno and ctype state")) {
    return kOtherBuild;
  }
  const int before = used;
  for (int i = 0; i < kLocators; ++i) {
    if (locators[i] == nullptr) {
      return "its C library lacks a thread-local locator";
    }
    const std::intptr_t from = threadOffset(locators[i]);
    const std::intptr_t to = threadOffset(programLocator(i));
    if (slots.find(kThreadOffsetSlot, static_cast<ElfW(Addr)>(from), static_cast<ElfW(Addr)>(to),
                   rewrites, used, kRoom) <= 0) {
      used = before;
      return "its C library's thread-local slots were not found";
    }
  }
  return nullptr;
}

// The program's environ, where a reference of this object's would bind it.
// Looked up, not referenced: a reference is a slot in this object's copy in
// the namespace as well, bound to the namespace's environ, which the
// agreement on data objects would then point at the program's, in one more
// opening of read-only data.
char ***programEnviron() noexcept { return static_cast<char ***>(dlsym(RTLD_DEFAULT, "environ")); }

const char *findEnvironment(void *copy, const SlotFinder &slots, Rewrite *rewrites, int &used,
                            void *&theirs, char ***&ours) noexcept {
  theirs = dlsym(copy, "environ");
  ours = theirs != nullptr ? programEnviron() : nullptr;
  if (ours == nullptr) {
    return "its C library has no environ";
  }
  const int before = used;
  if (slots.find(kDataAddressSlot, reinterpret_cast<ElfW(Addr)>(theirs),
                 reinterpret_cast<ElfW(Addr)>(ours), rewrites, used, kRoom) <= 0) {
    used = before;
    return "its C library's environ slot was not found";
  }
  return nullptr;
}

} // namespace

SharingGaps shareThreadState(void *copy) noexcept {
  const MendClock clock("thread-local and environ slots");
  SharingGaps gaps;
  Locator *locators[kLocators];
  for (int i = 0; i < kLocators; ++i) {
    locators[i] = asFunction<Locator>(dlsym(copy, kLocatorNames[i]));
  }
  const Mapped theirs =
      locators[0] != nullptr ? objectHolding(reinterpret_cast<const void *>(locators[0])) : Mapped{};
  const SlotFinder slots(theirs);
  void *theirEnviron = nullptr;
  char ***ourEnviron = nullptr;
  if (!kSlotsKnown) {
    gaps.threadState = gaps.environment = "this architecture has no port of the sharing";
  } else if (theirs.headers == nullptr || !slots.usable()) {
    gaps.threadState = gaps.environment = "its C library's relocations were not found";
  } else {
    // Written at once: each opening of the read-only data costs.
    Rewrite rewrites[kRoom];
    int used = 0;
    gaps.threadState = findThreadLocals(locators, slots, rewrites, used);
    gaps.environment = findEnvironment(copy, slots, rewrites, used, theirEnviron, ourEnviron);
    // The thread locale and the family's slots lean on one layout too.
    gaps.threadLocale = !sameBuildFor("thread locale") ? kOtherBuild
                        : gaps.threadState != nullptr  ? gaps.threadState
                                                       : learnFamily(copy, locators, slots);
    // The C library's own slots for the family's variables beyond the
    // locators' (the resolver's state, the thread locale) go in the same
    // opening, and the family's pass then leaves the C library out.
    const int beforeFamily = used;
    const bool cLibraryDone =
        gaps.threadLocale == nullptr &&
        slots.findEach(kThreadOffsetSlot, family.from + kLocators, family.to + kLocators,
                       family.count - kLocators, rewrites, used, kRoom);
    if (!cLibraryDone) {
      used = std::min(used, beforeFamily);
    }
    if (used > 0 && !applyWhileListed(slots, rewrites, used)) {
      const char *unwritten = "its C library's slots could not be written";
      gaps.threadState = gaps.threadState != nullptr ? gaps.threadState : unwritten;
      gaps.environment = gaps.environment != nullptr ? gaps.environment : unwritten;
      gaps.threadLocale = unwritten;
      familyKnown.store(false);
    } else if (cLibraryDone) {
      noteShared(startOf(theirs.base, theirs.headers, theirs.count), namespaceKey());
    }
  }
  if (gaps.environment == nullptr) {
    // The objects that bind to the C library's environ read the program's.
    expectRedirect(theirEnviron, sizeof *ourEnviron, ourEnviron);
  }
  if (gaps.threadLocale == nullptr && gaps.threadState != nullptr) {
    gaps.threadLocale = gaps.threadState;
  }
  if (gaps.threadLocale == nullptr) {
    shareNamespaceObjects();
  }
  if (gaps.threadState != nullptr) {
    gaps.namespaceUselocale = dlsym(copy, "uselocale");
    ownLocaleOfNamespace.store(asFunction<Uselocale>(gaps.namespaceUselocale));
  }
  return gaps;
}

void shareNamespaceObjects() noexcept {
  const MendClock clock("the C library family's slots");
  if (!familyKnown.load(std::memory_order_acquire)) {
    return;
  }
  const int saved = errno;
  Pass pass;
  (void)eachNamespaceObject(&shareObject, &pass);
  errno = saved;
}

void reportGaps(const SharingGaps &gaps) noexcept {
  // Left out for another build, it is on the line of every such mend.
  if (gaps.threadState != nullptr && gaps.threadState != kOtherBuild) {
    reportLine("warning: isolated namespace keeps its own errno and ctype state", gaps.threadState);
  } else if (gaps.threadState == nullptr && gaps.threadLocale != nullptr &&
             gaps.threadLocale != kOtherBuild) {
    reportLine("warning: isolated namespace keeps its own thread locale", gaps.threadLocale);
  }
  if (gaps.environment != nullptr) {
    reportLine("warning: isolated namespace keeps its own environment", gaps.environment);
  }
}

void prepareThisThread() noexcept {
  if (Uselocale *uselocale = ownLocaleOfNamespace.load(std::memory_order_relaxed)) {
    (void)uselocale(uselocale(nullptr));
  }
}

} // namespace vek_talvo
