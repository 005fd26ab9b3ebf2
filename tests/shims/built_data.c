/* A library whose exported objects it reads itself: one its constructor
   builds from nothing, as C++ builds a std::string that it exports, and one
   that holds one of its functions, which it tells by its address, as
   libxml2 tells its default error handler. */
#define VT_API __attribute__((visibility("default")))

VT_API const char *vt_built_name;

static const char name[] = "built by the constructor";

__attribute__((constructor)) static void build(void) { vt_built_name = name; }

VT_API const char *vt_built_read(void) { return vt_built_name; }

VT_API void vt_built_default(void) {}

VT_API void (*vt_built_handler)(void) = vt_built_default;

VT_API int vt_built_handler_is_default(void) { return vt_built_handler == vt_built_default; }
