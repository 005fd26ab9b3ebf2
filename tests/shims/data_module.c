/* A module linked against the data fixture, opened in a local scope: by a
   program that links the fixture too, or by one that does not (then the
   shim is in no scope but the module's own). */
#include <stdio.h>

#define VT_API __attribute__((visibility("default")))

extern int vt_data_counter;
int *vt_data_counter_seen(void);
int vt_data_counter_value(void);

VT_API int *vt_data_module_counter(void) { return &vt_data_counter; }

VT_API void vt_data_module_report(void) {
  printf("the library sees %s counter\n", vt_data_counter_seen() == &vt_data_counter ? "the module's" : "another");
  vt_data_counter = 9;
  printf("the module wrote 9, the library reads %d\n", vt_data_counter_value());
}
