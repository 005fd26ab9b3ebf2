// Streams handed between a program and a library, in both modes: one list of
// streams, so that either side closes what the other opened, by every way
// of opening one, and the program's exit afterwards finds its list whole.
// One fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt_test {
namespace {

const char kStreamer[] = "open:@FIX@/libvt_streamer.so";
const char kOpened[] = "open -> ok\n";

struct Handoff {
  const char *name;
  std::vector<std::string> steps;
  std::string out;
  std::vector<std::pair<std::string, std::string>> files = {};
};

std::vector<Case> handoffCases() {
  const std::string words = "the program's words";
  const std::vector<Handoff> scenarios = {
      // The library closes the program's stream, whose block the program's
      // next stream takes; the exit then writes what that one holds.
      {"ProgramsStreamWrittenAndClosedByTheLibrary",
       {kStreamer, "taken"},
       "taken -> closed 0, holds: the program's line\nthe library's line\n",
       {{"@TMP@/later", "left for the exit\n"}}},
      // The library's stream, of each kind it can make, written to and
      // closed by the program.
      {"LibrarysFopenClosedByTheProgram", {kStreamer, "made:fopen"},
       "fopen -> written yes, closed 0, holds: " + words + "\n"},
      {"LibrarysFopen64ClosedByTheProgram", {kStreamer, "made:fopen64"},
       "fopen64 -> written yes, closed 0, holds: " + words + "\n"},
      {"LibrarysFdopenClosedByTheProgram", {kStreamer, "made:fdopen"},
       "fdopen -> written yes, closed 0, holds: " + words + "\n"},
      {"LibrarysTmpfileClosedByTheProgram", {kStreamer, "made:tmpfile"},
       "tmpfile -> written yes, closed 0, holds: (a file of its own)\n"},
      {"LibrarysTmpfile64ClosedByTheProgram", {kStreamer, "made:tmpfile64"},
       "tmpfile64 -> written yes, closed 0, holds: (a file of its own)\n"},
      {"LibrarysPopenClosedByTheProgram", {kStreamer, "made:popen"},
       "popen -> written yes, closed 0, holds: " + words + "\n"},
      {"LibrarysFmemopenClosedByTheProgram", {kStreamer, "made:fmemopen"},
       "fmemopen -> written yes, closed 0, holds: " + words + "\n"},
      {"LibrarysMemstreamClosedByTheProgram", {kStreamer, "made:open_memstream"},
       "open_memstream -> written yes, closed 0, holds: " + words + "\n"},
      {"LibrarysWideMemstreamClosedByTheProgram", {kStreamer, "made:open_wmemstream"},
       "open_wmemstream -> written yes, closed 0, holds: " + words + "\n"},
      {"LibrarysCookieStreamClosedByTheProgram", {kStreamer, "made:fopencookie"},
       "fopencookie -> written yes, closed 0, holds: " + words + "\n"},
      // The command's status is known to the C library that started it.
      {"LibrarysPipeWrittenByTheProgramClosedByTheLibrary",
       {kStreamer, "piped"},
       "piped -> command's status 0, holds: " + words + "\n"},
      {"ProgramsStreamReopenedByTheLibrary",
       {kStreamer, "reopened"},
       "reopened -> the same stream, closed 0, holds: the library's line\n"},
      // fflush(NULL) in the library reaches the streams it opened.
      {"LibraryFlushesEveryStreamOfItsOwn",
       {kStreamer, "flushed"},
       "flushed -> 0, holds: the library's line\n"},
      // A stream its C library opened inside itself stays that C library's.
      {"StreamTheLibrarysCLibraryOpenedItselfClosedByTheLibrary",
       {kStreamer, "own"},
       "own -> 1\n"},
  };
  // Python hands OpenSSL the stream of its key log, which libcrypto (behind
  // a shim) closes; Python's next file then takes its block. The exit would
  // walk a cycle for ever: the timeout ends it.
  const char kKeyLog[] = "import ssl\n"
                         "for i in range(20):\n"
                         "    c = ssl.create_default_context()\n"
                         "    c.keylog_filename = 'keys%d' % (i % 3)\n"
                         "    del c\n"
                         "    with open('other', 'w') as f:\n"
                         "        f.write('x')\n"
                         "print(open('keys0').read().startswith('# TLS secrets log file'))\n";
  // The library's reads and writes of its stream go to the C library that
  // made it: the namespace's own would wait for the dynamic loader's lock,
  // which the program's thread holds while a constructor runs.
  std::vector<Handoff> whileOpening;
  for (const char *op : {"fwrite", "fputs", "fputc", "putc", "fprintf", "vfprintf", "__fprintf_chk",
                         "__vfprintf_chk", "fflush", "fread", "fgets", "fgetc", "getc"}) {
    whileOpening.push_back({"", {kStreamer, std::string("while-opening:") + op + ",@FIX@/libvt_waiter.so"},
                            std::string(op) + " -> done while the module opened\n"});
  }
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    for (const Handoff &scenario : whileOpening) {
      const std::string op = scenario.out.substr(0, scenario.out.find(' '));
      all.push_back({.name = mode.label + std::string("LibraryUses") + op + "WhileAConstructorWaitsForIt",
                     .program = VT_HANDOFF_PATH,
                     .env = {mode.env},
                     .steps = scenario.steps,
                     .out = kOpened + scenario.out,
                     .flags = mode.flags});
    }
    if (!std::string(VT_GENERATOR_PATH).empty()) {
      all.push_back({.name = mode.label + std::string("PythonKeyLogThroughALibcryptoShim"),
                     .program = "timeout",
                     .env = {mode.env, "LD_LIBRARY_PATH=@TMP@/shim:@LOADER_DIR@"},
                     .setup = {"@GENERATOR@ --shim shim $(cc -print-file-name=libcrypto.so.3)"},
                     .steps = {"60", "python3", "-c", kKeyLog},
                     .out = "True\n",
                     .flags = mode.flags | kShim | kSystem});
    }
    for (const Handoff &scenario : scenarios) {
      all.push_back({.name = mode.label + std::string(scenario.name),
                     .program = VT_HANDOFF_PATH,
                     .env = {mode.env},
                     .steps = scenario.steps,
                     .out = kOpened + scenario.out,
                     .flags = mode.flags,
                     .files = scenario.files});
    }
  }
  return all;
}

class StreamHandedOver : public testing::TestWithParam<Case> {};

TEST_P(StreamHandedOver, Behaves) {
  // In isolation the seed gives the program's closers a stream of the
  // library's.
  Case c = GetParam();
  c.flags |= kSharing;
  check(c);
}

INSTANTIATE_TEST_SUITE_P(Namespace, StreamHandedOver, testing::ValuesIn(handoffCases()),
                         CaseName{});

} // namespace
} // namespace vt_test
