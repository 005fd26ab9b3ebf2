// The thread's state as the rest of the C library reaches it: errno set by
// libm, by a libresolv that the library opens itself and by a name-service
// module that its C library loads, the thread's locale across the
// library's uselocale round trip and as the program sets it, and the
// library's RTLD_GLOBAL opens. Each row runs in both modes and behaves as
// in the base namespace, but where the isolated namespace has no global
// scope to give, and where its C library loads a module that the loader
// does not see.
#include "harness.h"

#include <gtest/gtest.h>

namespace vt_test {
namespace {

const char kLibrary[] = "open:@FIX@/libvt_thread_locals.so";
const char kOpened[] = "open -> ok\n";
const char kPlugin[] = "global:@FIX@/libvt_global_plugin.so";
const char kGlobalScopeWarning[] =
    "warning: isolated namespace has no global scope: RTLD_GLOBAL is cleared from its opens\n";

// A locale whose decimal point is a comma and whose character set has
// letters beyond ASCII, made in the case's directory.
const std::vector<std::string> kLatin1Env = {"LOCPATH=@TMP@/locale", "LC_ALL=fr_FR.ISO-8859-1"};
// The build machine's localedef writes its own byte order unless told.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define VT_LOCALEDEF_ORDER "--big-endian "
#else
#define VT_LOCALEDEF_ORDER ""
#endif
const char kMakeLatin1[] = "mkdir -p locale && localedef " VT_LOCALEDEF_ORDER "-i fr_FR -f ISO-8859-1 "
                           "locale/fr_FR.ISO-8859-1";
const char kLatin1Program[] =
    "isalpha(0xe9) 1, toupper(0xe9) 0xc9, strtod(\"2,5\") 2.5";
const char kLatin1Library[] =
    "library-locale -> strtod(\"2,5\") 2.5, printf 2,5, isalpha(0xe9) 1, toupper(0xe9) 0xc9\n";

const char kLocaleCalls[] = "locale-calls -> setlocale fr_FR.ISO-8859-1, LC_GLOBAL_LOCALE in use 1, "
                           "strtod(\"2,5\") in a copy of it 2.5, its locale freed here\n";

struct Row {
  const char *name;
  std::vector<std::string> steps;
  std::string out;
  bool latin1 = false;
  // What differs in the isolated namespace, when anything does.
  std::string isolatedOut = {};
  std::string isolatedErr = {};
  std::vector<std::string> env = {};
};

std::vector<Case> cases() {
  const std::vector<Row> rows = {
      {"LibmSetsTheProgramsErrno",
       {kLibrary, "libm-errno"},
       std::string(kOpened) + "libm-errno -> log EDOM, exp ERANGE\n"},
      {"ResolverThatTheLibraryOpensSetsTheProgramsErrno",
       {kLibrary, "opened-errno"},
       std::string(kOpened) + "opened-errno -> -1 EMSGSIZE\n"},
      // After an unload, a new object may lie where one already shared
      // lay: it is shared in its turn.
      {"ResolverReopenedAfterItsUnloadSetsTheProgramsErrno",
       {kLibrary, "reopened-errno"},
       std::string(kOpened) + "reopened-errno -> unloaded, -1 EMSGSIZE\n"},
      // The program sets its locale after the load; the library's round
      // trip leaves it whole, and the library goes on reading it.
      {"RoundTripThroughTheCLocaleLeavesTheProgramsLocale",
       {kLibrary, "setlocale", "round-trip", "library-locale"},
       std::string(kOpened) + "setlocale -> fr_FR.ISO-8859-1\n" +
           "round-trip -> 2.5 in \"C\"; then the program: " + kLatin1Program + "\n" +
           kLatin1Library,
       true},
      // The library's locale calls are the program's: its global locale,
      // and objects either side can free.
      {"LocaleCallsByTheirPublicNamesAreTheProgramsOwn",
       {kLibrary, "setlocale", "locale-calls"},
       std::string(kOpened) + "setlocale -> fr_FR.ISO-8859-1\n" + kLocaleCalls,
       true},
      {"LocaleCallsByTheNamesOfTheCxxRuntimeAreTheProgramsOwn",
       {kLibrary, "setlocale", "locale-calls:internal"},
       std::string(kOpened) + "setlocale -> fr_FR.ISO-8859-1\n" + kLocaleCalls,
       true},
      // A name-service module that the namespace's C library loads for
      // itself, by no call that the loader sees: its own errno slot is the
      // namespace's until the next open that the loader follows (here the
      // library's own of libresolv), and its EHOSTDOWN is lost before.
      {"NameServiceModuleSetsTheProgramsErrnoFromTheNextFollowedOpen",
       {kLibrary, "module-errno", "opened-errno", "module-errno"},
       std::string(kOpened) + "module-errno -> getpwnam_r EHOSTDOWN, errno EHOSTDOWN\n" +
           "opened-errno -> -1 EMSGSIZE\n" + "module-errno -> getpwnam_r EHOSTDOWN, errno EHOSTDOWN\n",
       false,
       std::string(kOpened) + "module-errno -> getpwnam_r 0, errno 0\n" +
           "opened-errno -> -1 EMSGSIZE\n" + "module-errno -> getpwnam_r EHOSTDOWN, errno EHOSTDOWN\n",
       {},
       {"LD_LIBRARY_PATH=@FIX@"}},
      {"PluginOpenedGlobalIsUsableThroughItsHandle",
       {kLibrary, kPlugin},
       std::string(kOpened) + "global -> 42\n",
       false,
       {},
       kGlobalScopeWarning},
      {"PluginOpenedGlobalByDlmopenIntoItsOwnNamespaceIsUsable",
       {kLibrary, "global-here:@FIX@/libvt_global_plugin.so"},
       std::string(kOpened) + "global-here -> 42\n",
       false,
       {},
       kGlobalScopeWarning},
      // The namespace has no global scope: the later plugin's reference
      // stays unresolved, and its open fails as it says.
      {"LaterPluginUsesTheGlobalPluginsSymbol",
       {kLibrary, kPlugin, "user:@FIX@/libvt_global_user.so"},
       std::string(kOpened) + "global -> 42\nuser -> 43\n",
       false,
       std::string(kOpened) + "global -> 42\n"
                              "user -> null: @FIX@/libvt_global_user.so: undefined symbol: "
                              "vt_plugin_answer\n",
       kGlobalScopeWarning},
      // Both plugins lie where they are linked: the platform loader gives
      // each a load bias of 0, and the one shared first must not stand for
      // the other.
      {"PluginAtItsLinkedAddressSetsTheProgramsErrnoAfterAnother",
       {kLibrary, "global:@FIX@/libvt_linked_plugin.so", "errno-plugin:@FIX@/libvt_errno_plugin.so"},
       std::string(kOpened) + "global -> 42\nerrno-plugin -> ERANGE\n",
       false,
       {},
       kGlobalScopeWarning},
  };
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    for (const Row &row : rows) {
      Case c{.name = mode.label + std::string(row.name),
             .program = VT_THREAD_STATE_PATH,
             .env = {mode.env},
             .steps = row.steps,
             .out = isolated(mode) && !row.isolatedOut.empty() ? row.isolatedOut : row.out,
             .err = isolated(mode) ? row.isolatedErr : "",
             .flags = mode.flags | kSharing};
      c.env.insert(c.env.end(), row.env.begin(), row.env.end());
      if (row.latin1) {
        c.env.insert(c.env.end(), kLatin1Env.begin(), kLatin1Env.end());
        c.setup = {kMakeLatin1};
      }
      all.push_back(c);
    }
  }
  return all;
}

class ThreadStateOfTheFamily : public testing::TestWithParam<Case> {};

TEST_P(ThreadStateOfTheFamily, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Namespace, ThreadStateOfTheFamily, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
