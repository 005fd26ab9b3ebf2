// Shims: unmodified programs, the system's own among them, with a shim put
// in front of their library through LD_LIBRARY_PATH, in both modes. One
// fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include <vector>

namespace vt_test {
namespace {

// The shim first, then the loader, which the shim finds by the usual search.
std::string inFront(const std::string &shim) {
  return "LD_LIBRARY_PATH=@SHIMS@/" + shim + ":@LOADER_DIR@";
}

const char kRealZlib[] = "@OUTPUT:printf %s $(" VT_C_COMPILER " -print-file-name=libz.so.1)@";

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const bool iso = isolated(mode);
    const unsigned flags = mode.flags | kShim;

    // curl, as shipped: its output as without the shim, through a pipe too.
    all.push_back({.name = m + "CurlFetchesFileUrlsAsWithoutTheShim",
                   .program = "curl",
                   .env = {mode.env, inFront("curl")},
                   .setup = {"printf 'first file\\n' > a.txt", "printf 'second\\n' > b.txt"},
                   .steps = {"-s", "file://@TMP@/a.txt", "file://@TMP@/b.txt"},
                   .out = "first file\nsecond\n",
                   .flags = flags | kSystem});
    all.push_back({.name = m + "CurlVersionAsWithoutTheShimThroughAPipe",
                   .program = "curl",
                   .env = {mode.env, inFront("curl")},
                   .steps = {"--version"},
                   .out = "@OUTPUT:curl --version@",
                   .flags = flags | kSystem | kPiped});
    all.push_back({.name = m + "CurlHelpAllAsWithoutTheShimThroughAPipe",
                   .program = "curl",
                   .env = {mode.env, inFront("curl")},
                   .steps = {"--help", "all"},
                   .out = "@OUTPUT:curl --help all@",
                   .flags = flags | kSystem | kPiped});
    // Verbose output and --stderr: the library writes to the program's
    // standard error, and to a FILE * the program opened.
    all.push_back({.name = m + "CurlWritesItsVerboseLinesToTheFileThatTheProgramOpened",
                   .program = "/bin/sh",
                   .env = {mode.env, inFront("curl")},
                   .setup = {"printf 'x\\n' > a.txt"},
                   .steps = {"-c", "curl -s -v --stderr log file://@TMP@/a.txt && grep -c '^\\*' log"},
                   .out = "x\n1\n",
                   .flags = flags | kSystem});

    // Shims of libcurl and of libz in one folder: curl's output as without
    // them, and no namespace beyond the program's and the isolated one. In
    // isolation libcurl finds the libz shim again inside its namespace,
    // which opens the real libz there: one copy of it in the process.
    all.push_back({.name = m + "CurlWithShimsOfLibcurlAndZlibAsWithoutThem",
                   .program = "curl",
                   .env = {mode.env, inFront("curl-zlib")},
                   .steps = {"--version"},
                   .out = "@OUTPUT:curl --version@",
                   .flags = flags | kSystem | kPiped});
    all.push_back({.name = m + "CurlWithShimsOfLibcurlAndZlibUsesNoThirdNamespace",
                   .program = "/bin/sh",
                   .env = {mode.env, inFront("curl-zlib")},
                   .setup = {"printf 'x\\n' > a.txt"},
                   .steps = {"-c", "LD_DEBUG=files LD_DEBUG_OUTPUT=@TMP@/ld curl -s --compressed "
                                   "file://@TMP@/a.txt && "
                                   "echo namespaces: $(sed -n 's/.*file=.* \\[\\([0-9]*\\)\\];  "
                                   "generating link map/\\1/p' @TMP@/ld.* | sort -u) && "
                                   "echo real zlib copies: $(grep -c 'file=/[^ ]*/libz\\.so\\.1 "
                                   "\\[[0-9]*\\];  generating link map' @TMP@/ld.*)"},
                   .out = std::string("x\nnamespaces: ") + (iso ? "0 1" : "0") + "\nreal zlib copies: 1\n",
                   .flags = flags | kSystem});

    // A host name outside ASCII is converted by the locale. libcurl converts
    // it in the locale that curl chose, and the connection goes to the name
    // that --resolve maps, port 9, which refuses it (exit status 7). curl
    // chooses its locale only after its first call of libcurl; in isolation
    // the namespace's C library reads the thread's locale where the
    // program's does, so it converts in the locale curl chose as well.
    all.push_back({.name = m + "CurlConvertsANonAsciiHostNameInTheLocaleThatCurlChose",
                   .program = "/bin/sh",
                   .env = {mode.env, inFront("curl"), "LC_ALL=C.UTF-8"},
                   .steps = {"-c", "curl -s --resolve xn--bcher-kva.invalid:9:127.0.0.1 "
                                   "http://b\xc3\xbc" "cher.invalid:9/; echo $?"},
                   .out = "7\n",
                   .flags = flags | kSystem});

    // The real library is not mapped until the first call; in isolation it
    // stays out of the program's namespace. compress calls other zlib
    // functions inside zlib: in the base namespace those go through the shim
    // and back into the real library.
    const std::string after = iso ? "after: the real zlib mapped, not in the program's namespace\n"
                                  : "after: the real zlib mapped, in the program's namespace\n";
    all.push_back({.name = m + "RealLibraryIsNotMappedUntilTheFirstCall",
                   .program = "@SHIMS@/vt_shim_zlib_user",
                   .env = {mode.env, inFront("zlib")},
                   .steps = {kRealZlib},
                   .out = "before: the real zlib not mapped\n"
                          "compress -> ok, crc32 174e34fc\n" + after,
                   .flags = flags | kRealLibrary});
    all.push_back({.name = m + "RealLibrarysWholeTreeGoesWhereTheLoaderPutsIt",
                   .program = "@SHIMS@/vt_shim_xml_user",
                   .env = {mode.env, inFront("xml2")},
                   .steps = {"@SHIMS@/xml2", "@CLOSURE:libxml2.so.2@"},
                   .out = "parsed -> yes\n"
                          "in the program's namespace:" +
                          std::string(iso ? " none of them" : " @CLOSURE:libxml2.so.2@") + "\n",
                   .flags = flags | kRealLibrary});

    // A shim whose real library has gone: the program starts, and its
    // first call writes the stubs' line and aborts.
    const std::string gone = "@SHIMS@/gone/libz.so.1";
    all.push_back({.name = m + "MissingRealLibraryFailsOnTheFirstCall",
                   .program = "@SHIMS@/vt_shim_zlib_user",
                   .env = {mode.env, inFront("zlib-gone")},
                   .steps = {kRealZlib},
                   .out = "before: the real zlib not mapped\n",
                   .err = "could not delay-load " + gone + ": compress: @DLERROR:" + gone + "@\n",
                   .status = "signal 6",
                   .flags = flags | kRealLibrary});

    // A shim whose loader has gone (built against a copy of the run-time
    // part and the loader, which is then removed): the program starts, since
    // a shim needs the loader only in isolation, where the first call says
    // that it is missing; in the base namespace the shim serves without it.
    all.push_back({.name = m + "MissingLoaderIsToldOnTheFirstCallNotAtStartUp",
                   .program = "@SHIMS@/vt_shim_zlib_user",
                   .env = {mode.env, "LD_LIBRARY_PATH=@TMP@/shim"},
                   .setup = {"mkdir rt && cp @LOADER_DIR@/stubs/libvek_talvo_stubs.a rt/ && "
                             "cp @LOADER@ rt/libvek_talvo_loader.so && "
                             "CC='" VT_C_COMPILER "' @GENERATOR@ --shim shim --runtime rt \"$(" VT_C_COMPILER
                             " -print-file-name=libz.so.1)\" >/dev/null && rm rt/libvek_talvo_loader.so"},
                   .steps = {kRealZlib},
                   .out = iso ? "before: the real zlib not mapped\n"
                              : "before: the real zlib not mapped\ncompress -> ok, crc32 174e34fc\n" + after,
                   .err = iso ? "could not delay-load @*@: compress: "
                                "@DLERROR:libvek_talvo_loader.so.1@\n"
                              : "",
                   .status = iso ? "signal 6" : "exit 0",
                   // valgrind's search path finds the loader the case took away
                   .flags = flags | kUnwrapped | kRealLibrary});

    // A loader found neither in LD_LIBRARY_PATH nor in the shim's run path
    // is the one the cache names, as the dynamic loader's search has it,
    // not a copy in a system folder, which that search reaches only after
    // the cache. The case mounts both over the system's in a mount
    // namespace of its own: the copy without its seed beside it would name
    // the seed it missed.
    const std::string shimWithoutLoader =
        "mkdir rt && cp @LOADER_DIR@/stubs/libvek_talvo_stubs.a rt/ && "
        "cp @LOADER@ rt/libvek_talvo_loader.so && "
        "CC='" VT_C_COMPILER "' @GENERATOR@ --shim shim --runtime rt \"$(" VT_C_COMPILER
        " -print-file-name=libz.so.1)\" >/dev/null && rm rt/libvek_talvo_loader.so";
    all.push_back({.name = m + "LoaderInTheCacheIsOpenedBeforeACopyInASystemFolder",
                   .program = "unshare",
                   .env = {mode.env},
                   .setup = {shimWithoutLoader,
                             "mkdir up work && cp @LOADER@ up/libvek_talvo_loader.so.1 && "
                             "echo @LOADER_DIR@ > ld.so.conf && /sbin/ldconfig -X -C ld.so.cache -f ld.so.conf"},
                   .steps = {"-m", "--propagation", "private", "/bin/sh", "-c",
                             "mount -t overlay overlay -o lowerdir=/usr/lib,upperdir=up,workdir=work /usr/lib && "
                             "mount --bind ld.so.cache /etc/ld.so.cache && "
                             "LD_LIBRARY_PATH=@TMP@/shim exec @SHIMS@/vt_shim_zlib_user \"$0\"",
                             kRealZlib},
                   .out = "before: the real zlib not mapped\ncompress -> ok, crc32 174e34fc\n" + after,
                   // needs root for its mounts; valgrind's search path differs
                   .flags = flags | kUnwrapped | kRealLibrary | kSystem});

    // The loader is searched as the shim searches: LD_LIBRARY_PATH before
    // the shim's run path (which holds the loader's folder). A copy of the
    // loader there without its seed beside it is the one opened (its set-up
    // names the seed it missed); a file there that is no library fails the
    // first call as the dynamic loader's own search fails on it. In the base
    // namespace the shim never opens the loader.
    struct Ahead {
      const char *name;
      const char *file;
      const char *err;
    };
    const Ahead aheads[] = {
        {"ACopyOfTheLoaderInLdLibraryPathIsOpenedBeforeTheRunPathOne", "cp @LOADER@ ahead/libvek_talvo_loader.so.1",
         "warning: isolated namespace keeps its own heap and thread keys: could not dlmopen seed: "
         "@DLERROR:@TMP@/ahead/vek_talvo/seed.so@\n"},
        {"AFileThatIsNoLibraryInLdLibraryPathFailsTheFirstCallAsTheSearchDoes",
         "printf 'no library\\n' > ahead/libvek_talvo_loader.so.1",
         "could not delay-load @*@: compress: @DLERROR:@TMP@/ahead/libvek_talvo_loader.so.1@\n"},
    };
    for (const Ahead &ahead : aheads) {
      const bool fails = std::string(ahead.err).rfind("could not", 0) == 0;
      all.push_back({.name = m + ahead.name,
                     .program = "@SHIMS@/vt_shim_zlib_user",
                     .env = {mode.env, "LD_LIBRARY_PATH=@SHIMS@/zlib:@TMP@/ahead"},
                     .setup = {std::string("mkdir ahead && ") + ahead.file},
                     .steps = {kRealZlib},
                     .out = iso && fails ? "before: the real zlib not mapped\n"
                                         : "before: the real zlib not mapped\ncompress -> ok, crc32 174e34fc\n" + after,
                     .err = iso ? ahead.err : "",
                     .status = iso && fails ? "signal 6" : "exit 0",
                     // valgrind's search path comes before LD_LIBRARY_PATH
                     .flags = flags | kUnwrapped | kRealLibrary});
    }

    // Given its own SONAME as the load name, the shim finds itself (in
    // isolation, a second copy of itself): a failure, not an endless loop.
    all.push_back({.name = m + "ShimThatFindsItselfFailsInsteadOfLooping",
                   .program = "@SHIMS@/vt_shim_zlib_user",
                   .env = {mode.env, inFront("zlib-self")},
                   .steps = {kRealZlib},
                   .out = "before: the real zlib not mapped\n",
                   .err = "could not delay-load libz.so.1: compress: the load name finds the module "
                          "that holds the stubs itself, not the library\n",
                   .status = "signal 6",
                   .flags = flags | kRealLibrary});

    // A C++ library: its mangled functions are served.
    all.push_back({.name = m + "CxxLibraryThroughItsShim",
                   .program = "@SHIMS@/vt_shim_cxx_user",
                   .env = {mode.env, inFront("cxx")},
                   .out = "greet -> 41\n"
                          "sum -> 10\n"
                          "counter -> 1, 2\n"
                          "square -> 4 sides\n",
                   .flags = flags});

    // A plugin that the library opens itself, and a dependency that came
    // in with the library, bind to the library's object: they see the copy
    // that the library and the program use. So does the library's own
    // environ, the program's. The plugin reads the first element of an
    // object that the library refers to only by a pointer to its second
    // (where a port's slots of the two have one type, that pointer is no
    // measure of where the object now lies).
    all.push_back({.name = m + "PluginAndDependencyOfTheLibraryUseItsCopyOfAnObject",
                   .program = "@SHIMS@/vt_shim_plugin_host_user",
                   .env = {mode.env, inFront("plugin-host")},
                   .steps = {"@SHIMS@/libvt_plugin_reader.so"},
                   .out = "the program wrote 3, the dependency reads 3\n"
                          "the plugin reads 5\n"
                          "the plugin wrote 7, the library reads 7\n"
                          "the plugin reads the pair's first element: 1\n"
                          "the dependency reads 7\n"
                          "the program reads 7\n"
                          "the program set VT_LATE=1, the library's environ has it: yes\n",
                   .flags = flags});
    // A library whose constructor calls its own export: in the base
    // namespace that call reaches the shim while the library is still being
    // opened, and the dynamic loader hands the library back to the shim as
    // it would to any code that opens it again from a constructor; in
    // isolation the library's own calls stay inside its namespace.
    all.push_back({.name = m + "LibraryCallingItsOwnExportFromItsConstructor",
                   .program = "@SHIMS@/vt_shim_selfcall_user",
                   .env = {mode.env, inFront("selfcall")},
                   .out = "ready -> 7\n",
                   .flags = flags});
  }

  // The library's calls to its own exports, with the program interposing
  // on one of them. Without a shim, and with one in the base namespace by
  // default, the call reaches the program's function, as direct linking
  // has it. With VEK_TALVO_DEEPBIND=1 the library is bound to itself first:
  // its own calls stay off the shim, and the program's function is not seen.
  // An isolated library never sees the program's functions.
  const struct {
    const char *name;
    std::vector<std::string> env;
    const char *answer;
    unsigned flags;
  } ownCalls[] = {
      // kShim: the fixtures are built with the shims, never under a sanitizer.
      {"OwnCallsReachTheProgramsInterposerWithoutAShim", {"LD_LIBRARY_PATH=@SHIMS@/real"}, "12", kShim},
      {"OwnCallsReachTheProgramsInterposerThroughTheShim",
       {"VEK_TALVO_NAMESPACE=0", inFront("owncall") + ":@SHIMS@/real"}, "12", kShim},
      {"OwnCallsStayInsideTheLibraryWhenBoundToItself",
       {"VEK_TALVO_NAMESPACE=0", "VEK_TALVO_DEEPBIND=1", inFront("owncall")}, "11", kShim},
      {"OwnCallsStayInsideAnIsolatedLibrary",
       {"VEK_TALVO_NAMESPACE=1", inFront("owncall")}, "11", kIsolated | kShim},
  };
  for (const auto &own : ownCalls) {
    all.push_back({.name = own.name,
                   .program = "@SHIMS@/vt_shim_owncall_user",
                   .env = own.env,
                   .out = std::string("outer -> ") + own.answer + "\n",
                   .flags = own.flags});
  }

  // With the namespaces used up before the program starts, isolation falls
  // back with the loader's warning, and the real library works in the base
  // namespace with the shim in front: the loader opens the real file, and
  // zlib's calls to its own functions reach it.
  all.push_back({.name = "FallbackWhenNamespacesAreUsedUp",
                 .program = "@SHIMS@/vt_shim_zlib_user",
                 .env = {"VEK_TALVO_NAMESPACE=1", inFront("zlib"),
                         "LD_PRELOAD=@SHIMS@/libvt_exhaust.so", "VT_EXHAUST_WITH=@B@"},
                 .steps = {kRealZlib},
                 .out = "before: the real zlib not mapped\n"
                        "compress -> ok, crc32 174e34fc\n"
                        "after: the real zlib mapped, in the program's namespace\n",
                 .err = "could not dlmopen self: @LOADER@: @*@namespaces@*@\n" + std::string(kWarning),
                 .flags = kIsolated | kShim | kRealLibrary});
  return all;
}

class Shims : public testing::TestWithParam<Case> {};

// Whether a loader lies on the system's own search path (the cache or the
// default folders), where it would stand in for one a case takes away.
bool loaderOnTheSystemPath() {
  return std::system("{ /sbin/ldconfig -p 2>/dev/null | grep -q 'libvek_talvo_loader\\.so\\.1 '; } || "
                     "ls /lib*/libvek_talvo_loader.so.1 /lib/*/libvek_talvo_loader.so.1 "
                     "/usr/lib*/libvek_talvo_loader.so.1 /usr/lib/*/libvek_talvo_loader.so.1 "
                     ">/dev/null 2>&1") == 0;
}

// Whether this process may lay a folder over the system's in a mount
// namespace of its own: root in a container without the capability may not,
// nor where the file system takes no overlay.
bool canMountOverTheSystemsFolders() {
  static const bool can = std::system(
                              "d=$(mktemp -d) && mkdir \"$d/up\" \"$d/work\" && "
                              "unshare -m --propagation private /bin/sh -c "
                              "\"mount -t overlay overlay -o lowerdir=/usr/lib,upperdir=$d/up,workdir=$d/work "
                              "/usr/lib\" >/dev/null 2>&1; r=$?; rm -rf \"$d\"; exit $r") == 0;
  return can;
}

TEST_P(Shims, Behave) {
  const Case &c = GetParam();
  if (c.name.find("MissingLoader") != std::string::npos && loaderOnTheSystemPath()) {
    GTEST_SKIP() << "a loader installed on the system's search path stands in for the one the case "
                    "takes away";
  }
  if (c.program == "unshare" && geteuid() != 0) {
    GTEST_SKIP() << "mounts over the system's folders need root";
  }
  if (c.program == "unshare" && !canMountOverTheSystemsFolders()) {
    GTEST_SKIP() << "this machine lets no mount namespace lay a folder over /usr/lib";
  }
  check(c);
}

INSTANTIATE_TEST_SUITE_P(Shims, Shims, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
