// vek-talvo-stubs --program: a program's tree found as the dynamic linker
// would find it (DT_RPATH, DT_RUNPATH, $ORIGIN and $PLATFORM,
// LD_LIBRARY_PATH, its cache, a missing library, a cycle), and each reason
// a library is kept, each shown by a fixture of its own. Each case writes
// the shims, and runs the program with them where it can start.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

// The generator on a fixture program, with every library's line; then what
// the program prints with the shims in front, or that nothing was written.
std::string shimmed(const std::string &program) {
  // The && starts the program only after the generator succeeded, so a failure there leaves the
  // program's line out of the output. The shell expands $LD_LIBRARY_PATH from the case's
  // environment: s is searched first, and the folders that the case set still follow it. The name
  // s is relative, so both commands have to run in the same folder.
  return "@GENERATOR@ --program @TREES@/" + program + " --shim s --verbose && "
         "LD_LIBRARY_PATH=s:$LD_LIBRARY_PATH @TREES@/" + program;
}

// Kept apart from the dynamic linker's line because the two are not always neighbours: in the
// cycle case a library's line comes between them.
const char kLibc[] = "kept libc.so.6: of the C library's family, which loads as one with the dynamic linker\n";
// The file name of the dynamic linker differs between architectures, so it stays a placeholder
// here.
const char kLdSo[] = "kept @LD_SO@: the dynamic linker\n";

std::vector<Case> cases() {
  std::vector<Case> all;

  // The tree: which file each need resolves to, and how.
  all.push_back({.name = "LibraryPathComesBeforeTheProgramsRunpath",
                 .program = "/bin/sh",
                 .env = {"LD_LIBRARY_PATH=@TREES@/other"},
                 .steps = {"-c", shimmed("runpath/user")},
                 .out = std::string("delay-loaded libvt_tree_b.so.1: @TREES@/runpath/../lib/libvt_tree_b.so.1\n"
                                    "delay-loaded libvt_tree_a.so.1: @TREES@/other/libvt_tree_a.so.1\n") +
                        kLibc + kLdSo +
                        "made s: 2 of 4 libraries delay-loaded; 2 objects no longer loaded at start-up, 0 of them "
                        "needed only by delay-loaded libraries\n"
                        "b 2\n",
                 .flags = kShim});
  all.push_back({.name = "RpathOfTheLoaderChainComesBeforeLibraryPathSoItsLibrariesAreKept",
                 .program = "/bin/sh",
                 .env = {"LD_LIBRARY_PATH=@TREES@/other"},
                 .steps = {"-c", shimmed("rpath/user")},
                 .out = std::string("kept libvt_tree_b.so.1: libvt_tree_b.so.1, as @TREES@/rpath/user needs it, is "
                                    "found through the DT_RPATH of @TREES@/rpath/user, which has no DT_RUNPATH: the "
                                    "dynamic linker searches it before LD_LIBRARY_PATH\n"
                                    "kept libvt_tree_a.so.1: libvt_tree_a.so.1, as @TREES@/rpath/user needs it, is "
                                    "found through the DT_RPATH of @TREES@/rpath/user, which has no DT_RUNPATH: the "
                                    "dynamic linker searches it before LD_LIBRARY_PATH\n") +
                        kLibc + kLdSo +
                        "made s: 0 of 4 libraries delay-loaded; 0 objects no longer loaded at start-up, 0 of them "
                        "needed only by delay-loaded libraries\n"
                        "b 2\n",
                 .flags = kShim});
  all.push_back({.name = "RunpathWithOriginAndPlatformInBraces",
                 .program = "/bin/sh",
                 .steps = {"-c", shimmed("platform/user")},
                 .out = std::string("delay-loaded libvt_tree_b.so.1: @TREES@/platform/../plat-@*@/libvt_tree_b.so.1\n"
                                    "delay-loaded libvt_tree_a.so.1: @TREES@/platform/../plat-@*@/libvt_tree_a.so.1\n") +
                        kLibc + kLdSo +
                        "made s: 2 of 4 libraries delay-loaded; 2 objects no longer loaded at start-up, 0 of them "
                        "needed only by delay-loaded libraries\n"
                        "b 2\n",
                 .flags = kShim});
  all.push_back({.name = "LibraryPathAloneFindsTheTree",
                 .program = "/bin/sh",
                 .env = {"LD_LIBRARY_PATH=@TREES@/lib"},
                 .steps = {"-c", shimmed("plain/user")},
                 .out = std::string("delay-loaded libvt_tree_b.so.1: @TREES@/lib/libvt_tree_b.so.1\n"
                                    "delay-loaded libvt_tree_a.so.1: @TREES@/lib/libvt_tree_a.so.1\n") +
                        kLibc + kLdSo +
                        "made s: 2 of 4 libraries delay-loaded; 2 objects no longer loaded at start-up, 0 of them "
                        "needed only by delay-loaded libraries\n"
                        "b 2\n",
                 .flags = kShim});
  // The fixture's cache, written by ldconfig, lists cached/ alone of the
  // fixture's folders.
  all.push_back({.name = "TheDynamicLinkersCacheFindsWhatNoPathNames",
                 .program = "/bin/sh",
                 .env = {"VEK_TALVO_LD_SO_CACHE=@TREES@/ld.so.cache"},
                 .steps = {"-c", "@GENERATOR@ --program @TREES@/plain/user --shim s --verbose && ls s"},
                 .out = std::string("delay-loaded libvt_tree_b.so.1: @TREES@/cached/libvt_tree_b.so.1\n"
                                    "delay-loaded libvt_tree_a.so.1: @TREES@/cached/libvt_tree_a.so.1\n") +
                        kLibc + kLdSo +
                        "made s: 2 of 4 libraries delay-loaded; 2 objects no longer loaded at start-up, 0 of them "
                        "needed only by delay-loaded libraries\n"
                        "libvt_tree_a.so.1\nlibvt_tree_b.so.1\n",
                 .flags = kShim});
  // A need named by a path, with $ORIGIN, which is the program's folder.
  all.push_back({.name = "ANeedNamedByAPathWithOriginIsExpanded",
                 .program = "/bin/sh",
                 .steps = {"-c", shimmed("origin/user")},
                 .out = std::string("kept $ORIGIN/libvt_tree_b.so.1: its shim cannot be made: the SONAME "
                                    "\"$ORIGIN/libvt_tree_b.so.1\" is not a plain file name (no '/', not '.' or "
                                    "'..', no control characters), so it cannot name the shim\n") +
                        kLibc + "delay-loaded libvt_tree_a.so.1: @TREES@/origin/libvt_tree_a.so.1\n" + kLdSo +
                        "made s: 1 of 4 libraries delay-loaded; 1 object no longer loaded at start-up, 0 of them "
                        "needed only by delay-loaded libraries\n"
                        "b 2\n",
                 .flags = kShim});
  all.push_back({.name = "AMissingLibraryIsAnErrorAndNothingIsWritten",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --program @TREES@/missing/user --shim s; echo status $?; "
                                 "[ -e s ] || echo no folder"},
                 .out = "status 1\nno folder\n",
                 .err = "vek-talvo-stubs: @TREES@/missing/user: libvt_tree_gone.so.1, which @TREES@/missing/user "
                        "needs, is not found where the dynamic linker would look: the program would not start\n",
                 .flags = kShim});
  // A program that is no ELF object at all: said once, in the words the
  // generator has for such a library, and nothing is written.
  struct NotAProgram {
    const char *name;
    const char *setup;
    const char *why;
  };
  const NotAProgram notPrograms[] = {
      {"AScript", "printf '#!/bin/sh\\necho hi\\n' > p && chmod +x p", "is not an ELF file"},
      {"AnEmptyFile", ": > p && chmod +x p", "is not an ELF file"},
      {"AFolder", "mkdir p", "is a directory"},
  };
  for (const NotAProgram &p : notPrograms) {
    all.push_back({.name = std::string(p.name) + "IsNoProgramToShim",
                   .program = "/bin/sh",
                   .setup = {p.setup},
                   .steps = {"-c", "@GENERATOR@ --program ./p --shim s; echo status $?; [ -e s ] || echo no folder"},
                   .out = "status 1\nno folder\n",
                   .err = std::string("vek-talvo-stubs: ./p: ") + p.why + "\n"});
  }
  // A library of the tree without section headers, which the dynamic
  // linker loads all the same: its symbols cannot be read, so the tree
  // cannot be judged; said so, and nothing is written.
  all.push_back({.name = "ALibraryWithoutSectionHeadersIsSaidToHaveNone",
                 .program = "/bin/sh",
                 .setup = {"echo 'int vt_bare(void) { return 7; }' > l.c && "
                           "echo 'int vt_bare(void); int main(void) { return vt_bare() - 7; }' > m.c && "
                           "cc -shared -fPIC -o libvt_bare.so.1 -Wl,-soname,libvt_bare.so.1 l.c && "
                           "cc -o m m.c -L. -l:libvt_bare.so.1 -Wl,--enable-new-dtags,-rpath,@TMP@ && "
                           "printf '\\000\\000\\000\\000\\000\\000\\000\\000' | "
                           "dd of=libvt_bare.so.1 bs=1 seek=40 conv=notrunc 2>/dev/null && "
                           "printf '\\000\\000\\000\\000' | dd of=libvt_bare.so.1 bs=1 seek=60 conv=notrunc 2>/dev/null"},
                 .steps = {"-c", "./m && echo runs; @GENERATOR@ --program ./m --shim s; echo status $?; "
                                 "[ -e s ] || echo no folder"},
                 .out = "runs\nstatus 1\nno folder\n",
                 .err = "vek-talvo-stubs: ./m: @TMP@/libvt_bare.so.1 has no section headers, so its dynamic symbols "
                        "cannot be read\n",
                 .flags = kShim});
  all.push_back({.name = "ACycleOfNeedsLoadsEachLibraryOnce",
                 .program = "/bin/sh",
                 .steps = {"-c", shimmed("cycle/user")},
                 .out = std::string("delay-loaded libvt_cycle_one.so.1: @TREES@/cycle/libvt_cycle_one.so.1\n") + kLibc +
                        "delay-loaded libvt_cycle_two.so.1: @TREES@/cycle/libvt_cycle_two.so.1\n" + kLdSo +
                        "made s: 2 of 4 libraries delay-loaded; 2 objects no longer loaded at start-up, 0 of them "
                        "needed only by delay-loaded libraries\n"
                        "sum 3\n",
                 .flags = kShim});

  // The keep rules: the library is kept, with its reason, and the program
  // starts as before.
  struct Kept {
    const char *name;
    const char *program;
    const char *line;
    const char *output;
  };
  const Kept kept[] = {
      {"AThreadLocalTheProgramUses", "keep/tls_user",
       "kept libvt_keep_tls.so.1: its thread-local vt_keep_tls is used by @TREES@/keep/tls_user\n", "tls 3\n"},
      {"ADataObjectItsShimLeavesOut", "keep/private_user",
       "kept libvt_keep_private.so.1: vt_keep_pointer, which @TREES@/keep/private_user uses, is left out of its "
       "shim: data object: points into the library's private writable data (at @*@), which the library would "
       "write and the program would not see\n",
       "pointer @*@, count 8\n"},
      {"ACopyRelocationAgainstAnObjectItsShimDoesNotServe", "keep/copy_user",
       "kept libvt_keep_private.so.1: @TREES@/keep/copy_user copies vt_keep_pointer (a copy relocation), an object "
       "its shim does not serve: data object: points into the library's private writable data (at @*@), which "
       "the library would write and the program would not see\n",
       "pointer @*@, count 8\n"},
      {"ALibraryWithStaticTls", "keep/static_tls_user",
       "kept libvt_keep_static_tls.so.1: it uses static TLS (DF_STATIC_TLS), which a library opened after start-up "
       "may find no room for\n",
       "static tls 1\n"},
      {"ALibraryNeededOnlyForItsConstructor", "keep/constructor_user",
       "kept libvt_keep_constructor.so.1: the tree uses none of its names, and it has constructors of its own, "
       "which it may be needed for\n",
       "constructor\nmain\n"},
      {"ALibraryNeededOnlyForItsInitFunction", "keep/init_user",
       "kept libvt_keep_init.so.1: the tree uses none of its names, and it has constructors of its own, which it may "
       "be needed for\n",
       "init function\nmain\n"},
      {"AProtectedFunctionWhoseAddressTheProgramTakes", "keep/protected_function_user",
       "kept libvt_keep_protected_function.so.1: its protected function vt_keep_protected, whose address "
       "@TREES@/keep/protected_function_user takes, would have two: its own, which it binds to itself, and its "
       "shim's stub, which every other object would take\n",
       "same address 1\n"},
      {"AFilter", "keep/filter_user",
       "kept libvt_keep_filter.so.1: it is a filter (DT_FILTER or DT_AUXILIARY): the dynamic linker takes its "
       "names from another library's definitions, which its shim would not follow\n",
       "filtered 2\n"},
      {"ALibraryNeededByAnotherNameThanItsSoname", "keep/renamed_user",
       "kept libvt_keep_renamed.so.2: libvt_keep_renamed.so.1, as @TREES@/keep/renamed_user needs it, is not its "
       "SONAME libvt_keep_renamed.so.2, which names the shim\n",
       "renamed 5\n"},
  };
  for (const Kept &k : kept) {
    all.push_back({.name = std::string("Keeps") + k.name,
                   .program = "/bin/sh",
                   .steps = {"-c", shimmed(k.program)},
                   .out = std::string(k.line) + kLibc + kLdSo +
                          "made s: 0 of 3 libraries delay-loaded; 0 objects no longer loaded at start-up, 0 of them "
                          "needed only by delay-loaded libraries\n" +
                          k.output,
                   .flags = kShim});
  }
  // On ppc64el DT_INIT names the start files' _init past a call stub at the
  // start of .init: a library with no constructor of its own is a shim
  // there too. Read, not run: the program is ppc64el's, and this build has
  // no run-time part of ppc64el's to build its shims with.
  all.push_back({.name = "OnPpc64elTheStartFilesInitIsNoConstructor",
                 .program = "/bin/sh",
                 .steps = {"-c", "test -e @TREES@/ppc64el/constructor_user || { echo 'no ppc64el fixture: "
                                 "make_trees.sh found no powerpc64le-linux-gnu-gcc' >&2; exit 1; }; "
                                 "@GENERATOR@ --program @TREES@/ppc64el/constructor_user --shim s --verbose"},
                 .out = "kept libvt_keep_constructor.so.1: the tree uses none of its names, and it has constructors "
                        "of its own, which it may be needed for\n"
                        "delay-loaded libvt_tree_a.so.1: @TREES@/ppc64el/libvt_tree_a.so.1\n"
                        "kept libc.so.6: of the C library's family, which loads as one with the dynamic linker\n"
                        "kept ld64.so.2: the dynamic linker\n",
                 .err = "vek-talvo-stubs: cannot build the shims in s: no run-time part for ppc64el @**@\n",
                 .status = "exit 1",
                 .flags = kShim});
  // The first of two definitions wins for every object; the second
  // library can still be a shim.
  all.push_back({.name = "KeepsALibraryThatInterposesANameAnotherDefines",
                 .program = "/bin/sh",
                 .steps = {"-c", shimmed("keep/interpose_user")},
                 .out = std::string("kept libvt_keep_first.so.1: it interposes vt_keep_shared_name, which "
                                    "@TREES@/keep/libvt_keep_second.so.1 defines as well\n"
                                    "delay-loaded libvt_keep_second.so.1: @TREES@/keep/libvt_keep_second.so.1\n") +
                        kLibc + kLdSo +
                        "made s: 1 of 4 libraries delay-loaded; 1 object no longer loaded at start-up, 0 of them "
                        "needed only by delay-loaded libraries\n"
                        "shared 1, first 1, second 2\n",
                 .flags = kShim});
  // What a library binds or needs at start-up as linked directly, which a
  // shim's opening would change, in either mode: each library is kept, with
  // its reason, and the program prints what it prints without shims.
  struct Bound {
    const char *name;
    const char *program;
    std::string lines;
    const char *made;
    const char *output;
  };
  const Bound bound[] = {
      // A library's need brings another into the program's scope, where a
      // third library, which does not need it, finds a name of it: the need
      // stays at start-up, and the third, which no namespace would give the
      // name, stays too.
      {"ALibraryThatBringsInWhatAnotherUsesWithoutNeedingIt", "keep/underlinked_user",
       std::string("kept libvt_keep_bringer.so.1: it loads libvt_keep_provider.so.1 at start-up, whose vt_keep_provided "
                   "@TREES@/keep/libvt_keep_underlinked.so.1 uses without needing it\n"
                   "kept libvt_keep_underlinked.so.1: in isolation it would not bind vt_keep_provided to "
                   "libvt_keep_provider.so.1 as linked directly: that is not in the namespace its shim opens it in\n") +
           kLibc + "delay-loaded libvt_keep_provider.so.1: @TREES@/keep/libvt_keep_provider.so.1\n" + kLdSo,
       "1 of 5 libraries delay-loaded; 1 object", "bringer 8, underlinked 9\n"},
      // A function of the program's that the library calls: no namespace
      // holds the program.
      {"ALibraryThatCallsTheProgram", "keep/callback_user",
       std::string("kept libvt_keep_callback.so.1: in isolation it would not bind vt_keep_callback to the program as "
                   "linked directly: that is not in the namespace its shim opens it in\n") +
           kLibc + kLdSo,
       "0 of 3 libraries delay-loaded; 0 objects", "calls back 7\n"},
      // The library's call of its own export, which the program defines too.
      {"ALibraryWhoseOwnExportTheProgramInterposes", "keep/hooked_user",
       std::string("kept libvt_keep_hooked.so.1: in isolation it would not bind vt_keep_hook to the program as linked "
                   "directly: that is not in the namespace its shim opens it in\n") +
           kLibc + kLdSo,
       "0 of 3 libraries delay-loaded; 0 objects", "hooked 20\n"},
      // The later of two libraries that define a name calls it, which binds
      // to the first: that must be loaded at start-up (its needer stays),
      // and the later one must find it (it stays, and so does its bringer).
      {"ALibraryWhoseOwnExportAnEarlierLibraryInterposes", "keep/clash_user",
       std::string("kept libvt_keep_clash_needer.so.1: it loads libvt_keep_clash_first.so.1 at start-up, whose "
                   "vt_keep_clash @TREES@/keep/libvt_keep_clash_later.so.1 uses without needing it\n"
                   "kept libvt_keep_clash_bringer.so.1: in isolation @TREES@/keep/libvt_keep_clash_later.so.1, which "
                   "comes in with it, would not bind vt_keep_clash to libvt_keep_clash_first.so.1 as linked directly: "
                   "that is not in the namespace its shim opens it in\n") +
           kLibc +
           "kept libvt_keep_clash_first.so.1: it interposes vt_keep_clash, which "
           "@TREES@/keep/libvt_keep_clash_later.so.1 defines as well\n"
           "kept libvt_keep_clash_later.so.1: it takes vt_keep_clash from libvt_keep_clash_first.so.1 without needing "
           "it, which, opened by its shim, it would not find\n" +
           kLdSo,
       "0 of 6 libraries delay-loaded; 0 objects", "needer 3, clash 10\n"},
      // A library kept (for its thread-local) and loaded at start-up, that a
      // second one needs: in a namespace of its own, the second would read
      // a second copy, not the value the program set.
      {"ALibraryThatNeedsOneLoadedAtStartUp", "keep/state_user",
       std::string("kept libvt_keep_state.so.1: its thread-local vt_keep_state_tls is used by "
                   "@TREES@/keep/state_user\n"
                   "kept libvt_keep_state_reader.so.1: in isolation it would bring in a second copy of "
                   "libvt_keep_state.so.1, which loads at start-up: the program and it would each see the state of "
                   "their own\n") +
           kLibc + kLdSo,
       "0 of 4 libraries delay-loaded; 0 objects", "tls 1, state 5\n"},
      // A name of the C library's family that the library takes without
      // needing its library: a namespace holds the C library itself, not
      // the rest of its family.
      {"ALibraryThatTakesANameOfLibmWithoutNeedingIt", "keep/math_user",
       std::string("kept libvt_keep_math.so.1: in isolation it would not bind cbrt to libm.so.6 as linked directly: "
                   "that is not in the namespace its shim opens it in\n"
                   "kept libm.so.6: of the C library's family, which loads as one with the dynamic linker\n") +
           kLibc + kLdSo,
       "0 of 4 libraries delay-loaded; 0 objects", "math 3 2\n"},
      // Libraries kept for what they need at start-up, which a library the
      // program calls needs: opened with that one's first call, one would
      // find no room for its static TLS, the other's constructor would run
      // after main has begun.
      {"ALibraryThatNeedsOneWithStaticTls", "keep/big_static_tls_user",
       std::string("kept libvt_keep_big_static_tls_needer.so.1: it loads libvt_keep_big_static_tls.so.1 at start-up, "
                   "which uses static TLS (DF_STATIC_TLS), which a library opened after start-up may find no room "
                   "for\n") +
           kLibc +
           "kept libvt_keep_big_static_tls.so.1: it uses static TLS (DF_STATIC_TLS), which a library opened after "
           "start-up may find no room for\n" +
           kLdSo,
       "0 of 4 libraries delay-loaded; 0 objects", "static tls 42\n"},
      {"ALibraryThatNeedsOneForItsConstructor", "keep/constructor_needer_user",
       std::string("kept libvt_keep_constructor_needer.so.1: it loads libvt_keep_constructor.so.1 at start-up, whose "
                   "constructors run there, and the tree uses none of its names\n") +
           kLibc +
           "kept libvt_keep_constructor.so.1: the tree uses none of its names, and it has constructors of its own, "
           "which it may be needed for\n" +
           kLdSo,
       "0 of 4 libraries delay-loaded; 0 objects", "constructor\nmain\nneeder 4\n"},
      {"ALibraryThatNeedsOneThatCannotBeOpenedLater", "keep/noopen_user",
       std::string("kept libvt_keep_noopen_needer.so.1: it loads libvt_keep_noopen.so.1 at start-up, which cannot be "
                   "opened after it (DF_1_NOOPEN)\n") +
           kLibc +
           "kept libvt_keep_noopen.so.1: it cannot be opened after start-up (DF_1_NOOPEN), as a shim's first call "
           "would open it\n" +
           kLdSo,
       "0 of 4 libraries delay-loaded; 0 objects", "noopen 4\n"},
  };
  for (const Mode &mode : kModes) {
    for (const Bound &b : bound) {
      all.push_back({.name = std::string(mode.label) + "Keeps" + b.name,
                     .program = "/bin/sh",
                     .env = {mode.env},
                     .steps = {"-c", shimmed(b.program)},
                     .out = b.lines + "made s: " + b.made +
                            " no longer loaded at start-up, 0 of them needed only by delay-loaded libraries\n" +
                            b.output,
                     .flags = mode.flags | kShim});
    }
  }
  // The same library, which no start-up loads, needed beside its provider
  // by another: it stays itself, and comes in with that one, whose shim the
  // program calls through.
  all.push_back({.name = "KeepsALibraryThatTakesNamesFromWhatComesInBesideIt",
                 .program = "/bin/sh",
                 .steps = {"-c", shimmed("keep/both_user")},
                 .out = std::string("delay-loaded libvt_keep_both.so.1: @TREES@/keep/libvt_keep_both.so.1\n") + kLibc +
                        "kept libvt_keep_underlinked.so.1: it takes vt_keep_provided from libvt_keep_provider.so.1 "
                        "without needing it, which, opened by its shim, it would not find; only delay-loaded "
                        "libraries need it, so it is not loaded at start-up\n"
                        "delay-loaded libvt_keep_provider.so.1: @TREES@/keep/libvt_keep_provider.so.1\n" + kLdSo +
                        "made s: 2 of 5 libraries delay-loaded; 3 objects no longer loaded at start-up, 1 of them "
                        "needed only by delay-loaded libraries\n"
                        "both 99\n",
                 .flags = kShim});
  for (const char *bit : {"u", "g"}) {
    const bool user = bit[0] == 'u';
    all.push_back({.name = std::string("RefusesASet") + (user ? "User" : "Group") + "IdProgramWhole",
                   .program = "/bin/sh",
                   .steps = {"-c", std::string("cp @TREES@/runpath/user . && chmod ") + bit +
                                       "+s user && @GENERATOR@ --program ./user --shim s; echo status $?; "
                                 "[ -e s ] || echo no folder"},
                   .out = "status 1\nno folder\n",
                   .err = std::string("vek-talvo-stubs: ./user: is ") + (user ? "set-user-ID" : "set-group-ID") +
                          ": the dynamic linker ignores LD_LIBRARY_PATH for it, so it would load none of its "
                          "shims; nothing written\n",
                   .flags = kShim});
  }
  // The dynamic linker splits LD_LIBRARY_PATH at ':' and ';', and replaces
  // $ORIGIN, $LIB and $PLATFORM in it: a folder with any in its path could
  // hold shims that no program finds. A '$' of no such name is left alone.
  struct Unnamable {
    const char *name;
    const char *dir;
    const char *why;
  };
  const Unnamable unnamable[] = {
      {"Colon", "a:b", "holds ':' or ';', where LD_LIBRARY_PATH would split it"},
      {"Semicolon", "x/a;b", "holds ':' or ';', where LD_LIBRARY_PATH would split it"},
      {"Lib", "a$LIB", "holds $LIB, which the dynamic linker replaces in LD_LIBRARY_PATH"},
      {"OriginInBraces", "x/${ORIGIN}", "holds ${ORIGIN}, which the dynamic linker replaces in LD_LIBRARY_PATH"},
  };
  for (const Unnamable &u : unnamable) {
    all.push_back({.name = std::string("RefusesAFolderThatLibraryPathCannotName") + u.name,
                   .program = "/bin/sh",
                   .steps = {"-c", std::string("@GENERATOR@ --program @TREES@/runpath/user --shim '") + u.dir +
                                       "' --launcher run; echo status $?; [ -e run ] || [ -e a:b ] || [ -e x ] || "
                                       "[ -e 'a$LIB' ] || echo nothing"},
                   .out = "status 1\nnothing\n",
                   .err = std::string("vek-talvo-stubs: ") + u.dir + ": its path @TMP@/" + u.dir + " " + u.why +
                          ", so no program would find the shims in it; nothing written\n",
                   .flags = kShim});
  }
  all.push_back({.name = "AFolderWithADollarOfNoTokenIsTaken",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --program @TREES@/runpath/user --shim '$LIBS' --launcher run > /dev/null "
                                 "&& ./run where"},
                 .out = "@TMP@/$LIBS\n",
                 .flags = kShim});
  // A library with a second dynamic section, whose SONAME the dynamic
  // linker never reads: its shim would take that name, and the program
  // would never find it. Refused before anything is written.
  all.push_back({.name = "RefusesALibraryWithASecondDynamicSection",
                 .program = "/bin/sh",
                 .setup = {"mkdir runpath && cp @TREES@/runpath/user runpath/ && cp -r @TREES@/lib . && "
                           "@FIX@/hostile/vt_elf_patch lib/libvt_tree_a.so.1 dynamic-twice vt_tree_a"},
                 .steps = {"-c", "@GENERATOR@ --program runpath/user --shim s; echo status $?; [ -e s ] || echo no folder"},
                 .out = "status 1\nno folder\n",
                 .err = "vek-talvo-stubs: runpath/user: @TMP@/runpath/../lib/libvt_tree_a.so.1 is damaged: it has more "
                        "than one dynamic section (SHT_DYNAMIC), where the dynamic linker reads one\n"});
  // All or nothing: one shim that cannot be linked leaves no other behind.
  all.push_back({.name = "OneShimThatCannotBeLinkedLeavesNothing",
                 .program = "/bin/sh",
                 .env = {"CC=false"},
                 .steps = {"-c", "@GENERATOR@ --program @TREES@/runpath/user --shim s; echo status $?; "
                                 "[ -e s ] || echo no folder"},
                 .out = "status 1\nno folder\n",
                 .err = "vek-talvo-stubs: cannot build the shims in s: \"@TREES@/runpath/../lib/libvt_tree_b.so.1\": the "
                        "C compiler driver 'false' could not link it (exit status 1)\n",
                 .flags = kShim});
  // --check: the runs without and with the shims compared, timed, and the
  // shims of libraries the run loads anyway dropped.
  const std::string check = "@GENERATOR@ --program @TREES@/runpath/user --shim s --verbose --check --";
  const std::string timed = "checked: @*@ ms without the shims, @*@ ms with them (the median of 5 runs each, in "
                            "turn): @*@ of the time\n";
  const std::string same =
      "checked: the same exit status, standard output and standard error without the shims and with them\n";
  all.push_back({.name = "CheckDropsTheShimsOfLibrariesTheRunLoadsAnyway",
                 .program = "/bin/sh",
                 .steps = {"-c", check + "; echo status $?; [ -e s ] || echo no shims"},
                 .out = same +
                        "checked: the run loaded 2 of the libraries anyway, so their shims are dropped: "
                        "libvt_tree_b.so.1, libvt_tree_a.so.1\n" +
                        timed +
                        "kept libvt_tree_b.so.1: the run loaded it anyway, so its shim would gain nothing\n"
                        "kept libvt_tree_a.so.1: the run loaded it anyway, so its shim would gain nothing\n" +
                        kLibc + kLdSo +
                        "made s: 0 of 4 libraries delay-loaded; 0 objects no longer loaded at start-up, 0 of them "
                        "needed only by delay-loaded libraries\n"
                        "status 0\nno shims\n",
                 .flags = kShim});
  all.push_back({.name = "CheckOfARunThatLoadsNoneKeepsEveryShim",
                 .program = "/bin/sh",
                 .steps = {"-c", check + " idle && ls s"},
                 .out = same + timed +
                        "delay-loaded libvt_tree_b.so.1: @TREES@/runpath/../lib/libvt_tree_b.so.1\n"
                        "delay-loaded libvt_tree_a.so.1: @TREES@/runpath/../lib/libvt_tree_a.so.1\n" +
                        kLibc + kLdSo +
                        "made s: 2 of 4 libraries delay-loaded; 2 objects no longer loaded at start-up, 0 of them "
                        "needed only by delay-loaded libraries\n"
                        "libvt_tree_a.so.1\nlibvt_tree_b.so.1\n",
                 .flags = kShim});
  // The run loads one library anyway, whose shim is dropped: it then loads
  // at start-up, and the library that needs it, which the run did not call,
  // is judged again (in isolation it would bring in a second copy). Then a
  // run that calls that one reads the value the program set.
  for (const Mode &mode : kModes) {
    all.push_back({.name = std::string(mode.label) + "CheckJudgesAgainWhatTheShimsItDropsBringIn",
                   .program = "/bin/sh",
                   .env = {mode.env},
                   .steps = {"-c", "@GENERATOR@ --program @TREES@/keep/counter_user --shim s --verbose --check -- get "
                                   "&& LD_LIBRARY_PATH=s @TREES@/keep/counter_user read"},
                   .out = same +
                          "checked: the run loaded 1 of the libraries anyway, so their shims are dropped: "
                          "libvt_keep_counter.so.1\n" +
                          timed +
                          "kept libvt_keep_counter.so.1: the run loaded it anyway, so its shim would gain nothing\n"
                          "kept libvt_keep_counter_reader.so.1: in isolation it would bring in a second copy of "
                          "libvt_keep_counter.so.1, which loads at start-up: the program and it would each see the "
                          "state of their own\n" +
                          kLibc + kLdSo +
                          "made s: 0 of 4 libraries delay-loaded; 0 objects no longer loaded at start-up, 0 of them "
                          "needed only by delay-loaded libraries\n"
                          "read 5\n",
                   .flags = mode.flags | kShim});
  }
  // The program names the folder its library was mapped from: that
  // differs, and the folder given keeps what it held.
  all.push_back({.name = "CheckOfARunThatDiffersSaysWhatAndLeavesTheFolderAsItWas",
                 .program = "/bin/sh",
                 .steps = {"-c", "mkdir s && touch s/earlier && " + check + " where; echo status $?; ls -A s"},
                 .out = "status 1\nearlier\n",
                 .err = "vek-talvo-stubs: @TREES@/runpath/user: its standard output differs with the shims, from "
                        "byte @*@, line 1; s is left as it was\n",
                 .flags = kShim});
  // The launcher: the shims' folder in front of LD_LIBRARY_PATH, quoted
  // exactly, for the program and what it starts.
  all.push_back({.name = "LauncherRunsTheProgramWithItsShims",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --program @TREES@/runpath/user --shim \"it's here\" --launcher run && "
                                 "env -u LD_LIBRARY_PATH ./run env && LD_LIBRARY_PATH=/x ./run env && ./run where && "
                                 "./run && sh -c 'exec ./run env' | grep -c \"it's here\""},
                 .out = "made \"it's here\": 2 of 4 libraries delay-loaded; 2 objects no longer loaded at start-up, "
                        "0 of them needed only by delay-loaded libraries\n"
                        "made run: runs @TREES@/runpath/user with the shims in \"it's here\"\n"
                        "LD_LIBRARY_PATH=@TMP@/it's here\n"
                        "LD_LIBRARY_PATH=@TMP@/it's here:/x\n"
                        "@TMP@/it's here\n"
                        "b 2\n"
                        "1\n",
                 .flags = kShim});

  // A real program with many libraries, with the shims it picked, in both
  // modes: the same words, the same transcode of a generated clip to the
  // bit, the same decoded frames.
  const std::string run = "LD_LIBRARY_PATH=s${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} ffmpeg";
  const std::string clip = " -hide_banner -loglevel error -threads 1 -f lavfi -i testsrc=duration=1:size=128x96:rate=10 "
                           "-f lavfi -i sine=duration=1 -c:v mpeg4 -c:a flac -fflags +bitexact -flags +bitexact -y";
  const std::string frames = " -hide_banner -loglevel error -threads 1 -f framemd5 -";
  for (const Mode &mode : kModes) {
    all.push_back({.name = std::string(mode.label) + "FfmpegWithTheShimsItPickedAsWithout",
                   .program = "/bin/sh",
                   .env = {mode.env},
                   .steps = {"-c", "@GENERATOR@ --program ffmpeg --shim s > made || exit 1; "
                                   "ffmpeg -hide_banner -version > plain.txt 2>&1; " + run +
                                   " -hide_banner -version > shimmed.txt 2>&1; cmp plain.txt shimmed.txt && "
                                   "echo version identical; "
                                   "ffmpeg" + clip + " plain.mkv && " + run + clip +
                                   " shimmed.mkv && cmp plain.mkv shimmed.mkv && echo transcode identical; "
                                   "ffmpeg -i plain.mkv" + frames + " > plain.md5 && " + run +
                                   " -i plain.mkv" + frames + " > shimmed.md5 && cmp plain.md5 shimmed.md5 && "
                                   "echo frames identical; ls s | grep -q '^libswscale' && echo libswscale delay-loaded"},
                   .out = "version identical\ntranscode identical\nframes identical\nlibswscale delay-loaded\n",
                   .flags = mode.flags | kShim | kSystem});
  }
  // libtheoraenc takes names of libtheoradec's without needing it, which
  // it finds beside it when libavcodec, which needs both, brings it in: it
  // is kept out of the shims, and the Theora encoder still runs.
  const std::string theora = " -hide_banner -loglevel error -threads 1 -f lavfi -i testsrc=duration=1:size=128x96:rate=10 "
                             "-c:v libtheora -fflags +bitexact -flags +bitexact -y";
  for (const Mode &mode : kModes) {
    all.push_back({.name = std::string(mode.label) + "FfmpegEncodesTheoraWithTheShimsItPicked",
                   .program = "/bin/sh",
                   .env = {mode.env},
                   .steps = {"-c", "@GENERATOR@ --program ffmpeg --shim s > made || exit 1; ffmpeg" + theora +
                                       " plain.ogv && " + run + theora +
                                       " shimmed.ogv && cmp plain.ogv shimmed.ogv && echo theora identical"},
                   .out = "theora identical\n",
                   .flags = mode.flags | kShim | kSystem});
  }
  all.push_back({.name = "ATreeThatHoldsAShimIsRefused",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --program @TREES@/runpath/user --shim s > /dev/null && "
                                 "LD_LIBRARY_PATH=s @GENERATOR@ --program @TREES@/runpath/user --shim t; echo status $?; "
                                 "[ -e t ] || echo no folder"},
                 .out = "status 1\nno folder\n",
                 .err = "vek-talvo-stubs: @TREES@/runpath/user: s/libvt_tree_b.so.1 in its tree is a shim made by "
                        "vek-talvo-stubs: resolve the tree without its folder in LD_LIBRARY_PATH; nothing written\n",
                 .flags = kShim});
  all.push_back({.name = "ProgramWithoutShimIsAUsageError",
                 .program = "@GENERATOR@",
                 .steps = {"--program", "@TREES@/runpath/user"},
                 .err = "vek-talvo-stubs: option '--program' goes with '--shim'\n\n@**@",
                 .status = "exit 2"});
  return all;
}

// An empty fixture that gives these cases a suite of their own; gtest goes by that name, so no
// other suite in the same binary may use it.
class Program : public testing::TestWithParam<Case> {};

// The single body for shell scripts and direct runs alike: the difference lies in the Case's
// program and steps.
TEST_P(Program, Behaves) { check(GetParam()); }

// cases() builds the list when gtest registers the tests, and ValuesIn keeps a copy. To run this
// group alone, filter on Trees/Program.*.
INSTANTIATE_TEST_SUITE_P(Trees, Program, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
