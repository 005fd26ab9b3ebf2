/* A library whose exported object its constructor builds from nothing, as
   C++ builds a std::string that it exports, and which it reads itself. */
#define VT_API __attribute__((visibility("default")))

VT_API const char *vt_built_name;

static const char name[] = "built by the constructor";

__attribute__((constructor)) static void build(void) { vt_built_name = name; }

VT_API const char *vt_built_read(void) { return vt_built_name; }
