/*
 * Turns a Manifest into assembler source for a section of its own, and the bytes of such sections
 * back into Manifests. The format is lines of tab-separated fields between a header and an end
 * line. Writing applies two layers of escapes, the field's own and then the assembler's; the
 * second is gone again before parseManifests() gets the bytes. A new kind of record needs a branch
 * in the parser too, which refuses keys and field counts it does not know.
 */
#include "describe/manifest.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vek_talvo {

// The extern declaration in the header gives this constant external linkage; a const is otherwise
// local to its source file.
const char kManifestSection[] = ".vek_talvo.manifest";

namespace {

// One record a line, its fields separated by tabs; every byte that is not
// printable ASCII, and the tab and the backslash, written as an escape, so
// that no string of the library's can split a field or a line.
std::string escaped(const std::string &text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      // A tab becomes \x09, five bytes with the ending null. There are always two digits, so a
      // digit that follows in the text is not read as part of the escape.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Takes lower case only, as %02x writes it.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Strict inverse of escaped(): an unknown or cut-off escape fails the field instead of passing
// through. \xc3 gives 12 * 16 + 3 = 195. On failure, out holds only what came before.
bool unescaped(const std::string &field, std::string &out) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
    } else if (i + 1 < field.size() && field[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < field.size() && field[i + 1] == 'x' && hexDigit(field[i + 2]) >= 0 &&
               hexDigit(field[i + 3]) >= 0) {
      out += static_cast<char>(hexDigit(field[i + 2]) * 16 + hexDigit(field[i + 3]));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// The tab is added once out has text, so the first field must not be empty; callers pass a fixed
// key. Later fields may be empty: an unversioned function still has four.
std::string line(std::initializer_list<std::string> fields) {
  std::string out;
  for (const std::string &field : fields) {
    out += (out.empty() ? "" : "\t") + escaped(field);
  }
  return out + "\n";
}

const char kHeader[] = "vek-talvo-manifest 1";

} // namespace

std::string manifestSource(const Manifest &manifest) {
  std::string text = std::string(kHeader) + "\n";
  text += line({"kind", manifest.kind});
  text += line({"library", manifest.library});
  text += line({"soname", manifest.soname});
  text += line({"load-name", manifest.loadName});
  for (const Manifest::Served &f : manifest.functions) {
    text += line({"function", f.name, f.version, f.defaultVersion ? "default" : "old"});
  }
  for (const Manifest::Served &d : manifest.data) {
    text += line({"data", d.name, d.version, d.defaultVersion ? "default" : "old", std::to_string(d.size)});
  }
  for (const Manifest::LeftOut &l : manifest.leftOut) {
    text += line({"left-out", l.name, l.reason});
  }
  text += "end\n";
  // The text is printable ASCII by now: only the quote and the backslash
  // need the assembler's escapes.
  std::ostringstream out;
  out << "\n/* What this file serves, for vek-talvo-stubs --describe. */\n"
      << "\t.section\t" << kManifestSection << ", \"\", @progbits\n";
  // One .ascii directive for each manifest line. The text ends in a newline, so find() succeeds in
  // every round. A backslash in a name is two in the manifest and four in the source.
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t to = text.find('\n', from);
    out << "\t.ascii\t\"";
    for (std::size_t i = from; i <= to; ++i) {
      const char c = text[i];
      if (c == '\n') {
        out << "\\n";
      } else if (c == '"' || c == '\\') {
        out << '\\' << c;
      } else {
        out << c;
      }
    }
    out << "\"\n";
    from = to + 1;
  }
  return out.str();
}

std::optional<std::vector<Manifest>> parseManifests(const std::string &bytes) {
  std::vector<Manifest> manifests;
  std::istringstream in(bytes);
  // Set between a header and its end line, null outside. It is taken afresh after emplace_back(),
  // which may move the elements.
  Manifest *current = nullptr;
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text.find_first_not_of('\0') == std::string::npos) {
      continue; // padding between the manifests of linked files
    }
    // Padding has no newline, so it arrives at the front of the next header line and must go
    // before the comparison.
    if (text.find_first_not_of('\0') != 0) {
      text.erase(0, text.find_first_not_of('\0'));
    }
    if (text == kHeader) {
      manifests.emplace_back();
      current = &manifests.back();
      continue;
    }
    if (current == nullptr) {
      return std::nullopt;
    }
    if (text == "end") {
      current = nullptr;
      continue;
    }
    std::vector<std::string> fields;
    // Split first, unescape after: a tab inside a name is still \x09 here and separates nothing. A
    // field is pushed before the loop can end, so fields[0] exists.
    for (std::size_t from = 0;;) {
      const std::size_t tab = text.find('\t', from);
      std::string field;
      if (!unescaped(text.substr(from, tab == std::string::npos ? std::string::npos : tab - from),
                     field)) {
        return std::nullopt;
      }
      fields.push_back(field);
      if (tab == std::string::npos) {
        break;
      }
      from = tab + 1;
    }
    const std::string &key = fields[0];
    const std::size_t n = fields.size();
    if (key == "kind" && n == 2) {
      current->kind = fields[1];
    } else if (key == "library" && n == 2) {
      current->library = fields[1];
    } else if (key == "soname" && n == 2) {
      current->soname = fields[1];
    } else if (key == "load-name" && n == 2) {
      current->loadName = fields[1];
    } else if (key == "function" && n == 4) {
      current->functions.push_back({fields[1], fields[2], fields[3] == "default", 0});
    } else if (key == "data" && n == 5) {
      current->data.push_back({fields[1], fields[2], fields[3] == "default",
                               std::strtoull(fields[4].c_str(), nullptr, 10)});
    } else if (key == "left-out" && n == 3) {
      current->leftOut.push_back({fields[1], fields[2]});
    } else {
      return std::nullopt;
    }
  }
  // Without its end line, the last manifest was cut short.
  if (current != nullptr) {
    return std::nullopt;
  }
  return manifests;
}

Manifest::LeftOut leftOutFromNote(const std::string &note) {
  const std::string prefix = "not stubbed (";
  const std::size_t close = note.find("): ");
  // "not stubbed (no type): foo" has its "): " at 20, so the reason is the 7 characters from 13
  // and the name starts at 23. A note of another form becomes the reason whole.
  if (note.rfind(prefix, 0) == 0 && close != std::string::npos) {
    return {note.substr(close + 3), note.substr(prefix.size(), close - prefix.size())};
  }
  return {"", note};
}

} // namespace vek_talvo
