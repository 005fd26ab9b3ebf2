// What ties an object into a process: its dynamic section's names and
// search paths, its interpreter, the symbols it takes from others and
// those it offers, and the objects it copies into itself. Read without
// running it, for the resolution of a program's tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

struct LinkSymbol {
  std::string name;
  std::string version;        // empty: unversioned
  std::string file;           // for a reference: the library its version need names
  bool defaultVersion = true; // for a definition: name@@version or unversioned
  bool weak = false;
  bool unique = false;        // STB_GNU_UNIQUE
  bool tls = false;           // STT_TLS
  bool function = false;      // STT_FUNC or STT_GNU_IFUNC
  bool boundHere = false;     // for a definition: the object's own relocations name it
  bool protectedVisibility = false; // for a definition: STV_PROTECTED
  // For a reference: its address is taken (a GOT slot or an absolute
  // word), or, in a program, it has a canonical PLT entry.
  bool address = false;
};

struct ObjectLinks {
  unsigned machine = 0; // e_machine
  bool elf64 = false;
  bool executable = false; // ET_EXEC, or ET_DYN with an interpreter
  std::string soname;
  std::string interpreter; // PT_INTERP, or empty
  std::vector<std::string> needed;
  std::optional<std::string> rpath;   // DT_RPATH
  std::optional<std::string> runpath; // DT_RUNPATH
  bool noDefaultLibraries = false;    // DF_1_NODEFLIB
  bool noOpen = false;                // DF_1_NOOPEN: loaded at start-up only
  bool staticTls = false;             // DF_STATIC_TLS
  bool filter = false;                // DT_FILTER or DT_AUXILIARY
  // Its initialisers beyond those every compiled object has: a DT_INIT
  // other than the start files' _init (in .init), and those of
  // DT_INIT_ARRAY past its first entry (frame_dummy).
  bool constructors = false;
  std::vector<LinkSymbol> references;  // undefined, by name
  std::vector<LinkSymbol> definitions; // exported
  std::vector<std::string> copies;     // names its copy relocations fill
};

// Reads the object at `path`; nothing, with the reason, if it cannot.
std::optional<ObjectLinks> readObjectLinks(const std::string &path, std::string &why);

} // namespace vek_talvo
