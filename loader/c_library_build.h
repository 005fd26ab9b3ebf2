// Whether the namespace's C library is the program's own build.
//
// The set-up opens the program's own C library file into the namespace, so
// the two are one build in every ordinary case. The mends that reach into
// the namespace's C library with the program's idea of its insides (its
// thread-pointer slots, the layout of its streams' locks, and the like) are
// safe only then: each asks here first, and when the answer is no, leaves
// itself out and says so here. A build that cannot be told, because a C
// library carries no build-id, counts as another.
#pragma once

namespace vek_talvo {

// Whether the object that holds `address` is the program's C library's build.
bool sameBuildAs(const void *address) noexcept;

// Learns it, once, before the first mend.
void learnNamespaceBuild(bool same) noexcept;

// Whether the namespace's C library is the program's build, as learnt.
bool sameBuildAsProgram() noexcept;

// What a mend that needs one build asks first, during the set-up: whether it
// may go ahead. When the builds differ it records itself as left out, by
// what then stays the namespace's own ("errno and ctype state"), for the
// set-up's one line, and must do nothing.
bool sameBuildFor(const char *what) noexcept;

// The reason the set-up's line gives for every mend left out so.
extern const char kOtherBuild[];

// Names every mend left out, on one line, if any, once the target is open:
// "warning: isolated namespace keeps its own A, B: <kOtherBuild>".
void reportLeftOut() noexcept;

} // namespace vek_talvo
