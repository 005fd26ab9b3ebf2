// A first call's promises, register by register: every argument register
// arrives as the caller loaded it, with each way of saving the vector state,
// over a dirty stack, here and on other CPUs; the save area is the size of
// what it holds; the caller's floating-point mode is kept; the version the
// stubs were made for is the one called, through stubs and through a shim;
// and after vek_talvo_stubs_load no call looks anything up. One fresh
// process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <cpuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vt_test {
namespace {

const char kProbe[] = "@STUBS@/../firstcall/vt_register_probe";
const char kOlder[] = "LD_LIBRARY_PATH=@STUBS@/../firstcall/older";
const char kNewer[] = "LD_LIBRARY_PATH=@STUBS@/../firstcall/newer";
const char kArrived[] = "every register as the caller loaded it";
const char kFastMath[] = "VT_PROBE_FAST_MATH=1";

struct Kind {
  const char *name;
  const char *label;
  unsigned widths; // the widths whose registers this kind keeps: kAvx, kAvx512
};

std::vector<Case> cases() {
  std::vector<Case> all;
  // Each kind the resolver can take, asked for on this CPU (which offers
  // its best one unasked): fxsave keeps only the SSE registers, and the
  // others every width the CPU has.
  const Kind kinds[] = {{"xsavec", "Xsavec", kAvx | kAvx512},
                        {"xsave", "Xsave", kAvx | kAvx512},
                        {"fxsave", "Fxsave", 0}};
  const struct {
    const char *step;
    const char *label;
    unsigned flag;
  } widths[] = {{"sse", "Sse", 0}, {"avx", "Avx", kAvx}, {"avx512", "Avx512", kAvx512}};
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const bool iso = isolated(mode);
    for (const Kind &kind : kinds) {
      for (const auto &width : widths) {
        if (width.flag != 0 && (kind.widths & width.flag) == 0) {
          continue;
        }
        const std::string k = kind.name;
        const std::string w = width.step;
        all.push_back(
            {.name = m + "EveryRegisterArrivesSavedBy" + kind.label + "At" + width.label + "Width",
             .program = kProbe,
             .env = {mode.env, kOlder},
             .steps = {"kind:" + k, w, "shape"},
             .out = "kind:" + k + " -> asked\n" + w + " -> " + kArrived + "\n" + "shape -> " + k +
                    ", sized to what it saves\n",
             .flags = mode.flags | width.flag});
      }
    }
    // A first call once the library is open, and is the build the stubs
    // were made from: the resolver finds the function at its offset without
    // saving the vector state, and must leave every register alone.
    for (const auto &width : widths) {
      const std::string w = width.step;
      all.push_back({.name = m + "EveryRegisterArrivesAtAFirstCallAfterTheOpenAt" + width.label + "Width",
                     .program = kProbe,
                     .env = {mode.env, kOlder},
                     .steps = {"version", w},
                     .out = "version -> 2\n" + w + " -> " + kArrived + "\n",
                     .flags = mode.flags | width.flag});
    }

    // The CPU's own choice, unasked.
    all.push_back({.name = m + "EveryRegisterArrivesWithTheCpusOwnKind",
                   .program = kProbe,
                   .env = {mode.env, kOlder},
                   .steps = {"sse"},
                   .out = std::string("sse -> ") + kArrived + "\n",
                   .flags = mode.flags});

    // The stubs call the version they were made for, VT_2, also when the
    // library found at run time has a newer default.
    all.push_back({.name = m + "StubsCallTheirVersionNotTheNewerDefault",
                   .program = kProbe,
                   .env = {mode.env, kNewer},
                   .steps = {"version"},
                   .out = "version -> 2\n",
                   .flags = mode.flags});

    // After loading now, no call looks anything up: every slot was filled.
    all.push_back({.name = m + "AfterLoadingNowNoCallLooksAnythingUp",
                   .program = kProbe,
                   .env = {mode.env, kOlder},
                   .steps = {"load", "lookups", "every", "lookups"},
                   .out = "load -> 0\nlookups -> @*@\nevery -> called\nlookups -> 0\n",
                   .flags = mode.flags});

    // The stubs were made from the older build: loaded, it is that build
    // (its build-id says so), and each function is found at its recorded
    // offset with no look-up (in isolation, one for the loader's entry). The
    // newer build is another: served all the same, through a look-up of each
    // function, which binds the stubs' own version, not the newer default.
    all.push_back({.name = m + "TheBuildTheStubsWereMadeFromIsServedWithoutLookUps",
                   .program = kProbe,
                   .env = {mode.env, kOlder},
                   .steps = {"load", "lookups", "version"},
                   .out = std::string("load -> 0\nlookups -> ") + (iso ? "1" : "0") + "\nversion -> 2\n",
                   .flags = mode.flags});
    all.push_back({.name = m + "ALibraryOfAnotherBuildIsServedThroughLookUps",
                   .program = kProbe,
                   .env = {mode.env, kNewer},
                   .steps = {"load", "lookups", "version"},
                   .out = std::string("load -> 0\nlookups -> ") + (iso ? "7" : "6") + "\nversion -> 2\n",
                   .flags = mode.flags});

    // A library whose constructor changes the floating-point mode: a first
    // call restores the caller's with the rest of its registers, so the
    // function runs in it too; after loading now the library's mode stays.
    all.push_back({.name = m + "AFirstCallKeepsTheCallersFloatingPointMode",
                   .program = kProbe,
                   .env = {mode.env, kOlder, kFastMath},
                   .steps = {"mxcsr"},
                   .out =
                       "mxcsr -> the function runs in the default mode, the caller goes on in the "
                       "default mode\n",
                   .flags = mode.flags});
    all.push_back({.name = m + "LoadingNowLeavesTheLibrarysFloatingPointMode",
                   .program = kProbe,
                   .env = {mode.env, kOlder, kFastMath},
                   .steps = {"load", "mxcsr"},
                   .out = "load -> 0\nmxcsr -> the function runs in flush-to-zero and "
                          "denormals-are-zero, the caller goes on in flush-to-zero and "
                          "denormals-are-zero\n",
                   .flags = mode.flags});

    // The old version through a shim, in front of a program that binds it.
    all.push_back({.name = m + "AShimServesTheOldVersionToAProgramThatBindsIt",
                   .program = "@STUBS@/../firstcall/vt_old_version_user",
                   .env = {mode.env, "LD_LIBRARY_PATH=@STUBS@/../firstcall/shim:@LOADER_DIR@"},
                   .out = "VT_1 -> 1\nVT_2 -> 2\n",
                   .flags = mode.flags | kShim});
  }
  return all;
}

class FirstCall : public testing::TestWithParam<Case> {};

// Whether this CPU and its system offer the kind of saving: xsave and
// xsavec need the system to save the XSAVE state, xsavec its own bit.
bool offered(const std::string &kind) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) {
    return kind == "fxsave";
  }
  if (kind != "xsavec") {
    return true;
  }
  __cpuid_count(0xd, 1, a, b, c, d);
  return (a & 2u) != 0;
}

TEST_P(FirstCall, KeepsItsPromises) {
  const Case &c = GetParam();
  const auto asked = std::find_if(c.steps.begin(), c.steps.end(), [](const std::string &step) {
    return step.rfind("kind:", 0) == 0;
  });
  if (asked != c.steps.end()) {
    const std::string kind = asked->substr(5);
    if (!offered(kind)) {
      GTEST_SKIP() << "this CPU offers no " << kind;
    }
    if (kind == "xsavec" && std::getenv("VT_SCENARIO_WRAPPER") != nullptr) {
      GTEST_SKIP()
          << "the wrapping tool's virtual CPU offers no xsavec, so the resolver does not take it";
    }
  }
  const bool fastMath = std::find(c.env.begin(), c.env.end(), kFastMath) != c.env.end();
  if (fastMath && std::getenv("VT_SCENARIO_WRAPPER") != nullptr) {
    GTEST_SKIP() << "the wrapping tool's virtual CPU ignores flush-to-zero and denormals-are-zero";
  }
  check(c);
}

INSTANTIATE_TEST_SUITE_P(Stubs, FirstCall, testing::ValuesIn(cases()), CaseName{});

// --- Other CPUs -------------------------------------------------------------------

// The same first calls on CPUs that this one is not, under the emulator's
// CPU models: other kinds, and other sets of state components enabled in
// XCR0, each with its own save area.
std::vector<Case> otherCpus() {
  struct Cpu {
    const char *label;
    const char *model;
    bool avx;
    const char *kind;
  };
  const Cpu cpus[] = {
      // No XSAVE at all.
      {"WithoutXsave", "Nehalem", false, "fxsave"},
      // XSAVE with SSE alone enabled: the legacy area and the header.
      {"WithSseAloneEnabled", "qemu64,+xsave", false, "xsave"},
      // SSE and AVX, no AVX-512.
      {"WithAvxButNoAvx512", "SandyBridge,-x2apic,-tsc-deadline", true, "xsave"},
      // Components the resolver does not save (MPX, PKRU) enabled between
      // and after the ones it does: the standard offsets still hold.
      {"WithComponentsNotSavedEnabled", "max", true, "xsave"},
  };
  std::vector<Case> all;
  for (const Cpu &cpu : cpus) {
    std::vector<std::string> steps = {"-cpu", cpu.model, kProbe, "sse"};
    std::string out = std::string("sse -> ") + kArrived + "\n";
    if (cpu.avx) {
      steps.emplace_back("avx");
      out += std::string("avx -> ") + kArrived + "\n";
    }
    steps.emplace_back("shape");
    out += "shape -> " + std::string(cpu.kind) + ", sized to what it saves\n";
    all.push_back({.name = std::string("EveryRegisterArrivesOnACpu") + cpu.label,
                   .program = "qemu-x86_64",
                   .env = {kOlder},
                   .steps = steps,
                   .out = out,
                   .flags = kSystem});
  }
  // A kind the CPU lacks is not taken when asked for.
  all.push_back({.name = "XsavecAskedForOnACpuWithoutItIsNotTaken",
                 .program = "qemu-x86_64",
                 .env = {kOlder},
                 .steps = {"-cpu", "SandyBridge,-x2apic,-tsc-deadline", kProbe, "kind:xsavec",
                           "avx", "shape"},
                 .out = std::string("kind:xsavec -> asked\navx -> ") + kArrived +
                        "\nshape -> xsave, sized to what it saves\n",
                 .flags = kSystem});
  return all;
}

bool onPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "";
  for (std::size_t from = 0; from <= directories.size();) {
    const std::size_t to = std::min(directories.find(':', from), directories.size());
    if (access((directories.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
    from = to + 1;
  }
  return false;
}

class FirstCallOnOtherCpus : public testing::TestWithParam<Case> {};

TEST_P(FirstCallOnOtherCpus, KeepsItsPromises) {
#ifdef VT_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime does not run under the emulator";
#endif
  if (!onPath("qemu-x86_64")) {
    GTEST_SKIP() << "the emulator qemu-x86_64 (Debian's qemu-user) is not installed";
  }
  check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Stubs, FirstCallOnOtherCpus, testing::ValuesIn(otherCpus()), CaseName{});

// What a shell command prints, and whether it exited 0.
bool commandOutput(const std::string &command, std::string &out) {
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return false;
  }
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, got);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The save area's shape comes from the C library's record of cpuid and from
// xgetbv, and the sizes of the components from the architecture: on every
// CPU model the emulator offers (but those it cannot run 64-bit code on),
// the area is the size of what the kind it took writes there.
TEST(FirstCallOnEveryCpuModel, SavesIntoAnAreaOfTheRightSize) {
#ifdef VT_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime does not run under the emulator";
#endif
  if (!onPath("qemu-x86_64")) {
    GTEST_SKIP() << "the emulator qemu-x86_64 (Debian's qemu-user) is not installed";
  }
  std::string listing;
  (void)commandOutput("qemu-x86_64 -cpu help", listing); // which exits 1
  std::vector<std::string> models;
  for (std::size_t from = 0; from < listing.size();) {
    const std::size_t to = std::min(listing.find('\n', from), listing.size());
    const std::string line = listing.substr(from, to - from);
    from = to + 1;
    // "x86 NAME   description", or "(alias ...)" for another model's name.
    if (line.rfind("x86 ", 0) != 0 || line.find("(alias") != std::string::npos) {
      continue;
    }
    const std::size_t end = line.find(' ', 4);
    models.push_back(line.substr(4, end == std::string::npos ? std::string::npos : end - 4));
  }
  ASSERT_FALSE(models.empty()) << listing;
  int ran = 0;
  for (const std::string &model : models) {
    std::string ignored;
    if (!commandOutput("qemu-x86_64 -cpu '" + model + "' /bin/true 2>&1", ignored)) {
      continue; // a 32-bit model
    }
    ++ran;
    SCOPED_TRACE(model);
    check({.name = "SaveAreaOn" + model,
           .program = "qemu-x86_64",
           .env = {kOlder},
           .steps = {"-cpu", model, kProbe, "sse", "shape"},
           .out = std::string("sse -> ") + kArrived + "\nshape -> @*@, sized to what it saves\n",
           .err = "@**@", // the emulator's warnings of features it lacks
           .flags = kSystem});
  }
  EXPECT_GT(ran, 0);
}

} // namespace
} // namespace vt_test
