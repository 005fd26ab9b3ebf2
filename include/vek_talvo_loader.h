/*
 * vek_talvo loader: delay-loads one target shared library on behalf of the
 * code in this process, in the base link-map namespace or, with
 * VEK_TALVO_NAMESPACE=1 in the environment, in an isolated namespace.
 */
#ifndef VEK_TALVO_LOADER_H
#define VEK_TALVO_LOADER_H

#if defined(__GNUC__)
#define VEK_TALVO_API __attribute__((visibility("default")))
#else
#define VEK_TALVO_API
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define VEK_TALVO_NOEXCEPT noexcept
#else
#define VEK_TALVO_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Opens the target library and returns a handle that may be used like one
 * from dlopen(3), and closed with dlclose(3) by its holder.
 *
 * The first call fixes the target for the life of the process. Later calls
 * must pass an equal path; each gets a fresh reference to the same object.
 *
 * On failure returns NULL:
 *   errno ENOENT  the first call could not open the target (final);
 *   errno EINVAL  the path differs from the first call's, or is NULL;
 *   errno ENOMEM  the first call could not copy the path (it may be retried);
 *   errno EDEADLK called from code that the first call itself is running;
 *   otherwise the open itself failed, and a line on standard error says why.
 */
VEK_TALVO_API void *vek_talvo_stub_dlopen(const char *libraryPath) VEK_TALVO_NOEXCEPT;

/*
 * Does nothing. The loader calls it in the copy of itself that it opens
 * into an isolated namespace, before it opens the target there.
 */
VEK_TALVO_API void vek_talvo_namespace_init(void) VEK_TALVO_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VEK_TALVO_LOADER_H */
