/* An unmodified program linked against the data fixture the ordinary way:
   each object read through the program's own copy, compared with what the
   library and a module opened in a local scope (its first argument) see. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

extern int vt_data_counter;
extern const char vt_data_text[16];
extern int vt_data_zeros[32];
extern const int vt_data_table[4];
extern int vt_data_started;
extern int vt_data_unique;
extern int (*vt_data_by_name)(void);
extern int (*const vt_data_by_address)(void);
extern void (*vt_data_release)(void *);
extern void (*vt_data_weak)(void);
extern const int *vt_data_second;
extern int *const vt_data_counter_address;
extern int vt_data_versioned;
int vt_data_answer(void);
int *vt_data_counter_seen(void);
int vt_data_counter_value(void);
void vt_data_counter_set(int value);
int vt_data_by_name_is_answer(void);

static const char *same(const void *a, const void *b) { return a == b ? "the same" : "another"; }
/* Takes the finished comparison, since standard C has no conversion from a function pointer to the
   const void * that same takes. */
static const char *sameFunction(int same) { return same ? "the same" : "another"; }

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vt_shim_data_user MODULE\n");
    return 2;
  }
  printf("before the first call: started %d\n", vt_data_started);
  printf("text %s, table[2] %d, zeros[31] %d, versioned %d, unique %d\n", vt_data_text, vt_data_table[2],
         vt_data_zeros[31], vt_data_versioned, vt_data_unique);
  printf("by name -> %d, %s function\n", vt_data_by_name(),
         sameFunction(vt_data_by_name == vt_data_answer));
  printf("by address -> %d, %s function\n", vt_data_by_address(),
         sameFunction(vt_data_by_address == vt_data_answer));
  printf("release: %s function as free\n", sameFunction(vt_data_release == free));
  printf("weak: %s\n", vt_data_weak == NULL ? "null" : "set");
  printf("second -> %d, %s object\n", *vt_data_second, same(vt_data_second, &vt_data_table[1]));
  printf("counter address: %s object\n", same(vt_data_counter_address, &vt_data_counter));
  printf("after the first call: started %d\n", vt_data_started);
  printf("the library sees %s counter\n", same(vt_data_counter_seen(), &vt_data_counter));
  printf("the library's by-name object holds %s function as it names\n",
         sameFunction(vt_data_by_name_is_answer()));
  vt_data_counter = 8;
  printf("the program wrote 8, the library reads %d\n", vt_data_counter_value());
  vt_data_counter_set(10);
  printf("the library wrote 10, the program reads %d\n", vt_data_counter);
  void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  int *(*seen)(void) = NULL;
  if (module != NULL) {
    *(void **)&seen = dlsym(module, "vt_data_module_counter");
  }
  if (seen == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  printf("the module sees %s counter\n", same(seen(), &vt_data_counter));
  return 0;
}
