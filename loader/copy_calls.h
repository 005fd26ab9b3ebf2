// Calls of the entry made inside an isolated namespace. A library there that
// is linked against the loader binds to the loader's copy beside it, not to
// the loader that made the namespace: left alone, the copy would set up a
// namespace and a target of its own. The loader that made the namespace
// tells the copy its entry instead, and the copy passes every call to it.
#pragma once

namespace vek_talvo {

using Entry = void *(const char *) noexcept;

// In a copy opened by a loader into its namespace: that loader's entry, which
// serves every caller in the process. Null in every other instance.
Entry *servingEntry() noexcept;

// Has the copy whose hook is `hookInCopy` pass its entry's calls to `entry`,
// when the copy is this very build of the loader; otherwise it stays as it
// is.
void serveCallsOfCopy(void (*hookInCopy)(), Entry *entry) noexcept;

} // namespace vek_talvo
