/*
 * Turns bytes into code points with one decoder, and builds trimming, counting and XML escaping on
 * it, so these agree on what malformed input amounts to. A decoding call moves the caller's index
 * on by at least one byte, even on bad input, which is what lets the loops here end. No state is
 * kept between calls.
 */
#include "pdf/barcodes/utf8.h"

#include <algorithm>
#include <iterator>

namespace vell::barcodes {

// The caller must ensure i < s.size(), since s[i] is read unchecked. For E2 82 AC, the lead gives
// 0x2, then 0x82, then 0x20AC, and i moves by 3.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF, so neither
  // is accepted as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacementChar;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacementChar;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 has a valid shape but decodes to 0, below 0x800.
  // Surrogates are no characters in UTF-8 either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacementChar;
  }
  i += len;
  return cp;
}

namespace {

// Unicode White_Space outside U+2000-U+200A.
constexpr char32_t kSpaces[] = {'\t', '\n',   '\v',   '\f',   '\r',   ' ',    0x85,
                                0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_space(char32_t c) {
  return (c >= 0x2000 && c <= 0x200A) ||
         std::find(std::begin(kSpaces), std::end(kSpaces), c) != std::end(kSpaces);
}

// Expects a decoded value: surrogates and values above U+10FFFF are already replaced by
// next_code_point and are not tested here.
bool is_xml_char(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xFFFE && c != 0xFFFF;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_space(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // Goes back over continuation bytes, at most four bytes in all and never into the part trimmed
    // from the front.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t next = start;
    const char32_t c = next_code_point(s, next);
    // The decoded character must end exactly at end. In 20 80 the step back finds the space, but
    // it decodes to one byte of two, so the stray byte stops the trimming.
    if (next != end || !is_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
  return n;
}

void append_xml_escaped(std::string& out, std::string_view s, bool attr) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run that needs no change in one go.
    std::size_t run = i;
    while (run < s.size()) {
      const auto b = static_cast<unsigned char>(s[run]);
      // Tab and newline also end the run, but the default case below copies them unchanged.
      if (b >= 0x80 || b < 0x20 || b == '&' || b == '<' || b == '>' || b == '"') break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const std::size_t start = i;
    const char32_t c = next_code_point(s, i);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attr) {
          out += "&#34;";
        } else {
          out.push_back('"');
        }
        break;
      default:
        if (c == kReplacementChar || !is_xml_char(c)) {
          append_utf8(out, kReplacementChar);
        } else {
          out.append(s.data() + start, i - start);
        }
    }
  }
}

}  // namespace vell::barcodes
