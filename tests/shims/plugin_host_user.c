/* Runs the plugin host and says what each side reads. */
#include <stdio.h>
#include <stdlib.h>

extern int vt_counter;
int vt_run(const char *plugin);
int vt_library_reads(void);
int vt_plugin_pair_first(const char *plugin);
int vt_through_dependency(void);
int vt_environ_has(const char *entry);

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vt_shim_plugin_host_user PLUGIN\n");
    return 2;
  }
  vt_counter = 3;
  printf("the program wrote 3, the dependency reads %d\n", vt_through_dependency());
  printf("the plugin reads %d\n", vt_run(argv[1]));
  printf("the plugin wrote 7, the library reads %d\n", vt_library_reads());
  printf("the plugin reads the pair's first element: %d\n", vt_plugin_pair_first(argv[1]));
  printf("the dependency reads %d\n", vt_through_dependency());
  printf("the program reads %d\n", vt_counter);
  setenv("VT_LATE", "1", 1);
  printf("the program set VT_LATE=1, the library's environ has it: %s\n",
         vt_environ_has("VT_LATE=1") ? "yes" : "no");
  return 0;
}
