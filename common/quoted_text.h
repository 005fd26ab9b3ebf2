// Text shown to a person: strings read from files, and paths, are bytes, not
// text, and must not move the cursor or add a line of their own.
#pragma once

#include <cstdio>
#include <string>

namespace vek_talvo {

// The string in double quotes, with C escapes for quotes, backslashes,
// control characters and bytes outside ASCII: safe on any terminal.
inline std::string quotedText(const std::string &text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The string as it is when it is printable ASCII, else quotedText().
inline std::string printableText(const std::string &text) {
  for (const unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) {
      return quotedText(text);
    }
  }
  return text;
}

} // namespace vek_talvo
