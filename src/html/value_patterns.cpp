// Attribute value matchers and URL rules, written by hand: regular
// expressions cost too much for documents sanitised on every render.
#include "html/value_patterns.h"

#include <array>
#include <initializer_list>
#include <string>

#include "core/ascii.h"

namespace vell::html {

namespace {

// Plain range comparisons keep these tests independent of the locale; the bytes of a non-ASCII
// UTF-8 character belong to none of the classes.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
using ascii::equal_fold;
using ascii::starts_with_fold;

bool one_of_ci(std::string_view v, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (equal_fold(v, w)) return true;
  }
  return false;
}

// Only narrows the view: the result points into the caller's characters, and a value of nothing
// but white space becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A small cursor for the sequential patterns below.
struct Scan {
  std::string_view s;
  // Index of the next unread character. It is advanced only after a bounds check, so it never
  // passes s.size() and done() can test for equality.
  std::size_t i = 0;

  bool done() const { return i == s.size(); }
  // On a mismatch or at the end the cursor stays put, so callers can use it for optional
  // characters and try alternatives in turn.
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Consumes between min and max digits; false when fewer than min.
  bool digits(std::size_t min, std::size_t max = std::string_view::npos) {
    // Stops at max even if more digits follow: digits(4, 4) on "20245" leaves the "5" for the next
    // step to refuse. On failure the digits already read stay consumed, so callers give up rather
    // than retry.
    std::size_t n = 0;
    while (i < s.size() && n < max && is_digit(s[i])) {
      ++i;
      ++n;
    }
    return n >= min;
  }
};

// Walks the parts between hyphens, each of 1 to 8 characters: letters only in the first, letters
// or digits after it. "de-CH-1996" passes; "en-" fails on its empty last part.
bool match_lang(std::string_view v) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t end = v.find('-', start);
    std::string_view part =
        v.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.size() > 8) return false;
    for (char c : part) {
      if (first ? !is_alpha(c) : !is_alnum(c)) return false;
    }
    if (end == std::string_view::npos) return true;
    first = false;
    start = end + 1;
  }
}

bool match_id(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (!is_alnum(c) && c != ':' && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// Each comma must be followed by digits, so "1,2," fails, as does an empty value. Spaces and signs
// stop the scan and fail the final done().
bool match_coords(std::string_view v) {
  Scan s{v};
  do {
    if (!s.digits(1)) return false;
  } while (s.eat(','));
  return s.done();
}

bool match_rel(std::string_view v) {
  // Stays false for an empty value or one of spaces only, which is then refused.
  bool any = false;
  for (char c : v) {
    if (c == ' ') continue;
    if (!is_alnum(c) && c != '-') return false;
    any = true;
  }
  return any;
}

// YYYY[-MM[-DD[(T| )hh:mm[:ss][.ffffff][Z][(+|-)hh:mm]]]]
bool match_datetime(std::string_view v) {
  Scan s{v};
  if (!s.digits(4, 4)) return false;
  // The value may end after the year, the month or the day, but a separator commits it to the next
  // part: "2024-" fails. Digits are counted, not checked against the calendar.
  if (s.done()) return true;
  if (!s.eat('-') || !s.digits(2, 2)) return false;
  if (s.done()) return true;
  if (!s.eat('-') || !s.digits(2, 2)) return false;
  if (s.done()) return true;
  if (!s.eat('T') && !s.eat(' ')) return false;
  if (!s.digits(2, 2) || !s.eat(':') || !s.digits(2, 2)) return false;
  // Without the colon the cursor has not moved, so seconds are optional; the fraction below does
  // not depend on them.
  if (s.eat(':') && !s.digits(2, 2)) return false;
  if (s.eat('.') && !s.digits(1, 6)) return false;
  s.eat('Z');
  if (s.eat('+') || s.eat('-')) {
    if (!s.digits(2, 2) || !s.eat(':') || !s.digits(2, 2)) return false;
  }
  return s.done();
}

bool match_list_type(std::string_view v) {
  // Single characters are compared with their case, because "a" and "A" are different numbering
  // styles in HTML.
  if (v.size() == 1) return v == "a" || v == "A" || v == "i" || v == "I" || v == "1";
  return one_of_ci(v, {"circle", "disc", "square"});
}

// The digits are never converted to a number, so their count is unlimited and nothing can
// overflow.
bool match_integer(std::string_view v, bool sign) {
  Scan s{v};
  if (sign) s.eat('-');
  return s.digits(1) && s.done();
}

// Digits are needed on both sides of a point: ".5" and "5." fail, while "12.5%" passes only when
// percent is set.
bool match_number(std::string_view v, bool sign, bool percent) {
  Scan s{v};
  if (sign) s.eat('-');
  if (!s.digits(1)) return false;
  if (s.eat('.') && !s.digits(1)) return false;
  if (percent) s.eat('%');
  return s.done();
}

bool match_name(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (is_space(c)) return false;
  }
  return true;
}

// Characters that make a URL fail to parse: ASCII controls.
bool has_control(std::string_view v) {
  for (char c : v) {
    // Where char is signed, bytes from 0x80 up would be negative and count as controls without
    // this cast.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

bool valid_percent_escapes(std::string_view v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') continue;
    // i + 2 is the index of the second hex digit: for "%4" it is 2, equal to the size, so the
    // cut-off escape is refused.
    if (i + 2 >= v.size() || !is_hex(v[i + 1]) || !is_hex(v[i + 2])) return false;
    i += 2;
  }
  return true;
}

// The authority of a hierarchical URL: no spaces, and a port of digits.
bool valid_authority(std::string_view auth) {
  if (auth.find(' ') != std::string_view::npos) return false;
  std::size_t at = auth.rfind('@');
  std::string_view host = at == std::string_view::npos ? auth : auth.substr(at + 1);
  std::size_t colon = host.rfind(':');
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // The colons inside the brackets belong to the address, so the one found by rfind is replaced.
    // In "[::1]:80" close is 4 and the port's colon is at 5; in "[::1]" there is no port.
    colon = close + 1 < host.size() && host[close + 1] == ':' ? close + 1 : std::string_view::npos;
    if (colon == std::string_view::npos && close + 1 != host.size()) return false;
  }
  if (colon == std::string_view::npos) return true;
  for (char c : host.substr(colon + 1)) {
    if (!is_digit(c)) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 3> kUrlSchemes = {"http", "https", "mailto"};

// No entry is a prefix of another, which lets is_data_image settle the answer at the first type
// that matches.
constexpr std::array<std::string_view, 5> kDataImageTypes = {"image/gif", "image/jpeg", "image/png",
                                                             "image/svg+xml", "image/webp"};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard padded base64, skipping carriage returns and line feeds.
bool valid_base64(std::string_view v) {
  std::size_t count = 0;
  std::size_t padding = 0;
  for (char c : v) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // After the first "=" only more padding or line breaks may follow.
      ++padding;
    } else if (padding > 0 || base64_value(c) < 0) {
      return false;
    }
    ++count;
  }
  // Padding is part of the count: "QUI=" has four characters and passes, "QUI" fails.
  return count % 4 == 0 && padding <= 2;
}

}  // namespace

bool is_allowed_url(std::string_view value) {
  std::string_view v = trim(value);
  if (v.empty() || has_control(v)) return false;
  // The scheme: a letter, then letters, digits, "+", "-" or ".", up to ":".
  std::size_t i = 0;
  while (i < v.size() && (is_alnum(v[i]) || v[i] == '+' || v[i] == '-' || v[i] == '.')) ++i;
  // The scan must have stopped at a colon: "/a" stops at 0, "page" runs to the end, and
  // "page?x=a:b" stops at "?".
  if (i == 0 || i == v.size() || v[i] != ':' || !is_alpha(v[0]))
    return false;  // relative, or no scheme
  std::string_view scheme = v.substr(0, i);
  bool known = false;
  for (auto s : kUrlSchemes) known = known || equal_fold(scheme, s);
  if (!known) return false;

  std::string_view rest = v.substr(i + 1);
  // The fragment is cut before the query, since a "?" after the "#" belongs to the fragment.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    if (!valid_percent_escapes(rest.substr(hash + 1))) return false;
    rest = rest.substr(0, hash);
  }
  rest = rest.substr(0, rest.find('?'));  // the query is not validated
  if (!valid_percent_escapes(rest)) return false;
  if (rest.starts_with("//")) {
    std::string_view auth = rest.substr(2);
    return valid_authority(auth.substr(0, auth.find('/')));
  }
  return true;
}

bool is_data_image(std::string_view value) {
  std::string_view v = trim(value);
  if (!starts_with_fold(v, "data:")) return false;
  v.remove_prefix(5);
  for (auto type : kDataImageTypes) {
    if (!starts_with_fold(v, type)) continue;
    std::string_view rest = v.substr(type.size());
    // The marker must follow the type directly, so other parameters in between are refused.
    if (!starts_with_fold(rest, ";base64,")) return false;
    return valid_base64(rest.substr(8));
  }
  return false;
}

// Values are compared untrimmed except by the URL rules, which trim for themselves.
bool matches(Pattern pattern, std::string_view v) {
  switch (pattern) {
    case Pattern::Any:
      return true;
    case Pattern::Dir:
      return one_of_ci(v, {"ltr", "rtl"});
    case Pattern::Lang:
      return match_lang(v);
    case Pattern::Id:
      return match_id(v);
    case Pattern::Url:
      return is_allowed_url(v);
    case Pattern::ImageSource:
      return is_allowed_url(v) || is_data_image(v);
    case Pattern::Open:
      return v.empty() || equal_fold(v, "open");
    case Pattern::Coords:
      return match_coords(v);
    case Pattern::Shape:
      return one_of_ci(v, {"default", "circle", "rect", "poly"});
    case Pattern::Rel:
      return match_rel(v);
    case Pattern::DateTime:
      return match_datetime(v);
    case Pattern::ListType:
      return match_list_type(v);
    case Pattern::Integer:
      return match_integer(v, true);
    case Pattern::Digits:
      return match_integer(v, false);
    case Pattern::Number:
      return match_number(v, true, false);
    case Pattern::NumberOrPercent:
      return match_number(v, false, true);
    case Pattern::CellAlign:
      return one_of_ci(v, {"left", "right", "center", "justify", "char"});
    case Pattern::VerticalAlign:
      return one_of_ci(v, {"top", "middle", "bottom", "baseline"});
    case Pattern::Scope:
      return one_of_ci(v, {"row", "col", "rowgroup", "colgroup"});
    case Pattern::Nowrap:
      return v.empty() || equal_fold(v, "nowrap");
    case Pattern::ImageAlign:
      return one_of_ci(v, {"left", "right", "top", "texttop", "middle", "absmiddle", "baseline",
                           "bottom", "absbottom"});
    case Pattern::UseMap:
      // The size test comes first, so front() is never called on an empty view.
      return v.size() > 1 && v.front() == '#' && match_name(v.substr(1));
    case Pattern::Name:
      return match_name(v);
  }
  // Reached only by a value that is none of the enumerators; it matches nothing.
  return false;
}

}  // namespace vell::html
