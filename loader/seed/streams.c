/* The seed's exports that take a stream. The namespace's code opens its
   streams through the program's C library (the forwards), so nearly every
   stream it holds is the program's, and the program's own functions must
   close it: they unlink it from the program's list of streams before its
   block is freed. The namespace's C library also opens a few streams inside
   itself (setmntent's, say), which only it may close: the program's C library
   refuses a stream whose table of functions is not its own. The commonest
   reads and writes go to the C library that made the stream too: the
   namespace's own would pass, on each call, its check of another C
   library's stream, which looks up symbols under the dynamic loader's
   lock. */
#include "seed_table.h"

#include <stdarg.h>

extern struct vek_talvo_seed_table vt_seed_slots __attribute__((visibility("hidden")));

/* A stream's table of functions follows the FILE itself, as the C library
   lays out each stream it makes. */
struct stream_with_table {
  FILE file;
  const void *functions;
};

static const struct vek_talvo_seed_closers *closers_of(FILE *stream) {
  const struct vek_talvo_seed_streams *streams = &vt_seed_slots.streams;
  if (streams->own.fclose == NULL) {
    return &streams->program;
  }
  const uintptr_t functions = (uintptr_t)((const struct stream_with_table *)stream)->functions;
  return functions - streams->program_start < streams->program_end - streams->program_start
             ? &streams->program
             : &streams->own;
}

__attribute__((visibility("default"))) int fclose(FILE *stream) {
  return closers_of(stream)->fclose(stream);
}

__attribute__((visibility("default"))) int pclose(FILE *stream) {
  return closers_of(stream)->pclose(stream);
}

__attribute__((visibility("default"))) FILE *freopen(const char *path, const char *mode,
                                                     FILE *stream) {
  return closers_of(stream)->freopen(path, mode, stream);
}

__attribute__((visibility("default"))) FILE *freopen64(const char *path, const char *mode,
                                                       FILE *stream) {
  return closers_of(stream)->freopen64(path, mode, stream);
}

__attribute__((visibility("default"))) size_t fwrite(const void *data, size_t size, size_t count,
                                                     FILE *stream) {
  return closers_of(stream)->fwrite(data, size, count, stream);
}

__attribute__((visibility("default"))) int fputs(const char *text, FILE *stream) {
  return closers_of(stream)->fputs(text, stream);
}

__attribute__((visibility("default"))) int fputc(int c, FILE *stream) {
  return closers_of(stream)->fputc(c, stream);
}

__attribute__((visibility("default"))) int putc(int c, FILE *stream) {
  return closers_of(stream)->putc(c, stream);
}

__attribute__((visibility("default"))) int vfprintf(FILE *stream, const char *format,
                                                    va_list arguments) {
  return closers_of(stream)->vfprintf(stream, format, arguments);
}

__attribute__((visibility("default"))) int fprintf(FILE *stream, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = closers_of(stream)->vfprintf(stream, format, arguments);
  va_end(arguments);
  return written;
}

__attribute__((visibility("default"))) int __vfprintf_chk(FILE *stream, int flag,
                                                          const char *format, va_list arguments) {
  return closers_of(stream)->__vfprintf_chk(stream, flag, format, arguments);
}

__attribute__((visibility("default"))) int __fprintf_chk(FILE *stream, int flag,
                                                         const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = closers_of(stream)->__vfprintf_chk(stream, flag, format, arguments);
  va_end(arguments);
  return written;
}

__attribute__((visibility("default"))) size_t fread(void *data, size_t size, size_t count,
                                                    FILE *stream) {
  return closers_of(stream)->fread(data, size, count, stream);
}

__attribute__((visibility("default"))) char *fgets(char *line, int size, FILE *stream) {
  return closers_of(stream)->fgets(line, size, stream);
}

__attribute__((visibility("default"))) int fgetc(FILE *stream) {
  return closers_of(stream)->fgetc(stream);
}

__attribute__((visibility("default"))) int getc(FILE *stream) {
  return closers_of(stream)->getc(stream);
}

/* Every stream: those of the program's list, where the namespace's code
   opened its own, and those its C library keeps. */
__attribute__((visibility("default"))) int fflush(FILE *stream) {
  const struct vek_talvo_seed_streams *streams = &vt_seed_slots.streams;
  if (stream != NULL) {
    return closers_of(stream)->fflush(stream);
  }
  const int program = streams->program.fflush(NULL);
  const int own = streams->own.fflush != NULL ? streams->own.fflush(NULL) : 0;
  return program != 0 ? program : own;
}
