/* Many of the program's functions found in one walk of its objects' hash
   tables, where the walk can tell what a look-up would give. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* `names` holds `count` names, one after another, each ended by a NUL;
   into[0] holds what dlsym(RTLD_DEFAULT, first name) gave here, not null.
   Sets each later into[i] to what dlsym(RTLD_DEFAULT, name) would give,
   where that is sure without a look-up: the one default definition in the
   object that defines the first name, when no other object of this
   namespace defines the name at all. Every other entry is left null, for a
   look-up. */
void vek_talvo_program_definitions(const char *names, int count, void **into);

#ifdef __cplusplus
}
#endif
