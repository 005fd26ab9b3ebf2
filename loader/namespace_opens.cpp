#include "namespace_opens.h"

#include "data_agreement.h"
#include "diagnostics.h"
#include "namespace_seed.h"
#include "search_list.h"
#include "thread_state_sharing.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vek_talvo {
namespace {

std::atomic<bool> globalScopeReported{false};

// Whether glibc would make this open in a namespace made by dlmopen, where
// RTLD_GLOBAL cannot work. LM_ID_NEWLM refuses the flag by itself.
bool intoDlmopenNamespace(int dlmopen, long lmid) noexcept {
  return dlmopen == 0 || (lmid != LM_ID_BASE && lmid != LM_ID_NEWLM);
}


bool sameSearch(const Dl_serinfo *a, const Dl_serinfo *b) noexcept {
  if (a == nullptr || b == nullptr || a->dls_cnt != b->dls_cnt) {
    return false;
  }
  for (unsigned i = 0; i < a->dls_cnt; ++i) {
    if (std::strcmp(a->dls_serpath[i].dls_name, b->dls_serpath[i].dls_name) != 0) {
      return false;
    }
  }
  return true;
}

// Whether the open finds the same file from the seed as from the caller. A
// name with a dynamic string token ($ORIGIN, $LIB) is read by the caller's
// place; a name with a slash is not searched for; a plain name is searched
// along the caller's run paths, the program's and LD_LIBRARY_PATH.
bool searchesAsTheSeed(const char *file, const void *caller) noexcept {
  if (file == nullptr) {
    return true;
  }
  if (std::strchr(file, '$') != nullptr) {
    return false;
  }
  if (std::strchr(file, '/') != nullptr) {
    return true;
  }
  void *seed = seedHandle();
  dl_find_object found{};
  if (seed == nullptr || _dl_find_object(const_cast<void *>(caller), &found) != 0 ||
      found.dlfo_link_map == nullptr) {
    return false;
  }
  if (found.dlfo_link_map == seed) {
    return true;
  }
  Dl_serinfo *callers = searchListOf(found.dlfo_link_map);
  Dl_serinfo *seeds = searchListOf(seed);
  const bool same = sameSearch(callers, seeds);
  std::free(callers);
  std::free(seeds);
  return same;
}

} // namespace

vek_talvo_seed_open_plan planOpen(const char *file, int mode, const void *caller, int dlmopen,
                                  long lmid) noexcept {
  vek_talvo_seed_open_plan plan{mode, 0};
  if ((mode & RTLD_GLOBAL) != 0 && intoDlmopenNamespace(dlmopen, lmid)) {
    plan.mode = mode & ~RTLD_GLOBAL;
    if (!globalScopeReported.exchange(true)) {
      writeLine("warning: isolated namespace has no global scope: RTLD_GLOBAL is cleared from "
                "its opens\n");
    }
  }
  plan.from_seed = searchesAsTheSeed(file, caller) ? 1 : 0;
  return plan;
}

void shareOpened() noexcept {
  shareNamespaceObjects();
  agreeOnRedirectedData(true);
}

} // namespace vek_talvo
