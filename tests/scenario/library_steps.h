// What the sharing scenarios have in common: the delay-loaded library, one
// line of output per step, and the library's functions by name.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vt_scenario {

// The library the scenario delay-loaded, once its open step has run.
inline void *library = nullptr;

// One line, flushed at once, so that output stays in order across a fork or
// an exit that the library makes.
inline void say(const std::string &line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A function of the library; a scenario whose library lacks it stops with 3.
template <class Function> Function *fn(const char *name) {
  void *address = library != nullptr ? dlsym(library, name) : nullptr;
  if (address == nullptr) {
    say(std::string("missing: ") + name);
    std::exit(3);
  }
  Function *f = nullptr;
  std::memcpy(&f, &address, sizeof address);
  return f;
}

} // namespace vt_scenario
