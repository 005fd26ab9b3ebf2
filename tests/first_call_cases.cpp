// A first call's promises, register by register: every argument register
// arrives as the caller loaded it, with each way of saving the vector state
// and over a dirty stack; the save area is the size of what it holds; the
// version the stubs were made for is the one called, through stubs and
// through a shim; and after vek_talvo_stubs_load no call looks anything up.
// One fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt_test {
namespace {

const char kProbe[] = "@STUBS@/../firstcall/vt_register_probe";
const char kOlder[] = "LD_LIBRARY_PATH=@STUBS@/../firstcall/older";
const char kNewer[] = "LD_LIBRARY_PATH=@STUBS@/../firstcall/newer";
const char kArrived[] = "every register as the caller loaded it";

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
    for (const Kind &kind : kinds) {
      for (const auto &width : widths) {
        if (width.flag != 0 && (kind.widths & width.flag) == 0) {
          continue;
        }
        const std::string k = kind.name;
        const std::string w = width.step;
        all.push_back({.name = m + "EveryRegisterArrivesSavedBy" + kind.label + "At" + width.label + "Width",
                       .program = kProbe,
                       .env = {mode.env, kOlder},
                       .steps = {"kind:" + k, w, "shape"},
                       .out = "kind:" + k + " -> asked\n" + w + " -> " + kArrived + "\n" +
                              "shape -> " + k + ", sized to what it saves\n",
                       .flags = mode.flags | width.flag});
      }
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

TEST_P(FirstCall, KeepsItsPromises) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stubs, FirstCall, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
