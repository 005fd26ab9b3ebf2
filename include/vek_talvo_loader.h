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
 * The path goes to the dynamic loader unchanged: a name without a slash is
 * searched for as if this library had asked (its own run path, $ORIGIN, and
 * then the usual places), not along the caller's run path.
 *
 * On failure returns NULL. These are all the values the loader sets itself:
 *   errno ENOENT  the first call could not open the target (final; also a
 *                 NULL path then), or the loader's record has ended: a call
 *                 from an exit handler or destructor that runs after it;
 *   errno EINVAL  the path differs from the first call's, or is NULL;
 *   errno ENOMEM  the first call could not copy the path (it may be retried);
 *   errno EDEADLK called from code that the first call itself is running;
 *   otherwise the open itself failed, and a line on standard error says why.
 * After a successful call errno holds whatever the dynamic loader left.
 *
 * A child forked while another thread is in the first call must not call
 * this before exec. With VEK_TALVO_NAMESPACE=1, each unload and reload of
 * this library takes a new link-map namespace, and they are few.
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
