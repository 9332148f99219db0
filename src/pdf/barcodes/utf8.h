// Small UTF-8 helpers for barcode data: trimming white space, counting and
// walking code points (an invalid byte counts as one U+FFFD), and XML escaping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vell::barcodes {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point starting at s[i] and advances i past it; an invalid
// or truncated sequence yields U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& i);

// s without leading and trailing Unicode white space.
std::string_view trim_space(std::string_view s);

std::size_t count_code_points(std::string_view s);

// Appends s escaped as XML character data (attr false: &, <, >) or as an
// attribute value (attr true: also the double quote). Characters XML cannot
// carry at all (control characters, invalid UTF-8) become U+FFFD so the
// document stays well-formed whatever the input.
void append_xml_escaped(std::string& out, std::string_view s, bool attr);

}  // namespace vell::barcodes
