// Where the generator looks and where it writes: an installed copy looks for
// the run-time part it links into a shim only where it is installed, never
// in the tree it was built in; and no output takes the place of the library
// it is made from. One fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

std::vector<Case> cases() {
  std::vector<Case> all;
  // A copy in a prefix without the run-time part beside it, while the build
  // tree still holds one: refused, and the tree is not among the places
  // named.
  all.push_back({.name = "InstalledCopyDoesNotSearchItsBuildTree",
                 .program = "/bin/sh",
                 .setup = {"mkdir -p p/bin && cp @GENERATOR@ p/bin/"},
                 .steps = {"-c", "p/bin/vek-talvo-stubs --shim s @A@ 2>err; echo status $?; "
                                 "grep -o 'no run-time part for ' err; grep -c '@STUBS@' err; true"},
                 .out = "status 1\nno run-time part for \n0\n",
                 .flags = kShim});

  // The stub source written over the library it is read from: by -o, by
  // the default name (a library file named SONAME.stubs.S), and through a
  // link to it. Refused, and the file is as it was.
  struct Overwrite {
    const char *name;
    const char *setup; // makes `orig` and the library
    const char *call;
    const char *output;
  };
  const Overwrite overwrites[] = {
      {"ByTheOutputOption", "cp @A@ orig && cp orig libvt_target_a.so", "-o libvt_target_a.so libvt_target_a.so",
       "libvt_target_a.so"},
      {"ByTheDefaultName",
       "echo 'int vt_named(void) { return 1; }' > named.c && "
       "cc -shared -fPIC -o orig -Wl,-soname,libvt_named.so.1 named.c && cp orig libvt_named.so.1.stubs.S",
       "libvt_named.so.1.stubs.S", "libvt_named.so.1.stubs.S"},
      {"ThroughALink", "cp @A@ orig && cp orig libvt_target_a.so && ln -s libvt_target_a.so link.so",
       "-o link.so libvt_target_a.so", "link.so"},
  };
  for (const Overwrite &overwrite : overwrites) {
    all.push_back({.name = std::string("StubsDoNotReplaceTheirLibrary") + overwrite.name,
                   .program = "/bin/sh",
                   .setup = {overwrite.setup},
                   .steps = {"-c", std::string("@GENERATOR@ ") + overwrite.call + " 2>err; echo status $?; "
                                   "cmp -s " + overwrite.output + " orig && echo as it was; "
                                   "sed 's/.*: it is/it is/' err"},
                   .out = "status 1\nas it was\nit is the library the stubs are made from, which they "
                          "must not replace; name another file with -o\n"});
  }

  // Stubs written to a FIFO (as to /dev/stdout): into it, for its reader,
  // and the FIFO stays; a rename would put a file in its place, in /dev for
  // /dev/stdout, that its reader never sees.
  all.push_back({.name = "StubsWrittenToAFifoGoIntoIt",
                 .program = "/bin/sh",
                 .setup = {"mkfifo p"},
                 .steps = {"-c", "{ @GENERATOR@ -o p @A@ 2>/dev/null; echo status $? > st; } & "
                                 "timeout 10 cat p > got; wait; head -c 2 got; echo; cat st; "
                                 "test -p p && echo still a FIFO; ls -A | grep -c '^p\\.'; true"},
                 .out = "/*\nstatus 0\nstill a FIFO\n0\n"});
  // An output named by a link to a descriptor (/dev/stdout, /dev/fd/1; a
  // link of our own to /proc/self/fd/1 stands for them here) while it is
  // a regular file (> got, >> got): written through the descriptor, where
  // the shell put it, and the link stays. A rename would put the file in
  // place of the link, in /dev for /dev/stdout, and the descriptor's file
  // would get nothing. The launcher is written the same way.
  struct ThroughDescriptor {
    const char *name;
    const char *call;
    const char *got; // how got begins: the stubs' first bytes, after what was in it
  };
  const ThroughDescriptor throughDescriptors[] = {
      {"StubsToStandardOutputInAFile", "-o out @A@ > got", "/*"},
      {"StubsAppendedToStandardOutputInAFile", "-o out @A@ >> got", "ab/*"},
      {"StubsToDevFdOneInAFile", "-o /dev/fd/1 @A@ > got", "/*"},
  };
  for (const ThroughDescriptor &through : throughDescriptors) {
    all.push_back({.name = std::string(through.name) + "GoesIntoIt",
                   .program = "/bin/sh",
                   .setup = {"ln -s /proc/self/fd/1 out && printf ab > got"},
                   .steps = {"-c", std::string("@GENERATOR@ ") + through.call + " 2>err; echo status $?; "
                                   "head -c " + std::to_string(std::string(through.got).size()) + " got; echo; "
                                   "test -L out && readlink out; ls -A | grep -c '^out\\.'; cat err"},
                   .out = std::string("status 0\n") + through.got + "\n/proc/self/fd/1\n0\n"});
  }
  // An output named by a link that leads nowhere: /dev/stdout while
  // standard output is closed is one (a link of our own to
  // /proc/self/fd/1 stands for it here), a plain dangling link another.
  // Refused with the reason, and the link stays: a rename would put a file
  // in its place, in /dev for /dev/stdout. The launcher writes the same way.
  struct Nowhere {
    const char *name;
    const char *link;
    const char *call;
    const char *why;
    unsigned flags;
  };
  const Nowhere nowheres[] = {
      {"StubsToAClosedStandardOutput", "/proc/self/fd/1", "-o out @A@ >&-", "No such file or directory", 0},
      {"StubsToADanglingLink", "gone/x.S", "-o out @A@", "No such file or directory", 0},
      {"StubsToALinkLoop", "out", "-o out @A@", "Too many levels of symbolic links", 0},
      {"LauncherToAClosedStandardOutput", "/proc/self/fd/1",
       "--program @TREES@/runpath/user --shim s --launcher out >&-", "No such file or directory", kShim},
  };
  for (const Nowhere &nowhere : nowheres) {
    all.push_back({.name = std::string(nowhere.name) + "LeavesTheLinkAsItWas",
                   .program = "/bin/sh",
                   .setup = {std::string("ln -s ") + nowhere.link + " out"},
                   .steps = {"-c", std::string("@GENERATOR@ ") + nowhere.call + " 2>err; echo status $?; "
                                   "test -L out && readlink out; ls -A | grep -c '^out\\.'; "
                                   "sed 's/^.*: //' err"},
                   .out = std::string("status 1\n") + nowhere.link + "\n0\n" + nowhere.why + "\n",
                   .flags = nowhere.flags});
  }

  // A shim made from the linker's name of a library (libz.so, which only a
  // development package installs, and what CMake's imported targets name)
  // loads it by the SONAME's link beside it: the shim still works once the
  // linker's name is gone, as on a machine without that package. Another
  // link that is not the same file is not taken for it.
  const std::string library = "echo 'int vt_q(void) { return 4; }' > q.c && "
                              "echo 'int vt_q(void); int main(void) { return vt_q(); }' > u.c && "
                              "cc -shared -fPIC -o libvt_q.so.1.0 -Wl,-soname,libvt_q.so.1 q.c && "
                              "ln -s libvt_q.so.1.0 libvt_q.so.1 && ln -s libvt_q.so.1 libvt_q.so && "
                              "cc -o user u.c -L. -lvt_q";
  all.push_back({.name = "AShimOfTheLinkersNameLoadsTheSonamesLink",
                 .program = "/bin/sh",
                 .setup = {library},
                 .steps = {"-c", "@GENERATOR@ --shim s libvt_q.so && @GENERATOR@ --describe s/libvt_q.so.1 | "
                                 "grep 'load name' && rm libvt_q.so && LD_LIBRARY_PATH=s:@LOADER_DIR@ ./user; "
                                 "echo status $?"},
                 .out = "made s/libvt_q.so.1: 1 function\n  load name: @TMP@/libvt_q.so.1\nstatus 4\n",
                 .flags = kShim});
  all.push_back({.name = "AShimKeepsItsLinkWhenTheSonamesNamesAnotherFile",
                 .program = "/bin/sh",
                 .setup = {library + " && rm libvt_q.so.1 libvt_q.so && cp libvt_q.so.1.0 libvt_q.so.1 && ln -s libvt_q.so.1.0 libvt_q.so"},
                 .steps = {"-c", "@GENERATOR@ --shim s libvt_q.so > /dev/null && "
                                 "@GENERATOR@ --describe s/libvt_q.so.1 | grep 'load name'"},
                 .out = "  load name: @TMP@/libvt_q.so\n",
                 .flags = kShim});
  return all;
}

class GeneratorPlace : public testing::TestWithParam<Case> {};

TEST_P(GeneratorPlace, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(GeneratorPlace, GeneratorPlace, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
