// Runs one scenario of a library that reaches the thread's state other
// than through the C library's own entry points: the library is
// delay-loaded through the loader (isolated or not, as the environment
// says), then each argument is a step that prints one line.
//
//   open:PATH        delay-load the library (the thread-locals fixture)
//   setlocale        the program takes its locale from the environment
//   libm-errno       errno as libm's log(-1) and exp(1e6) leave it
//   opened-errno     errno as a libresolv that the library opens itself
//                    leaves it
//   module-errno     errno and getpwnam_r's result as a name-service
//                    module that the library's C library loads itself
//                    leaves them (LD_LIBRARY_PATH finds the fixture's
//                    libnss_vtfix.so.2)
//   round-trip       the library parses in the "C" locale and goes back;
//                    then the program classifies and parses
//   library-locale   the library parses, formats and classifies by the
//                    thread's locale, which is the program's
//   locale-calls[:internal]  the library's setlocale query, uselocale
//                    query, a copy of the global locale, and a locale it
//                    makes for the program to free; by the public names, or
//                    by the __ names that the C++ runtime calls
//   global:PATH      the library opens a plugin RTLD_GLOBAL and calls it
//                    through its handle (dlopen)
//   global-here:PATH the same by dlmopen into the library's own namespace
//   user:PATH        the library opens a plugin that uses the first one's
//                    symbol
//   errno-plugin:PATH the library opens a plugin that sets errno through
//                    its own slot for it; the program reads errno
#include "library_steps.h"
#include "vek_talvo_loader.h"

#include <dlfcn.h>

#include <cctype>
#include <cmath>
#include <cerrno>
#include <clocale>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using vt_scenario::fn;
using vt_scenario::library;
using vt_scenario::say;

std::string errnoName(int value) {
  switch (value) {
  case 0: return "0";
  case EDOM: return "EDOM";
  case ERANGE: return "ERANGE";
  case EMSGSIZE: return "EMSGSIZE";
  case EHOSTDOWN: return "EHOSTDOWN";
  default: return std::to_string(value);
  }
}

std::string hex(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(value));
  return text;
}

// In tenths, written the same whatever the locale.
std::string number(double value) {
  const long tenths = std::lround(value * 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

void stepLibmErrno() {
  errno = 0;
  (void)fn<double(double)>("vt_log")(-1.0);
  const int logged = errno;
  errno = 0;
  (void)fn<double(double)>("vt_exp")(1e6);
  const int exped = errno;
  say("libm-errno -> log " + errnoName(logged) + ", exp " + errnoName(exped));
}

void stepOpenedErrno() {
  int result = 0;
  errno = 0;
  if (fn<int(int *)>("vt_parse_in_opened_resolver")(&result) == 0) {
    say("opened-errno -> could not open libresolv");
    return;
  }
  const int parsed = errno;
  say("opened-errno -> " + std::to_string(result) + " " + errnoName(parsed));
}

void stepModuleErrno() {
  errno = 0;
  const int returned = fn<int(const char *)>("vt_look_up_in_service")("vtfix");
  const int set = errno;
  say("module-errno -> getpwnam_r " + errnoName(returned) + ", errno " + errnoName(set));
}

void stepReopenedErrno() {
  int result = 0;
  int unloaded = 0;
  errno = 0;
  if (fn<int(int *, int *)>("vt_parse_in_reopened_resolver")(&result, &unloaded) == 0) {
    say("reopened-errno -> could not open libresolv");
    return;
  }
  const int parsed = errno;
  say(std::string("reopened-errno -> ") + (unloaded != 0 ? "unloaded, " : "kept, ") +
      std::to_string(result) + " " + errnoName(parsed));
}

// What the program's own classification and parsing give, by its locale.
std::string programSees() {
  return "isalpha(0xe9) " + std::to_string(std::isalpha(0xe9) != 0) + ", toupper(0xe9) " +
         hex(std::toupper(0xe9)) + ", strtod(\"2,5\") " + number(std::strtod("2,5", nullptr));
}

void stepRoundTrip() {
  const double parsed = fn<double(const char *)>("vt_parse_in_c_locale")("2.5");
  say("round-trip -> " + number(parsed) + " in \"C\"; then the program: " + programSees());
}

void stepLibraryLocale() {
  char formatted[32];
  (void)fn<int(char *, std::size_t, double)>("vt_format")(formatted, sizeof formatted, 2.5);
  const double parsed = fn<double(const char *)>("vt_parse")("2,5");
  say("library-locale -> strtod(\"2,5\") " + number(parsed) + ", printf " + formatted +
      ", isalpha(0xe9) " + std::to_string(fn<int(int)>("vt_isalpha")(0xe9)) + ", toupper(0xe9) " +
      hex(fn<int(int)>("vt_toupper")(0xe9)));
}

void stepLocaleCalls(int internal) {
  const char *name = fn<const char *()>("vt_locale_name")();
  const int global = fn<int(int)>("vt_uses_global_locale")(internal);
  const double parsed = fn<double(int, const char *)>("vt_parse_in_copy_of_global")(internal, "2,5");
  freelocale(fn<locale_t(int)>("vt_make_c_ctype")(internal));
  say(std::string("locale-calls -> setlocale ") + (name != nullptr ? name : "null") +
      ", LC_GLOBAL_LOCALE in use " + std::to_string(global) + ", strtod(\"2,5\") in a copy of it " +
      number(parsed) + ", its locale freed here");
}

void stepPlugin(const char *verb, const char *path, int global, const char *function) {
  void *plugin = global < 0 ? fn<void *(const char *)>("vt_open_plugin_here")(path)
                            : fn<void *(const char *, int)>("vt_open_plugin")(path, global);
  if (plugin == nullptr) {
    const char *error = fn<const char *()>("vt_open_error")();
    say(std::string(verb) + " -> null: " + (error != nullptr ? error : "no error"));
    return;
  }
  say(std::string(verb) + " -> " +
      std::to_string(fn<int(void *, const char *)>("vt_call_plugin")(plugin, function)));
}

void stepErrnoPlugin(const char *path) {
  void *plugin = fn<void *(const char *, int)>("vt_open_plugin")(path, 0);
  if (plugin == nullptr) {
    say("errno-plugin -> null");
    return;
  }
  errno = 0;
  (void)fn<int(void *, const char *)>("vt_call_plugin")(plugin, "vt_plugin_set_errno");
  say("errno-plugin -> " + errnoName(errno));
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const std::size_t colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "open") {
      library = vek_talvo_stub_dlopen(argument.c_str());
      say(library != nullptr ? "open -> ok" : "open -> null");
      if (library == nullptr) {
        return 2;
      }
    } else if (verb == "setlocale") {
      const char *name = std::setlocale(LC_ALL, "");
      say(std::string("setlocale -> ") + (name != nullptr ? name : "null"));
    } else if (verb == "libm-errno") {
      stepLibmErrno();
    } else if (verb == "opened-errno") {
      stepOpenedErrno();
    } else if (verb == "module-errno") {
      stepModuleErrno();
    } else if (verb == "reopened-errno") {
      stepReopenedErrno();
    } else if (verb == "round-trip") {
      stepRoundTrip();
    } else if (verb == "library-locale") {
      stepLibraryLocale();
    } else if (verb == "locale-calls") {
      stepLocaleCalls(argument == "internal" ? 1 : 0);
    } else if (verb == "global") {
      stepPlugin("global", argument.c_str(), 1, "vt_plugin_answer");
    } else if (verb == "global-here") {
      stepPlugin("global-here", argument.c_str(), -1, "vt_plugin_answer");
    } else if (verb == "errno-plugin") {
      stepErrnoPlugin(argument.c_str());
    } else if (verb == "user") {
      stepPlugin("user", argument.c_str(), 0, "vt_user_answer");
    } else {
      say("unknown step: " + step);
      return 4;
    }
  }
  return 0;
}
