/*
 * vek_talvo stubs: the run-time part of generated delay-load stubs.
 *
 * A program links a stub set, generated from a shared library by
 * vek-talvo-stubs, in place of the library, and calls the library's
 * functions as its header declares them. The first call of each function
 * opens the library (once per stub set), resolves the function, and jumps
 * to it with the caller's arguments and errno intact; later calls cost one
 * indirect jump.
 *
 * A process may delay-load any number of libraries this way, all into one
 * namespace: the first stub set that needs a library asks the loader to set
 * up (vek_talvo_stub_dlopen() with the loader's own file), which decides,
 * by its isolation switch, whether that is the base namespace or an
 * isolated one. Libraries are opened RTLD_LAZY (bound at once when
 * LD_BIND_NOW was set and not empty at start-up) and RTLD_NODELETE, a bare
 * load name searched as the module that holds the stubs would search for
 * it; VEK_TALVO_DEEPBIND=1 adds
 * RTLD_DEEPBIND in the base namespace. A library that opens
 * only in the base namespace goes there with a warning line. Code that
 * calls vek_talvo_stub_dlopen() directly with another target before any
 * stub needed a library leaves the stubs unable to load.
 *
 * First calls are not async-signal-safe; after a successful
 * vek_talvo_stubs_load(), every call of the module's stubs is as safe as the
 * library's function itself.
 *
 * Everything here is hidden: each module (program or shared object) that
 * links a stub set has its own copy of the run-time part and of these
 * functions, which act on the stub sets linked into that module.
 */
#ifndef VEK_TALVO_STUBS_H
#define VEK_TALVO_STUBS_H

#if defined(__GNUC__)
#define VEK_TALVO_STUBS_API __attribute__((visibility("hidden")))
#else
#define VEK_TALVO_STUBS_API
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define VEK_TALVO_STUBS_NOEXCEPT noexcept
#else
#define VEK_TALVO_STUBS_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Called when a first call cannot be served: the library did not load, or
 * the function is missing from it. `library` is the stub set's load name,
 * `symbol` the function's name, `reason` the loader's or the dynamic
 * loader's words. A non-null result is a function to call in its place,
 * with the same arguments; it also serves every later call of that stub.
 * NULL lets the process write its line and abort.
 */
typedef void *(*vek_talvo_stubs_failure_handler)(const char *library, const char *symbol,
                                                 const char *reason);

/*
 * Sets the handler for failed first calls; NULL restores the default (write
 * "could not delay-load <library>: <symbol>: <reason>" to standard error,
 * then abort). Returns the previous handler.
 */
VEK_TALVO_STUBS_API vek_talvo_stubs_failure_handler
vek_talvo_stubs_set_failure_handler(vek_talvo_stubs_failure_handler handler) VEK_TALVO_STUBS_NOEXCEPT;

/*
 * Loads the library of every stub set in this module and resolves all of
 * their functions now, so that no later call has a first-call cost or can
 * fail. Never aborts and calls no handler. Returns 0, or:
 *   ENOENT  the library did not load;
 *   EINVAL  a direct call of the loader gave it another target first;
 *   ENOSYS  a function is missing from the library;
 *   ELOOP   the load name finds the module that holds the stubs itself, or
 *           another copy of its file;
 *   EDEADLK called on a thread that is inside the loader's set-up (from a
 *           signal handler, say);
 *   another errno value that the loader gave.
 * vek_talvo_stubs_error() then says why.
 */
VEK_TALVO_STUBS_API int vek_talvo_stubs_load(void) VEK_TALVO_STUBS_NOEXCEPT;

/*
 * The reason of the last failed vek_talvo_stubs_load() on this thread, or
 * NULL when the last one succeeded or none was made. Like dlerror(), the text
 * belongs to the thread; unlike it, reading does not clear it.
 */
VEK_TALVO_STUBS_API const char *vek_talvo_stubs_error(void) VEK_TALVO_STUBS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VEK_TALVO_STUBS_H */
