#include "stream_sharing.h"

#include "c_library_build.h"
#include "mend_clock.h"
#include "namespace_function.h"
#include "seed/seed_table.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>

#include <cstdint>

namespace vek_talvo {
namespace {

template <class Function> void find(void *copy, const char *name, Function *&into) noexcept {
  into = functionOf<Function>(copy, name);
}

bool found(const vek_talvo_seed_closers &c) noexcept {
  bool all = true;
#define VT_FOUND(type, name, parameters) all = all && c.name != nullptr;
  VEK_TALVO_SEED_STREAM_CALLS(VT_FOUND)
#undef VT_FOUND
  return all;
}

// The namespace's own functions in the slots of the stream creators.
void openInNamespace(void *copy, vek_talvo_seed_table &table) noexcept {
#define VT_OWN_CREATOR(name)                                                                      \
  if (void *own = dlsym(copy, #name)) {                                                           \
    table.forward[vek_talvo_seed_slot_##name] = asFunction<void()>(own);                          \
  }
  VEK_TALVO_SEED_STREAMS(VT_OWN_CREATOR)
#undef VT_OWN_CREATOR
}

} // namespace

void shareStreams(void *copy, vek_talvo_seed_table &table) noexcept {
  const MendClock clock("streams");
  vek_talvo_seed_closers own{};
#define VT_FIND(type, name, parameters) find(copy, #name, own.name);
  VEK_TALVO_SEED_STREAM_CALLS(VT_FIND)
#undef VT_FIND
  if (!found(own)) {
    // Left as they are: every stream is the program's.
    return;
  }
  dl_find_object program{};
  // Another build may lay its streams out otherwise.
  if (sameBuildFor("streams") &&
      _dl_find_object(reinterpret_cast<void *>(&__errno_location), &program) == 0) {
    table.streams.program_start = reinterpret_cast<std::uintptr_t>(program.dlfo_map_start);
    table.streams.program_end = reinterpret_cast<std::uintptr_t>(program.dlfo_map_end);
  } else {
    openInNamespace(copy, table);
  }
  // fclose last: the seed tells the streams apart once it is set.
  const auto fclose = own.fclose;
  own.fclose = nullptr;
  table.streams.own = own;
  __atomic_store_n(&table.streams.own.fclose, fclose, __ATOMIC_RELEASE);
}

} // namespace vek_talvo
