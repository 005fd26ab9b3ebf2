/* An unmodified program linked against libxml2 the ordinary way. After its
   first call it names which of the objects named in its second argument
   (the real library's tree, blank-separated) are in the program's own
   namespace, leaving out what lies in the directory that is its first
   argument (the shim's). */
#define _GNU_SOURCE
#include <libxml/parser.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

static char found[4096];
static const char *shimDir;

static int collect(struct dl_phdr_info *info, size_t size, void *tree) {
  (void)size;
  if (strncmp(info->dlpi_name, shimDir, strlen(shimDir)) == 0) {
    return 0;
  }
  const char *slash = strrchr(info->dlpi_name, '/');
  const char *base = slash != NULL ? slash + 1 : info->dlpi_name;
  char names[4096];
  snprintf(names, sizeof names, "%s", (const char *)tree);
  for (char *name = strtok(names, " "); name != NULL; name = strtok(NULL, " ")) {
    if (strcmp(base, name) == 0) {
      strncat(found, " ", sizeof found - strlen(found) - 1);
      strncat(found, base, sizeof found - strlen(found) - 1);
    }
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: vt_shim_xml_user SHIM-DIR NAMES\n");
    return 2;
  }
  shimDir = argv[1];
  static const char document[] = "<talvo><vek/></talvo>";
  xmlDocPtr doc = xmlReadMemory(document, (int)strlen(document), "talvo.xml", NULL, 0);
  printf("parsed -> %s\n", doc != NULL ? "yes" : "no");
  xmlFreeDoc(doc);
  dl_iterate_phdr(collect, argv[2]);
  printf("in the program's namespace:%s\n", found[0] != '\0' ? found : " none of them");
  return 0;
}
