/* Many of the program's functions found in one walk of its objects' hash
   tables, where the walk can tell what a look-up would give. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct r_debug;

/* `names` holds `count` names, one after another, each ended by a NUL;
   into[0] holds what dlsym(RTLD_DEFAULT, first name) gave here, not null.
   Sets each later into[i] to what dlsym(RTLD_DEFAULT, name) would give,
   where that is sure without a look-up: the one default definition in the
   object that defines the first name, when no other object of this
   namespace defines the name at all. Every other entry is left null, for a
   look-up. `debug` is the dynamic loader's r_debug, whose list of
   namespaces tells of an auditing library. */
void vek_talvo_program_definitions(const char *names, int count, void **into, const struct r_debug *debug);

/* A name, with the version a look-up asks for (null for none), and what
   vek_talvo_home_definitions found for it. */
struct vek_talvo_definition {
  const char *name;
  const char *version;
  /* The home object's own definition, as a look-up of the name at that
     version in it alone gives; null when the walk cannot tell it. */
  void *own;
  /* 0 when no other object of this namespace defines the name at all, so
     that a look-up in any of its scopes gives `own` or nothing; 1 when one
     does, or the walk cannot tell (then ask the look-up). */
  int elsewhere;
};

/* For each of `count` names, from one walk of this namespace's hash tables:
   the definition in the object that holds `home`, and whether any other
   object defines the name. An auditing library loaded makes every entry
   unsure, as for vek_talvo_program_definitions. */
void vek_talvo_home_definitions(const void *home, struct vek_talvo_definition *each, int count);

#ifdef __cplusplus
}
#endif
