// Text as a double-quoted literal with backslash escapes: \" \\ \a \b \f \n
// \r \t \v, \xNN for the other control bytes and DEL, every other byte as it
// is. Help texts, error messages and the template language's %q print text
// this way; JSON has its own escaping (core/json.h).
#pragma once

#include <string>
#include <string_view>

namespace vell {

// `Out` takes `+= char` and `+= const char*` (std::string, tmpl::BoundedText).
template <class Out>
void append_quoted(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

inline std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

}  // namespace vell
