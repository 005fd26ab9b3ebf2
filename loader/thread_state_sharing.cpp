#include "thread_state_sharing.h"

#include "c_library_build.h"
#include "diagnostics.h"
#include "mapped_object.h"
#include "mend_clock.h"
#include "namespace_function.h"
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
         reinterpret_cast<std::intptr_t>(__builtin_thread_pointer());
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
    for (; entry->d_tag != DT_NULL; ++entry) {
      switch (entry->d_tag) {
      case DT_RELA: table = entry->d_un.d_ptr; break;
      case DT_RELASZ: size = entry->d_un.d_val; break;
      case DT_RELAENT: entrySize = entry->d_un.d_val; break;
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
  }

  // Adds the matching slots to `into`; returns how many matched.
  int find(ElfW(Word) type, ElfW(Addr) from, ElfW(Addr) to, Rewrite *into, int &used,
           int room) const noexcept {
    int matched = 0;
    for (std::size_t i = 0; i < count; ++i) {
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
  std::size_t count = 0;
};

// The namespace's uselocale, when its thread state stays its own.
std::atomic<Uselocale *> ownLocaleOfNamespace{nullptr};

constexpr int kRoom = 16;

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

const char *findEnvironment(void *copy, const SlotFinder &slots, Rewrite *rewrites,
                            int &used) noexcept {
  void *theirs = dlsym(copy, "environ");
  if (theirs == nullptr) {
    return "its C library has no environ";
  }
  const int before = used;
  if (slots.find(kDataAddressSlot, reinterpret_cast<ElfW(Addr)>(theirs),
                 reinterpret_cast<ElfW(Addr)>(&environ), rewrites, used, kRoom) <= 0) {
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
  if (!kSlotsKnown) {
    gaps.threadState = gaps.environment = "this architecture has no port of the sharing";
  } else if (theirs.headers == nullptr || !slots.usable()) {
    gaps.threadState = gaps.environment = "its C library's relocations were not found";
  } else {
    // Written at once: each opening of the read-only data costs.
    Rewrite rewrites[kRoom];
    int used = 0;
    gaps.threadState = findThreadLocals(locators, slots, rewrites, used);
    gaps.environment = findEnvironment(copy, slots, rewrites, used);
    if (used > 0 && !slots.apply(rewrites, used)) {
      const char *unwritten = "its C library's slots could not be written";
      gaps.threadState = gaps.threadState != nullptr ? gaps.threadState : unwritten;
      gaps.environment = gaps.environment != nullptr ? gaps.environment : unwritten;
    }
  }
  if (gaps.threadState != nullptr) {
    gaps.namespaceUselocale = dlsym(copy, "uselocale");
    ownLocaleOfNamespace.store(asFunction<Uselocale>(gaps.namespaceUselocale));
  }
  return gaps;
}

void reportGaps(const SharingGaps &gaps) noexcept {
  // Left out for another build, it is on the line of every such mend.
  if (gaps.threadState != nullptr && gaps.threadState != kOtherBuild) {
    reportLine("warning: isolated namespace keeps its own errno and ctype state", gaps.threadState);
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
