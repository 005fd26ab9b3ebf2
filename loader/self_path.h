// The file of this very object, by a name that still leads to it.
#pragma once

namespace vek_talvo {

// Locates the object that holds an address of its own with dladdr. The name
// the platform loader gives is the one the object was opened by; when that
// was relative, it is joined to the directory the loader recorded when it
// loaded the object, since the process may have changed directory since and
// the relative name may now lead to another file.
class SelfPath {
public:
  explicit SelfPath(const void *address) noexcept;
  ~SelfPath();
  SelfPath(const SelfPath &) = delete;
  SelfPath &operator=(const SelfPath &) = delete;

  // Whether dladdr knew the address at all.
  bool known() const noexcept { return found != nullptr; }
  // The name dladdr gave, for messages.
  const char *name() const noexcept { return found != nullptr ? found : ""; }
  // An absolute name of the object's file, or null when none could be made.
  const char *absolute() const noexcept { return path; }

private:
  const char *found = nullptr;
  const char *path = nullptr;
  char *joined = nullptr;
};

} // namespace vek_talvo
