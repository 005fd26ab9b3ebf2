// vt_generator_fuzz: runs the stub generator on mutated copies of real
// shared objects for a bounded time, and fails on the first run that
// crashes, hangs, exits with a status other than 0 or 1, reports a
// sanitizer error, leaves anything but its whole output behind, or writes
// stubs that do not assemble (for the architecture that the file names).
//   vt_generator_fuzz GENERATOR WORKDIR LIBRARY...
// VT_FUZZ_SECONDS sets the time (default 10), VT_FUZZ_SEED the seed (else
// one is chosen and printed). A failing input is kept in WORKDIR/failures.
// With VT_FUZZ_STRICT=1, a shim that the generator let through and the
// linker then refused counts too (when the library's own shim links in this
// build): a damaged library may well get that far, and exit 1 with nothing
// written is its documented end, but such a run shows a check the generator
// could make itself.
#include <fcntl.h>
#include <gelf.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Input {
  std::string path;
  std::string bytes;
  bool shimLinks = false; // the unchanged library's shim links here
  // Where the generator looks: the ELF header, the program and section
  // header tables, and the dynamic sections, symbols, strings and versions.
  std::vector<std::pair<std::size_t, std::size_t>> hot;
};

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool load(const std::string &path, Input &input) {
  input.path = path;
  input.bytes = readFile(path);
  const int fd = open(path.c_str(), O_RDONLY);
  Elf *elf = fd >= 0 ? elf_begin(fd, ELF_C_READ, nullptr) : nullptr;
  GElf_Ehdr header{};
  if (elf == nullptr || gelf_getehdr(elf, &header) == nullptr) {
    return false;
  }
  input.hot.emplace_back(0, header.e_ehsize);
  input.hot.emplace_back(header.e_phoff, header.e_phnum * header.e_phentsize);
  input.hot.emplace_back(header.e_shoff, header.e_shnum * header.e_shentsize);
  for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr{};
    if (gelf_getshdr(scn, &shdr) == nullptr) {
      continue;
    }
    switch (shdr.sh_type) {
    case SHT_DYNSYM:
    case SHT_DYNAMIC:
    case SHT_STRTAB:
    case SHT_GNU_versym:
    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
      input.hot.emplace_back(shdr.sh_offset, shdr.sh_size);
      break;
    default:
      break;
    }
  }
  elf_end(elf);
  close(fd);
  return true;
}

// A few changes: bytes and words set to values that tend to matter, mostly
// where the generator looks; now and then the file cut short.
std::string mutate(const Input &input, std::mt19937_64 &random) {
  std::string bytes = input.bytes;
  auto below = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  if (below(20) == 0) {
    bytes.resize(below(bytes.size()));
    return bytes;
  }
  const std::uint32_t words[] = {0, 1, 2, 0x7f, 0x80, 0xff, 0x7fffffff, 0x80000000u, 0xffffffffu, 0x1c, 0x14};
  const std::size_t changes = 1 + below(4);
  for (std::size_t n = 0; n < changes && !bytes.empty(); ++n) {
    std::size_t at = below(bytes.size());
    if (below(10) != 0) {
      const auto &[from, size] = input.hot[below(input.hot.size())];
      at = from + below(size);
    }
    if (at >= bytes.size()) {
      continue;
    }
    switch (below(4)) {
    case 0:
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
      break;
    case 1:
      bytes[at] = static_cast<char>(below(256));
      break;
    case 2: {
      // Bytes that mean something to a path, the assembler, the C
      // preprocessor or a version script.
      static const char specials[] = "\0\x01\x7f\x80\xff./@\"\\\n;%*# ?";
      bytes[at] = specials[below(sizeof specials - 1)];
      break;
    }
    default: {
      const std::uint32_t word = words[below(std::size(words))];
      std::memcpy(&bytes[at], &word, std::min<std::size_t>(sizeof word, bytes.size() - at));
    }
    }
  }
  return bytes;
}

struct Result {
  std::string status; // "exit N", "signal N" or "timed out"
  std::string err;
};

// Runs the command in `dir`, killing it after `limit`.
Result run(const std::vector<std::string> &command, const fs::path &dir, std::chrono::seconds limit) {
  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  // A sanitizer's report must not pass for the generator's own status 1.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char *value = std::getenv(name);
    env.push_back(std::string(name) + "=" + (value != nullptr ? std::string(value) + ":" : "") + "exitcode=86");
  }
  std::vector<char *> argv;
  std::vector<char *> envp;
  for (const std::string &word : command) {
    argv.push_back(const_cast<char *>(word.c_str()));
  }
  for (const std::string &entry : env) {
    envp.push_back(const_cast<char *>(entry.c_str()));
  }
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const std::string errPath = (dir / ".stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    return {std::string("spawn failed: ") + std::strerror(spawned), {}};
  }
  const auto deadline = Clock::now() + limit;
  int status = 0;
  Result result;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      break;
    }
    if (Clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.status = "timed out";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (result.status.empty()) {
    result.status = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  }
  result.err = readFile(errPath);
  fs::remove(errPath);
  return result;
}

// The compiler driver that assembles stubs for the machine that the file's
// header names, or empty when there is none here.
std::string assemblerFor(const std::string &bytes) {
  // e_machine, in the byte order the header names.
  unsigned machine = 0;
  if (bytes.size() >= 20) {
    const auto low = static_cast<unsigned char>(bytes[18]), high = static_cast<unsigned char>(bytes[19]);
    machine = bytes[EI_DATA] == ELFDATA2MSB ? (low << 8 | high) : (high << 8 | low);
  }
  if (machine != EM_AARCH64 && machine != EM_S390 && machine != EM_PPC64 && machine != EM_RISCV) {
    return "cc";
  }
  const std::string cross = machine == EM_S390    ? "s390x-linux-gnu-gcc"
                            : machine == EM_PPC64 ? "powerpc64le-linux-gnu-gcc"
                            : machine == EM_RISCV ? "riscv64-linux-gnu-gcc"
                                                  : "aarch64-linux-gnu-gcc";
  for (std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : ""; !path.empty();) {
    const std::size_t colon = path.find(':');
    if (access((path.substr(0, colon) + "/" + cross).c_str(), X_OK) == 0) {
      return cross;
    }
    path = colon == std::string::npos ? "" : path.substr(colon + 1);
  }
  return {};
}

// What is in the folder, but the input.
std::set<std::string> leftovers(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != "lib.so") {
      names.insert(entry.path().filename().string());
    }
  }
  return names;
}

std::string listed(const std::set<std::string> &names) {
  std::string text;
  for (const std::string &name : names) {
    text += (text.empty() ? "" : " ") + name;
  }
  return text.empty() ? "nothing" : text;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4 || elf_version(EV_CURRENT) == EV_NONE) {
    std::fprintf(stderr, "usage: vt_generator_fuzz GENERATOR WORKDIR LIBRARY...\n");
    return 2;
  }
  const std::string generator = fs::absolute(argv[1]).string();
  const fs::path work = fs::absolute(argv[2]);
  std::vector<Input> inputs;
  for (int i = 3; i < argc; ++i) {
    Input input;
    if (!load(argv[i], input)) {
      std::fprintf(stderr, "vt_generator_fuzz: cannot read %s\n", argv[i]);
      return 2;
    }
    inputs.push_back(input);
  }
  const char *secondsText = std::getenv("VT_FUZZ_SECONDS");
  const int seconds = secondsText != nullptr ? std::atoi(secondsText) : 10;
  const char *strictText = std::getenv("VT_FUZZ_STRICT");
  const bool strict = strictText != nullptr && std::strcmp(strictText, "1") == 0;
  const char *seedText = std::getenv("VT_FUZZ_SEED");
  const std::uint64_t seed = seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
  std::printf("fuzzing for %d s, VT_FUZZ_SEED=%llu\n", seconds, static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  std::mt19937_64 random(seed);

  fs::remove_all(work);
  const fs::path dir = work / "run";
  // A sanitized run-time part cannot go into a shim: there, a shim that
  // does not link says nothing of the generator.
  for (Input &input : inputs) {
    fs::create_directories(dir);
    writeFile(dir / "lib.so", input.bytes);
    input.shimLinks = run({generator, "--shim", "shims", "lib.so"}, dir, std::chrono::seconds(60)).status == "exit 0";
    fs::remove_all(dir);
  }
  std::set<std::size_t> assembled;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  long runs = 0;
  long refused = 0;
  long shims = 0;
  for (; Clock::now() < end; ++runs) {
    const Input &input = inputs[runs % inputs.size()];
    const std::string bytes = mutate(input, random);
    fs::create_directories(dir);
    writeFile(dir / "lib.so", bytes);
    // One run in 25 builds a shim, which costs a link.
    const bool shim = runs % 25 == 24;
    shims += shim ? 1 : 0;
    const std::vector<std::string> command =
        shim ? std::vector<std::string>{generator, "--shim", "shims", "lib.so"}
             : std::vector<std::string>{generator, "-o", "out.S", "lib.so"};
    const Result result = run(command, dir, std::chrono::seconds(shim ? 60 : 20));
    const std::set<std::string> left = leftovers(dir);
    std::string problem;
    if (result.status != "exit 0" && result.status != "exit 1") {
      problem = "the generator ended with " + result.status;
    } else if (result.err.find("Sanitizer") != std::string::npos ||
               result.err.find("runtime error") != std::string::npos) {
      problem = "a sanitizer reported an error";
    } else if (result.status == "exit 1" && !left.empty()) {
      problem = "it failed and left " + listed(left);
    } else if (strict && shim && input.shimLinks && result.err.find("could not link it") != std::string::npos) {
      problem = "the shim does not link";
    } else if (result.status == "exit 0" && !shim && left != std::set<std::string>{"out.S"}) {
      problem = "it succeeded and left " + listed(left);
    } else if (result.status == "exit 0" && shim &&
               (left != std::set<std::string>{"shims"} || std::distance(fs::directory_iterator(dir / "shims"),
                                                                        fs::directory_iterator()) != 1)) {
      problem = "it built a shim and left more than the shim";
    } else if (result.status == "exit 0" && !shim) {
      // Each new output must assemble: what cannot be written is refused.
      const std::string source = readFile(dir / "out.S");
      if (assembled.insert(std::hash<std::string>{}(source)).second) {
        const std::string driver = assemblerFor(bytes);
        const Result as = driver.empty() ? Result{"exit 0", {}}
                                         : run({driver, "-c", "-o", "out.o", "out.S"}, dir, std::chrono::seconds(60));
        if (as.status != "exit 0") {
          problem = "its output does not assemble:\n" + as.err;
        }
      }
    }
    if (result.status == "exit 1") {
      ++refused;
    }
    if (!problem.empty()) {
      const fs::path kept = work / "failures" / ("input-" + std::to_string(runs) + ".so");
      fs::create_directories(kept.parent_path());
      writeFile(kept, bytes);
      std::printf("FAILED on a mutated copy of %s, kept as %s (%s):\n  %s\n%s", input.path.c_str(), kept.c_str(),
                  shim ? "--shim" : "-o", problem.c_str(), result.err.c_str());
      return 1;
    }
    fs::remove_all(dir);
  }
  std::printf("%ld runs (%ld shims), %ld refused, %zu distinct outputs assembled\n", runs, shims, refused,
              assembled.size());
  fs::remove_all(work);
  return 0;
}
