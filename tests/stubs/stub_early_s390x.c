/* Preloaded into the stub scenario: its constructor runs before the
   program's own, and before those of the stubs' run-time part the program
   links, and makes a first call from there through the program's s390x step
   (VT_EARLY_STEP), which the program exports for it. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char *stub_s390x(const char *step);

__attribute__((constructor)) static void firstCallBeforeTheProgramsConstructors(void) {
  const char *step = getenv("VT_EARLY_STEP");
  if (step == NULL) {
    return;
  }
  const char *result = stub_s390x(step);
  char line[512];
  const size_t size = strlen(result) < sizeof line - 16 ? strlen(result) : sizeof line - 16;
  memcpy(line, "early: ", 7);
  memcpy(line + 7, result, size);
  line[7 + size] = '\n';
  (void)!write(STDOUT_FILENO, line, 8 + size);
}
