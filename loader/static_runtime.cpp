// What the C++ runtime linked into this object needs from it. Only the
// path copy's allocation failure and the thread-safe static's guard use the
// runtime's exception machinery, and both are caught inside the entry.
#ifdef VEK_TALVO_STATIC_CXX_RUNTIME

#include <cstdlib>
#include <exception>

// No exception can leave the entry, so no terminate handler ever runs here.
// The runtime's default one prints the exception's demangled type and
// brings the whole demangler into the link; this one takes its place.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx

namespace __gnu_cxx {
void __freeres() noexcept;
} // namespace __gnu_cxx

namespace {

// The runtime's emergency exception pool, which it allocates when the object
// is loaded, belongs to this object too, and nothing else frees it. Release
// it when the object is unloaded; otherwise a host that opens and closes the
// loader loses the pool's memory each time.
__attribute__((destructor)) void releaseRuntimePool() { __gnu_cxx::__freeres(); }

} // namespace

#endif
