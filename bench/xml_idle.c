/* Linked against libxml2 the ordinary way, but this run never calls it: a
   program that needs a heavy library only for some of its work. */
#include <libxml/parser.h>

#include <string.h>

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--parse") == 0) {
    xmlFreeDoc(xmlReadMemory("<a/>", 4, "a.xml", NULL, 0));
  }
  return 0;
}
