// Data objects that point into their library's private parts: served where
// that is sound (private read-only data copied into the shim, private
// functions bound by their addresses in the file, checked by build-id),
// left out where it is not, with the line that says a program using them
// will not start. Real programs whose libraries hold such objects start
// with the shims and behave as without them. One fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

const char kFixture[] = "@SHIMS@/real/libvt_private_library.so.1";

// The library the program loads, by its file name, as the dynamic linker
// finds it, and a shim of each such library made into s.
std::string shimsFor(const std::string &program, const std::vector<std::string> &libraries) {
  std::string command = "p=$(command -v " + program + ") && @GENERATOR@ --shim s";
  for (const std::string &library : libraries) {
    command += " $(ldd \"$p\" | awk '$1 == \"" + library + "\" { print $3 }')";
  }
  return command + " > made 2>&1 || { cat made >&2; exit 1; }";
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const std::string inFront = "LD_LIBRARY_PATH=@SHIMS@/private:@LOADER_DIR@";
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const unsigned flags = mode.flags | kShim;

    // Each object read through the program's copy: a string and a table of
    // the copied private data, calls through pointers to private functions
    // (one from the program, one inside the copied data, one the library
    // makes through its own object). The program's write is the library's
    // too: one copy of the object, in both modes.
    all.push_back({.name = m + "PrivatePointersServedAsTheLibrarysOwn",
                   .program = "@SHIMS@/vt_shim_private_user",
                   .env = {mode.env, inFront},
                   .out = "name talvo\n"
                          "function 21 -> 42\n"
                          "inner inner text, 41 -> 42\n"
                          "words one two three\n"
                          "the library calls 5 -> 10\n"
                          "the program wrote its name, the library reads written\n",
                   .flags = flags});

    // The same, from a build linked at a fixed address, which the dynamic
    // loader maps there: its load bias is 0, and it is still the build the
    // shim was made from.
    all.push_back({.name = m + "PrivatePointersServedFromABuildMappedWhereItIsLinked",
                   .program = "@SHIMS@/vt_shim_private_user",
                   .env = {mode.env, "LD_LIBRARY_PATH=@SHIMS@/private-fixed:@LOADER_DIR@"},
                   .out = "name talvo\n"
                          "function 21 -> 42\n"
                          "inner inner text, 41 -> 42\n"
                          "words one two three\n"
                          "the library calls 5 -> 10\n"
                          "the program wrote its name, the library reads written\n",
                   .flags = flags});

    // An object that points into private writable data stays out: a
    // program that uses it does not start, with the dynamic loader's line.
    all.push_back({.name = m + "AProgramThatUsesAnObjectLeftOutDoesNotStart",
                   .program = "@SHIMS@/vt_shim_private_kept_user",
                   .env = {mode.env, inFront},
                   .err = "@*@: undefined symbol: vt_private_writable\n",
                   .status = "exit 127",
                   .flags = flags});

    // The shim made from one build, the library then replaced by another
    // whose private functions lie elsewhere: the first call of one says
    // so, naming the build-id it was made for, and ends the process as an
    // unserved first call does. (Its output before then is still in its
    // buffer.)
    all.push_back({.name = m + "AnotherBuildOfTheLibraryStopsTheFirstPrivateCall",
                   .program = "@SHIMS@/vt_shim_private_user",
                   .env = {mode.env, "LD_LIBRARY_PATH=@TMP@/s:@LOADER_DIR@"},
                   .setup = {std::string("mkdir lib && cp ") + kFixture + " lib/ && "
                             "@GENERATOR@ --shim s lib/libvt_private_library.so.1 2>/dev/null >&2 && "
                             "cp @SHIMS@/real-other/libvt_private_library.so.1 lib/"},
                   .err = "could not delay-load @TMP@/lib/libvt_private_library.so.1: the private function at "
                          "0x@*@: the library is another build than the one the shim was made from (build-id "
                          "@*@), so its private functions are not where the shim has them; make the "
                          "shim again\n",
                   .status = "signal 6",
                   .flags = flags});

    // Real programs whose libraries hold such objects, with the shims of
    // those libraries in front, as without them: gpg (libreadline's
    // rl_readline_name), ruby (libgmp's __gmp_version), ffmpeg (libspeex's
    // speex_nb_mode), xsltproc and PHP's xsl extension (libxml2's
    // xmlIsDigitGroup, libxslt's xsltGenericDebug, which the message and
    // the missing document below call through).
    struct Program {
      const char *name;
      const char *program;
      std::vector<std::string> libraries;
      std::string command;
    };
    const std::string transform =
        "cat > t.xsl <<'EOF'\n"
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
        "<xsl:template match=\"/\"><out><xsl:message>a message</xsl:message><xsl:value-of "
        "select=\"count(//a)\"/><xsl:value-of select=\"document('missing.xml')\"/></out></xsl:template>\n"
        "</xsl:stylesheet>\nEOF\necho '<r><a/><a/></r>' > t.xml";
    const Program programs[] = {
        {"Gpg", "gpg", {"libreadline.so.8"},
         "sh -c 'gpg --homedir g --print-md SHA256 t.xml && gpg --homedir g --version | sed /^Home:/d'"},
        {"Ruby", "ruby", {"libgmp.so.10"}, "ruby -e 'puts 3**300 % 1000007, (7**500).to_s(36)[0, 40]'"},
        {"Ffmpeg", "ffmpeg", {"libspeex.so.1"}, "ffmpeg -hide_banner -version"},
        {"Xsltproc", "xsltproc", {"libxml2.so.2", "libxslt.so.1"}, "xsltproc t.xsl t.xml"},
        {"PhpXsl", "php", {"libxml2.so.2", "libxslt.so.1"},
         "php -r '$x = new XSLTProcessor; $s = new DOMDocument; $s->load(\"t.xsl\"); "
         "$x->importStylesheet($s); $d = new DOMDocument; $d->load(\"t.xml\"); echo $x->transformToXML($d);'"},
    };
    for (const Program &program : programs) {
      all.push_back({.name = m + program.name + "WithShimsOfItsPrivatePointingLibrariesAsWithout",
                     .program = "/bin/sh",
                     .env = {mode.env, "LD_LIBRARY_PATH=@TMP@/s:@LOADER_DIR@"},
                     // (gpg's keybox made before either run.)
                     .setup = {transform, shimsFor(program.program, program.libraries),
                               "mkdir -m 700 g && { gpg --homedir g --print-md SHA256 t.xml; } >/dev/null 2>&1 || :"},
                     .steps = {"-c", "@SHIMS@/same_as_without.sh " + program.command},
                     .out = "identical\n",
                     .flags = flags | kSystem});
    }
  }

  // What the generator serves of the fixture, and the line that names what
  // it cannot, by default and with --verbose.
  const std::string fixture = kFixture;
  const std::string wontStart = "vek-talvo-stubs: " + fixture +
                                ": a program that uses vt_private_writable will not start with this shim\n";
  all.push_back({.name = "FixtureServedButForAPointerIntoPrivateWritableData",
                 .program = "@GENERATOR@",
                 .steps = {"--shim", "s", fixture},
                 .out = "made s/libvt_private_library.so.1: 3 functions, 3 of 4 data objects\n",
                 .err = "vek-talvo-stubs: " + fixture + ": left out 1 symbol (data object 1); --verbose names each\n" +
                        wontStart,
                 .flags = kShim});
  all.push_back({.name = "FixtureLeftOutNamedWithItsReason",
                 .program = "@GENERATOR@",
                 .steps = {"--verbose", "--shim", "s", fixture},
                 .out = "made s/libvt_private_library.so.1: 3 functions, 3 of 4 data objects\n",
                 .err = "vek-talvo-stubs: " + fixture + ": not served (data object: points into the library's "
                        "private writable data (at 0x@*@), which the library would write and the program would "
                        "not see): vt_private_writable\n" + wontStart,
                 .flags = kShim});
  // Without a build-id, nothing tells at the first call that the file is
  // still the build the shim was made from: objects that point to private
  // functions stay out, those in the copied data too.
  const std::string noId = "@SHIMS@/real-no-id/libvt_private_library.so.1";
  all.push_back({.name = "WithoutABuildIdPointersToPrivateFunctionsStayOut",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --verbose --shim s " + noId + " 2>&1 | sed 's/(at 0x[0-9a-f]*)/(at A)/g' | "
                                 "LC_ALL=C sort"},
                 .out = "made s/libvt_private_library.so.1: 3 functions, 1 of 4 data objects\n"
                        "vek-talvo-stubs: " + noId + ": a program that uses vt_private_outer, vt_private_writable, "
                        "vt_private_function will not start with this shim\n"
                        "vek-talvo-stubs: " + noId + ": not served (data object: points into the library's private "
                        "read-only data (at A), which points to a function the library keeps private (at A), and "
                        "the library has no build-id to check its address by): vt_private_outer\n"
                        "vek-talvo-stubs: " + noId + ": not served (data object: points into the library's private "
                        "writable data (at A), which the library would write and the program would not see): "
                        "vt_private_writable\n"
                        "vek-talvo-stubs: " + noId + ": not served (data object: points to a function the library "
                        "keeps private (at A), and the library has no build-id to check its address by): "
                        "vt_private_function\n",
                 .flags = kShim});
  return all;
}

class ShimPrivate : public testing::TestWithParam<Case> {};

TEST_P(ShimPrivate, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(ShimPrivate, ShimPrivate, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
