#include "isolated_namespace.h"

#include "c_library_build.h"
#include "copy_calls.h"
#include "diagnostics.h"
#include "exit_sharing.h"
#include "namespace_seed.h"
#include "namespace_sharing.h"
#include "open_flags.h"
#include "program_c_library.h"
#include "self_path.h"
#include "thread_state_sharing.h"
#include "vek_talvo_loader.h"

#include <dlfcn.h>

#include <cstdlib>

namespace vek_talvo {
namespace {

// The namespace's own opens lead into this object's code (the seed's table
// holds its functions), and the namespace lives as long as the process: so
// must this object, whoever unloads it. Its record then ends at exit.
void stayLoaded(const SelfPath &self) noexcept {
  if (dlopen(self.name(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) {
    (void)dlerror();
  }
}

IsolatedLoad fallBack(const IsolatedLoad &load) noexcept {
  writeLine("warning: could not open talvo into isolated namespace. "
            "Falling back to base.\n");
  return {load.lmid, load.selfHandle, nullptr};
}

} // namespace

bool namespaceSwitchOn() noexcept {
  const char *value = std::getenv("VEK_TALVO_NAMESPACE");
  return value != nullptr && value[0] == '1' && value[1] == '\0';
}

IsolatedLoad openIsolated(const char *libraryPath) noexcept {
  IsolatedLoad load;

  // The library links its own functions locally, so this address lies in
  // this object even when another one exports a function of the same name.
  const SelfPath self(reinterpret_cast<const void *>(&vek_talvo_stub_dlopen));
  if (self.absolute() == nullptr) {
    // After a failed dladdr there is no name to show; a name that could not
    // be made absolute is shown as it was found.
    reportSelfLocationFailure(self.name());
    return fallBack(load);
  }

  // The seed goes first, so that the copy and its C library, the target and
  // everything opened beside it later bind to it. Without it the copy makes
  // a namespace of its own, as it always could.
  const Seed seed(self.absolute());
  // Then the program's own C library, the only build that the dynamic loader
  // shared by every namespace can start.
  const CLibraryOpen cLibrary = openProgramCLibrary(seed.namespaceId());
  if (cLibrary.refused) {
    reportLine("could not dlmopen libc", cLibrary.reason);
    return fallBack(load);
  }
  Lmid_t where = seed.namespaceId();
  if (cLibrary.handle != nullptr && where == LM_ID_NEWLM &&
      dlinfo(cLibrary.handle, RTLD_DI_LMID, &where) != 0) {
    reportLoaderFailure("dlinfo query for LMID failed");
    std::abort();
  }
  load.selfHandle = dlmopen(where, self.absolute(), kCopyFlags);
  if (load.selfHandle == nullptr) {
    reportLoaderFailure("could not dlmopen self");
    return fallBack(load);
  }

  // Without the id the namespace cannot be used, nor the copy in it closed.
  if (dlinfo(load.selfHandle, RTLD_DI_LMID, &load.lmid) != 0) {
    reportLoaderFailure("dlinfo query for LMID failed");
    std::abort();
  }

  // The namespace's own opens, from here on, go by way of the seed.
  seed.openThrough(load.selfHandle);

  auto *hook = reinterpret_cast<void (*)()>(dlsym(load.selfHandle, "vek_talvo_namespace_init"));
  if (hook == nullptr) {
    writeLine("error: could not dlsym vek_talvo_namespace_init\n");
    return fallBack(load);
  }
  hook();
  // From here on a library in the namespace that calls the entry is served
  // by this loader: its target's constructor too, which gets EDEADLK.
  serveCallsOfCopy(hook, &vek_talvo_stub_dlopen);

  // Known before any mend, each of which may need the program's build.
  learnNamespaceBuild(cLibrary.handle != nullptr
                          ? cLibrary.sameBuild
                          : sameBuildAs(dlsym(load.selfHandle, "__errno_location")));

  // Before the target, so that what its constructors print arrives too, in
  // the program's locale, with locked streams and the program's thread
  // state. The locale first: setting it fills the calling thread's ctype
  // caches, which must be the namespace's own until they are shared.
  shareStandardStreams(load.selfHandle);
  seed.shareStreams(load.selfHandle);
  shareLocale(load.selfHandle);
  enableStreamLocking(load.selfHandle);
  lockStreamsAcrossFork(load.selfHandle);
  const SharingGaps gaps = shareThreadState(load.selfHandle);
  seed.prepareNewThreadsWith(gaps.namespaceUselocale);
  if (gaps.threadLocale != nullptr) {
    seed.keepNamespaceLocale(load.selfHandle);
  }
  handExitsToProgram(load.selfHandle, hook, seed.opened());

  load.targetHandle = dlmopen(load.lmid, libraryPath, kKeptFlags);
  if (load.targetHandle == nullptr) {
    reportLoaderFailure("could not dlmopen talvo");
    return fallBack(load);
  }
  stayLoaded(self);
  // What came in with the target: libm, say.
  shareNamespaceObjects();
  // Only now does what the namespace keeps to itself matter: the target
  // lives there.
  seed.reportIfMissing();
  reportLeftOut();
  reportGaps(gaps);
  return load;
}

} // namespace vek_talvo

extern "C" void vek_talvo_namespace_init() noexcept {}
