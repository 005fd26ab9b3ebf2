/* The seed's side of the namespace's dlopen and dlmopen (the entries
   themselves are in the assembler forwards, which must keep the caller's
   return address), and the walk over the namespace's objects. */
#include "seed_table.h"

extern __attribute__((visibility("hidden"))) struct vek_talvo_seed_table vt_seed_slots;

/* Asks the loader how to open; before it knows the namespace, as asked. */
struct vek_talvo_seed_open_plan vt_seed_plan_open(const char *file, int mode, const void *caller,
                                                  int dlmopen, long lmid) {
  if (vt_seed_slots.plan_open == NULL) {
    const struct vek_talvo_seed_open_plan asked = {mode, 0};
    return asked;
  }
  return vt_seed_slots.plan_open(file, mode, caller, dlmopen, lmid);
}

/* Opens from the seed, whose search path the loader found to be the
   caller's, then shares what came in. */
void *vt_seed_dlopen_shared(const char *file, int mode) {
  void *handle = vt_seed_slots.namespace_dlopen(file, mode);
  if (handle != NULL) {
    vt_seed_slots.share_opened();
  }
  return handle;
}

void *vt_seed_dlmopen_shared(long lmid, const char *file, int mode) {
  void *handle = vt_seed_slots.namespace_dlmopen(lmid, file, mode);
  if (handle != NULL) {
    vt_seed_slots.share_opened();
  }
  return handle;
}

/* dl_iterate_phdr lists the objects of its caller's namespace, and finds
   the caller by its return address: the call must come from here, so it
   must not become a jump. */
__attribute__((visibility("default"))) int
vt_seed_each_object(int (*callback)(struct dl_phdr_info *, size_t, void *), void *data) {
  const int result = vt_seed_slots.iterate_objects(callback, data);
  __asm__ volatile("" ::: "memory");
  return result;
}
