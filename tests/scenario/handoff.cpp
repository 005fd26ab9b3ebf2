// Streams handed between a program and a library that share a process: the
// library is delay-loaded through the loader (isolated or not, as the
// environment says), then each argument is a step that prints one line. The
// process ends by returning from main, whose exit walks every stream.
//
//   made:KIND     the library makes a stream by KIND (fopen, fdopen, tmpfile,
//                 popen, open_memstream, ...); the program writes to it,
//                 closes it and opens another stream
//   piped         the library opens a pipe to a command; the program writes
//                 to it; the library closes it and reports the command's
//                 end; the program opens another pipe
//   taken         the program opens a stream and writes to it; the library
//                 writes to it and closes it; the program opens another and
//                 leaves a line in it for its exit to write
//   reopened      the program opens a stream; the library reopens it on
//                 another file and writes; the program closes it
//   flushed       the library opens a stream, writes and flushes every
//                 stream; the program reads the file
//   while-opening:OP,MODULE  a thread of the library's reads or writes a stream it
//                 opened, by OP (fwrite, fgets, ...), while the program's
//                 main thread opens a module whose constructor waits for it
//   own           the library reads a stream that its C library opened
//                 inside itself, and closes it
#include "vek_talvo_loader.h"

#include <dlfcn.h>
#include <unistd.h>
#include <wchar.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void *library = nullptr;

void say(const std::string &line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

template <class Function> Function *fn(const char *name) {
  void *address = dlsym(library, name);
  if (address == nullptr) {
    say(std::string("missing: ") + name);
    std::exit(3);
  }
  Function *f = nullptr;
  std::memcpy(&f, &address, sizeof address);
  return f;
}

std::string contents(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  while (!all.empty() && all.back() == '\n') {
    all.pop_back();
  }
  return all;
}

// The next stream the program opens takes the block of one just freed.
void openAnother(const char *line) {
  std::FILE *other = std::fopen("other", "w");
  std::fputs(line, other);
  std::fclose(other);
}

void stepMade(const std::string &kind) {
  std::FILE *stream = fn<std::FILE *(const char *, const char *)>("vt_make")(kind.c_str(),
                                                                         "made");
  if (stream == nullptr) {
    say(kind + " -> not made");
    return;
  }
  int written = 0;
  if (kind == "open_wmemstream") {
    written = std::fputws(L"the program's words", stream);
  } else {
    written = std::fputs("the program's words", stream);
  }
  const int closed = kind == "popen" ? pclose(stream) : std::fclose(stream);
  openAnother("another\n");
  const char *inMemory = fn<const char *(const char *)>("vt_text")(kind.c_str());
  const std::string held = inMemory != nullptr ? inMemory
                           : kind.rfind("tmpfile", 0) == 0 ? "(a file of its own)"
                                                           : contents("made");
  say(kind + " -> written " + (written >= 0 ? "yes" : "no") + ", closed " +
      std::to_string(closed) + ", holds: " + held);
}

void stepPiped() {
  std::FILE *pipe = fn<std::FILE *(const char *, const char *)>("vt_make")("popen", "piped");
  std::fputs("the program's words", pipe);
  const int status = fn<int(std::FILE *)>("vt_pclose")(pipe);
  // A pipe's stream is larger than a file's: another pipe takes its block.
  std::FILE *another = popen("cat > /dev/null", "w");
  (void)pclose(another);
  say("piped -> command's status " + std::to_string(status) + ", holds: " + contents("piped"));
}

void stepTaken() {
  std::FILE *stream = std::fopen("taken", "w");
  std::fputs("the program's line\n", stream);
  fn<int(std::FILE *, const char *)>("vt_write")(stream, "the library's line\n");
  const int closed = fn<int(std::FILE *)>("vt_close")(stream);
  std::FILE *later = std::fopen("later", "w");
  std::fputs("left for the exit\n", later);
  say("taken -> closed " + std::to_string(closed) + ", holds: " + contents("taken"));
}

void stepReopened() {
  std::FILE *stream = std::fopen("first", "w");
  std::FILE *again = fn<std::FILE *(const char *, std::FILE *)>("vt_reopen")("second", stream);
  fn<int(std::FILE *, const char *)>("vt_write")(again, "the library's line\n");
  const int closed = again != nullptr ? std::fclose(again) : -1;
  openAnother("another\n");
  say(std::string("reopened -> ") + (again == stream ? "the same stream" : "another stream") +
      ", closed " + std::to_string(closed) + ", holds: " + contents("second"));
}

void stepFlushed() {
  std::FILE *stream = fn<std::FILE *(const char *, const char *)>("vt_make")("fopen", "flushed");
  fn<int(std::FILE *, const char *)>("vt_write")(stream, "the library's line\n");
  const int flushed = fn<int()>("vt_flush_all")();
  const std::string held = contents("flushed");
  fn<int(std::FILE *)>("vt_close")(stream);
  say("flushed -> " + std::to_string(flushed) + ", holds: " + held);
}

// What the waiting module's constructor runs, inside the dynamic loader's
// lock: releases the library's thread and waits for its work, 5 s at most.
std::string waited;

extern "C" __attribute__((visibility("default"), used)) void vt_handoff_wait() {
  fn<void()>("vt_release_worker")();
  auto *done = fn<int()>("vt_worker_done");
  for (int i = 0; i < 5000 && done() == 0; ++i) {
    usleep(1000);
  }
  const int result = done();
  waited = result > 0 ? "done while the module opened" : result < 0 ? "failed" : "still waiting";
}

void stepWhileOpening(const std::string &op, const std::string &module) {
  std::FILE *file = std::fopen("worked", "w");
  std::fputs("the program's words\n", file);
  std::fclose(file);
  const int started = fn<int(const char *, const char *)>("vt_start_worker")(op.c_str(), "worked");
  void *opened = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  const int stopped = fn<int()>("vt_stop_worker")();
  say(op + " -> " + (started == 0 && opened != nullptr && stopped == 0 ? waited : "not run"));
}

bool runStep(const std::string &step) {
  const std::size_t colon = step.find(':');
  const std::string verb = step.substr(0, colon);
  const std::string argument = colon == std::string::npos ? "" : step.substr(colon + 1);
  if (verb == "open") {
    library = vek_talvo_stub_dlopen(argument.c_str());
    say(std::string("open -> ") + (library != nullptr ? "ok" : "failed"));
    if (library == nullptr) {
      std::exit(3);
    }
  } else if (verb == "made") stepMade(argument);
  else if (verb == "taken") stepTaken();
  else if (verb == "piped") stepPiped();
  else if (verb == "reopened") stepReopened();
  else if (verb == "flushed") stepFlushed();
  else if (verb == "while-opening") {
    const std::size_t at = argument.find(',');
    stepWhileOpening(argument.substr(0, at), argument.substr(at + 1));
  }
  else if (verb == "own") say("own -> " + std::to_string(fn<int()>("vt_read_mounts")()));
  else return false;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  // A list of streams made a cycle keeps the exit walking it for ever.
  alarm(60);
  for (int i = 1; i < argc; ++i) {
    if (!runStep(argv[i])) {
      std::fprintf(stderr, "unknown step: %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}
