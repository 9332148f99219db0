/*
 * Turns JSON values into text and texts into numbers for table cells. append_generic_text walks a
 * value recursively and appends to a single string, which generic_text wraps for callers wanting a
 * result of their own. to_float64 converts JSON numbers directly and hands texts to
 * parse_float_literal, which checks the grammar with the scan helpers before it lets the C library
 * convert. The folding function stands apart and serves the matching of keywords such as
 * alignments.
 */
#include "pdf/tables/cell_text.h"

#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/ascii.h"
#include "core/format.h"

namespace vell::tables {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
using ascii::equal_fold;

// Skips a run of digits (hexadecimal ones if `hex`) with at most one point;
// returns false when the run holds no digit at all.
bool scan_mantissa(std::string_view s, std::size_t& i, bool hex) {
  // "5." and ".5" both pass, a lone "." does not. A second point ends the run and is left for the
  // caller to reject.
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (hex ? is_hex_digit(s[i]) : is_digit(s[i])) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  return digits;
}

// Skips an optional sign and one or more decimal digits.
bool scan_exponent_digits(std::string_view s, std::size_t& i) {
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Taken after the sign, so that the sign of "1e+" does not pass for a digit.
  std::size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i > start;
}

// Whether `s` is exactly one finite-form literal (decimal or hexadecimal).
bool is_numeric_literal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // A bare "0x" is too short to count as hexadecimal; it is then read as decimal, stops at the x
  // and fails the final length test.
  bool hex = s.size() - i > 2 && s[i] == '0' && ascii::to_lower(s[i + 1]) == 'x';
  if (hex) i += 2;
  if (!scan_mantissa(s, i, hex)) return false;
  // In hexadecimal e is a digit, so p marks the exponent: "0x1.8p1" is 1.5 times 2, that is 3.
  if (i < s.size() && ascii::to_lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (!scan_exponent_digits(s, i)) return false;
  } else if (hex) {
    return false;  // a hexadecimal literal needs its p exponent
  }
  // Anything left over rejects the text: "1,234" stops at the comma with i at 1 of 5.
  return i == s.size();
}

// Created on first use and kept for the whole run. Parsing under it always takes a point as the
// decimal sign, whatever locale the process has set.
locale_t c_locale() {
  static const locale_t kLoc = newlocale(LC_ALL_MASK, "C", locale_t{});
  return kLoc;
}

}  // namespace

// Nothing is quoted or escaped: the list ["a b", "c"] prints as [a b c], and callers writing HTML
// must escape the result.
void append_generic_text(std::string& out, const json::Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "<nil>";
      return;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::int64:
      out += std::to_string(v.get_int64());
      return;
    case boost::json::kind::uint64:
      out += std::to_string(v.get_uint64());
      return;
    case boost::json::kind::double_:
      out += format_float(v.get_double());
      return;
    case boost::json::kind::string:
      out.append(v.get_string().data(), v.get_string().size());
      return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ' ';
        first = false;
        append_generic_text(out, item);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      // Keys print sorted byte-wise, not in their written order.
      const auto& obj = v.get_object();
      // Sorts pointers, which copies no member and leaves the object as it is: {"b":1,"a":[2,3]}
      // prints as map[a:[2 3] b:1].
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& m : obj) members.push_back(&m);
      std::sort(members.begin(), members.end(),
                [](auto* a, auto* b) { return a->key() < b->key(); });
      out += "map[";
      bool first = true;
      for (const auto* m : members) {
        if (!first) out += ' ';
        first = false;
        out.append(m->key().data(), m->key().size());
        out += ':';
        append_generic_text(out, m->value());
      }
      out += ']';
      return;
    }
  }
}

std::string generic_text(const json::Value& v) {
  std::string out;
  append_generic_text(out, v);
  return out;
}

std::optional<double> parse_float_literal(std::string_view s) {
  std::string_view unsigned_part = s;
  double sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    unsigned_part = s.substr(1);
  }
  // Handled ahead of the grammar check, which knows digits only and would refuse these words.
  if (equal_fold(unsigned_part, "inf") || equal_fold(unsigned_part, "infinity")) {
    return sign * HUGE_VAL;
  }
  if (equal_fold(s, "nan")) return std::nan("");  // nan takes no sign
  // strtod alone would also accept forms such as leading spaces, so the stricter check has to come
  // first.
  if (!is_numeric_literal(s)) return std::nullopt;

  std::string text(s);  // strtod needs a terminated string
  char* end = nullptr;
  double v = strtod_l(text.c_str(), &end, c_locale());
  if (end != text.c_str() + text.size()) return std::nullopt;
  // Overflow fails; an underflow reads as the nearest subnormal or zero.
  if (std::isinf(v)) return std::nullopt;
  return v;
}

std::optional<double> to_float64(const json::Value& v) {
  switch (v.kind()) {
    case boost::json::kind::double_:
      return v.get_double();
    case boost::json::kind::int64:
      // Integers beyond 2^53 may lose their last digits: 9007199254740993 becomes
      // 9007199254740992.
      return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64:
      return static_cast<double>(v.get_uint64());
    case boost::json::kind::string:
      return parse_float_literal(std::string_view(v.get_string().data(), v.get_string().size()));
    default:
      return std::nullopt;
  }
}

std::string fold_for_ascii_match(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // substr clips at the end of the text, so looking ahead cannot run past it. The extra step
    // below, with the loop's own, skips both bytes.
    if (s.substr(i, 2) == "\xC4\xB0") {  // U+0130, capital I with dot above
      out += 'i';
      ++i;
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A, Kelvin sign
      out += 'k';
      i += 2;
    } else {
      out += ascii::to_lower(s[i]);
    }
  }
  return out;
}

}  // namespace vell::tables
