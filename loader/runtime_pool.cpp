// With the C++ runtime linked into this object, the runtime's emergency
// exception pool, which it allocates when the object is loaded, belongs to
// this object too, and nothing else frees it. Release it when the object is
// unloaded; otherwise a host that opens and closes the loader loses the
// pool's memory each time.
#ifdef VEK_TALVO_STATIC_CXX_RUNTIME

namespace __gnu_cxx {
void __freeres() noexcept;
} // namespace __gnu_cxx

namespace {

__attribute__((destructor)) void releaseRuntimePool() { __gnu_cxx::__freeres(); }

} // namespace

#endif
