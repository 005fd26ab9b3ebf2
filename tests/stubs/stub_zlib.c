/* zlib through its stubs: a streaming deflate and inflate, and crc32. */
#include "stub_report.h"

#include <zlib.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  vt_report_mapped("before", "libz.so.1");
  static unsigned char text[65536];
  for (size_t i = 0; i < sizeof text; ++i) {
    /* Each 4096-byte block shifts the letters by one more: at i = 4096 the 'l' becomes 'm'. The
       highest value is 'v' + 15 = 133, which fits a byte. */
    text[i] = (unsigned char)("vek talvo "[i % 10] + (i / 4096));
  }
  const unsigned long crc = crc32(crc32(0L, Z_NULL, 0), text, sizeof text);

  /* Deflate in small pieces, then inflate into small pieces. */
  static unsigned char packed[70000];
  z_stream out;
  memset(&out, 0, sizeof out);
  int status = deflateInit(&out, Z_BEST_COMPRESSION);
  out.next_out = packed;
  out.avail_out = sizeof packed;
  /* 65 pieces of 1000 bytes and a last one of 536. Resetting next_in relies on deflate taking the
     whole piece, which it does while packed has room. */
  for (size_t at = 0; status == Z_OK && at < sizeof text; at += 1000) {
    out.next_in = text + at;
    out.avail_in = (uInt)(sizeof text - at < 1000 ? sizeof text - at : 1000);
    status = deflate(&out, Z_NO_FLUSH);
  }
  if (status == Z_OK) {
    /* One call must finish the stream, so packed is larger than text. */
    status = deflate(&out, Z_FINISH);
  }
  const unsigned long packedSize = out.total_out;
  deflateEnd(&out);

  static unsigned char unpacked[sizeof text];
  z_stream in;
  memset(&in, 0, sizeof in);
  int back = inflateInit(&in);
  in.next_in = packed;
  in.avail_in = (uInt)packedSize;
  while (back == Z_OK) {
    in.next_out = unpacked + in.total_out;
    /* Output comes in 777-byte pieces, 84 of them and then 268. With unpacked full and no progress
       possible, inflate returns an error code and the loop ends. */
    in.avail_out = (uInt)(sizeof unpacked - in.total_out < 777 ? sizeof unpacked - in.total_out : 777);
    back = inflate(&in, Z_NO_FLUSH);
  }
  const int same = back == Z_STREAM_END && in.total_out == sizeof text &&
                   memcmp(text, unpacked, sizeof text) == 0;
  inflateEnd(&in);

  printf("deflate: %s, inflate: %s\n", status == Z_STREAM_END ? "finished" : "failed",
         same ? "the same bytes back" : "different bytes");
  printf("crc32: %s\n", crc == crc32(0L, unpacked, sizeof unpacked) && crc != 0 ? "agrees" : "differs");
  vt_report_mapped("after", "libz.so.1");
  vt_report_namespace("libz.so.1");
  return 0;
}
