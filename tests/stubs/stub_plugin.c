/* A plugin that uses zlib through stubs. Built with default visibility, it
   still must not export the stubs: the library's own calls to its exports
   would bind back to them. */
#include <zlib.h>

unsigned long vt_plugin_crc(const unsigned char *data, unsigned length) {
  return crc32(0L, data, length);
}
