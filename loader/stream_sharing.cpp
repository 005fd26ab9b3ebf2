#include "stream_sharing.h"

#include "namespace_function.h"
#include "seed/seed_table.h"
#include "thread_state_sharing.h"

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
  return c.fclose != nullptr && c.fflush != nullptr && c.pclose != nullptr &&
         c.freopen != nullptr && c.freopen64 != nullptr;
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
  vek_talvo_seed_closers own{};
  find(copy, "fclose", own.fclose);
  find(copy, "fflush", own.fflush);
  find(copy, "pclose", own.pclose);
  find(copy, "freopen", own.freopen);
  find(copy, "freopen64", own.freopen64);
  if (!found(own)) {
    // Left as they are: every stream is the program's.
    return;
  }
  dl_find_object program{};
  if (sameBuildAsProgram(reinterpret_cast<const void *>(own.fclose)) &&
      _dl_find_object(reinterpret_cast<void *>(&__errno_location), &program) == 0) {
    table.streams.program_start = reinterpret_cast<std::uintptr_t>(program.dlfo_map_start);
    table.streams.program_end = reinterpret_cast<std::uintptr_t>(program.dlfo_map_end);
  } else {
    openInNamespace(copy, table);
  }
  // Last: the closers tell the streams apart once this is set.
  __atomic_store_n(&table.streams.own.fflush, own.fflush, __ATOMIC_RELAXED);
  __atomic_store_n(&table.streams.own.pclose, own.pclose, __ATOMIC_RELAXED);
  __atomic_store_n(&table.streams.own.freopen, own.freopen, __ATOMIC_RELAXED);
  __atomic_store_n(&table.streams.own.freopen64, own.freopen64, __ATOMIC_RELAXED);
  __atomic_store_n(&table.streams.own.fclose, own.fclose, __ATOMIC_RELEASE);
}

} // namespace vek_talvo
