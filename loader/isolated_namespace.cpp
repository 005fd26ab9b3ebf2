#include "isolated_namespace.h"

#include "diagnostics.h"
#include "vek_talvo_loader.h"

#include <cstdlib>

namespace vek_talvo {
namespace {

constexpr int kIsolatedFlags = RTLD_NOW | RTLD_NODELETE;

bool fallBack() noexcept {
  writeLine("warning: could not open talvo into isolated namespace. "
            "Falling back to base.\n");
  return false;
}

} // namespace

bool namespaceSwitchOn() noexcept {
  const char *value = std::getenv("VEK_TALVO_NAMESPACE");
  return value != nullptr && value[0] == '1' && value[1] == '\0';
}

bool openIsolated(const char *libraryPath, Lmid_t &lmid, void *&selfHandle,
                  void *&targetHandle) noexcept {
  // The library links its own functions locally, so this address lies in
  // this object even when another one exports a function of the same name.
  Dl_info self{};
  if (dladdr(reinterpret_cast<void *>(&vek_talvo_stub_dlopen), &self) == 0) {
    // A failed dladdr fills in nothing, so there is no name to show.
    printLine("error: could not determing self library name: %s\n", "");
    return fallBack();
  }

  selfHandle = dlmopen(LM_ID_NEWLM, self.dli_fname, kIsolatedFlags);
  if (selfHandle == nullptr) {
    reportLoaderFailure("could not dlmopen self");
    return fallBack();
  }

  // Without the id the namespace cannot be used, nor the copy in it closed.
  if (dlinfo(selfHandle, RTLD_DI_LMID, &lmid) != 0) {
    reportLoaderFailure("dlinfo query for LMID failed");
    std::abort();
  }

  auto *hook = reinterpret_cast<void (*)()>(
      dlsym(selfHandle, "vek_talvo_namespace_init"));
  if (hook == nullptr) {
    writeLine("error: could not dlsym vek_talvo_namespace_init\n");
    return fallBack();
  }
  hook();

  targetHandle = dlmopen(lmid, libraryPath, kIsolatedFlags);
  if (targetHandle == nullptr) {
    reportLoaderFailure("could not dlmopen talvo");
    return fallBack();
  }
  return true;
}

} // namespace vek_talvo

extern "C" void vek_talvo_namespace_init() noexcept {}
