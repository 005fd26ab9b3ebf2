// What the cases expect where the architecture has no delay-loading port:
// isolation without the seed (its namespace is the copy's own) and without
// the thread-state and environ slots (never looked for).
#pragma once

#include "harness.h"

#include <string>

namespace vt_test {

// The three warning lines an isolated load prints there once the target is
// in, byte for byte; fallback_cases.cpp checks them where they belong.
extern const char kNoPortWarnings[];

// A case as it runs without a seed, before its placeholders are expanded:
// its trace and its objects as below, and the seam's faults as many calls
// earlier as were left out before the copy's.
void withoutPort(Case &c);

// An expected trace, before its placeholders are expanded, as the loader
// makes it without a seed: the seed's calls gone, the copy in a new
// namespace, the seed's stream closers not looked up, and the handles after
// them renumbered; `removed` gets the number of handles left out.
std::string traceWithoutPort(std::string trace, int *removed = nullptr);

// The same once expanded: the namespace's uselocale looked up in place of
// its environ, since its thread state stays its own.
std::string sharingWithoutPort(const std::string &trace);

// Expected output that lists a namespace's objects, without the seed.
std::string objectsWithoutPort(const std::string &out);

// Standard error less the warning lines, once: an isolated case that does
// not expect them is checked as a ported build's.
std::string errWithoutPortWarnings(std::string err);

} // namespace vt_test
