/* libcurl through its stubs: the easy interface on a file:// URL. */
#include "stub_report.h"

#include <curl/curl.h>

#include <stdio.h>
#include <string.h>

/* Writes a 17-byte file, fetches it back with libcurl into a fixed buffer, and prints the result
   between two reports on whether the library is mapped. */
struct received {
  char text[256];
  size_t size;
};

static size_t keep(char *data, size_t size, size_t count, void *where) {
  struct received *got = where;
  const size_t bytes = size * count;
  /* One byte stays out of reach, so the zero set in main still ends the text: after 17 bytes, room
     is 255 - 17 = 238. */
  const size_t room = sizeof got->text - 1 - got->size;
  memcpy(got->text + got->size, data, bytes < room ? bytes : room);
  got->size += bytes < room ? bytes : room;
  /* Claims the whole block even when it was cut, since libcurl takes a smaller count as a write
     error. */
  return bytes;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vt_stub_curl FILE\n");
    return 2;
  }
  /* The file to fetch, written here first. */
  FILE *file = fopen(argv[1], "w");
  if (file == NULL || fputs("hello from a file", file) < 0 || fclose(file) != 0) {
    perror(argv[1]);
    return 1;
  }
  /* Must stay ahead of the first curl call, which maps the library. */
  vt_report_mapped("before", "libcurl.so.4");
  char url[4200];
  snprintf(url, sizeof url, "file://%s", argv[1]);
  struct received got = {{0}, 0};
  CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL *easy = curl_easy_init();
  if (result == CURLE_OK && easy != NULL) {
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got);
    result = curl_easy_perform(easy);
  }
  printf("curl: %s, %zu bytes: %s\n", curl_easy_strerror(result), got.size, got.text);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  vt_report_mapped("after", "libcurl.so.4");
  vt_report_namespace("libcurl.so.4");
  return 0;
}
