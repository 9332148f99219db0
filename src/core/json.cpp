#include "core/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>

#include "core/ascii.h"

namespace vell::json {

namespace {

// The parser's reason and where it stopped, as a person finds it in an
// editor: line and column from 1, the column counted in characters.
Error syntax_error(const boost::system::error_code& ec, std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line, column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return Error(fmt::format("json: {} at line {}, column {}", ec.message(), line, column));
}

boost::json::parse_options options() {
  boost::json::parse_options opt;
  opt.max_depth = 1000;
  // Invalid UTF-8 in strings is accepted and replaced by U+FFFD on decoding.
  opt.allow_invalid_utf8 = true;
  return opt;
}

// The UTF-16 unit of a "\uXXXX" escape at text[at], or -1 if there is none.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    int d = ascii::hex_value(text[k]);
    if (d < 0) return -1;
    unit = unit << 4 | d;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// JSON text may escape half of a surrogate pair on its own ("\ud83d" is what
// a string cut inside an emoji becomes), and the parser refuses such an
// escape. Every unpaired surrogate escape is turned into "\ufffd", which has
// the same length, so that it reads as U+FFFD like any invalid UTF-8. The
// text is copied only when there is something to replace.
std::string_view replace_lone_surrogates(std::string_view text, std::string& copy) {
  bool copied = false;
  std::size_t i = text.find('\\');
  while (i != std::string_view::npos) {
    int unit = escaped_unit(text, i);
    std::size_t next = i + 2;  // past "\x", or a malformed "\u" the parser reports
    if (unit >= 0) {
      next = i + 6;
      if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
        next = i + 12;
      } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
        if (!copied) {
          copy.assign(text);
          copied = true;
        }
        copy.replace(i, 6, "\\ufffd");
      }
    }
    i = text.find('\\', next);
  }
  return copied ? std::string_view(copy) : text;
}

// Builds the value as Boost's own parser does, but reads each number with a
// fraction or an exponent (and each integer beyond 64 bits) from its text
// with std::from_chars, which rounds correctly: Boost 1.81's own reading
// can be one unit in the last place off for long mantissas and large
// exponents, so a number the system writes would not read back as itself.
// Numbers beyond the double range keep Boost's reading (an infinity, or
// zero), which decoding reports or accepts as before.
struct ValueBuilder {
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack st;
  std::string number;  // the pieces of a number the input split

  explicit ValueBuilder(boost::json::storage_ptr sp) : st(std::move(sp)) {}

  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) { return st.push_object(n), true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) { return st.push_array(n), true; }
  bool on_key_part(string_view s, std::size_t, error_code&) { return st.push_chars(s), true; }
  bool on_key(string_view s, std::size_t, error_code&) { return st.push_key(s), true; }
  bool on_string_part(string_view s, std::size_t, error_code&) { return st.push_chars(s), true; }
  bool on_string(string_view s, std::size_t, error_code&) { return st.push_string(s), true; }
  bool on_number_part(string_view s, error_code&) { return number.append(s), true; }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    number.clear();
    return st.push_int64(i), true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number.clear();
    return st.push_uint64(u), true;
  }
  bool on_double(double d, string_view s, error_code&) {
    number.append(s);
    double exact = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), exact);
    if (ec == std::errc() && end == number.data() + number.size()) d = exact;
    number.clear();
    return st.push_double(d), true;
  }
  bool on_bool(bool b, error_code&) { return st.push_bool(b), true; }
  bool on_null(error_code&) { return st.push_null(), true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

// Parses the first JSON value of `text`; with `whole`, anything but white
// space after it is an error.
Result<Value> parse_value(std::string_view text, bool whole) {
  std::string copy;
  text = replace_lone_surrogates(text, copy);
  boost::json::basic_parser<ValueBuilder> p(options(), boost::json::storage_ptr());
  p.handler().st.reset();
  boost::system::error_code ec;
  std::size_t used = p.write_some(!whole, text.data(), text.size(), ec);
  if (!ec && whole && used < text.size()) ec = boost::json::error::extra_data;
  if (!ec && !p.done()) {
    used = text.size();
    p.write_some(false, nullptr, 0, ec);
  }
  if (ec) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return fail("json: unexpected end of JSON input");
    }
    return fail(syntax_error(ec, text, used));
  }
  return p.handler().st.release();
}

}  // namespace

Result<Value> parse_first(std::string_view text) { return parse_value(text, false); }

Result<Value> parse(std::string_view text) { return parse_value(text, true); }

std::string_view kind_name(const Value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::null:
      return "null";
  }
  return "unknown";
}

Value to_generic(Value v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      return Value(static_cast<double>(v.get_int64()));
    case boost::json::kind::uint64:
      return Value(static_cast<double>(v.get_uint64()));
    case boost::json::kind::array:
      for (auto& item : v.get_array()) item = to_generic(std::move(item));
      return v;
    case boost::json::kind::object:
      for (auto& member : v.get_object()) member.value() = to_generic(std::move(member.value()));
      return v;
    default:
      return v;
  }
}

// ---- writing ----

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 if invalid.
std::size_t utf8_len(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

void append_valid_utf8(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = utf8_len(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
}

void append_quoted(std::string& out, std::string_view s, bool html_safe) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  auto plain = [html_safe](unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' &&
           !(html_safe && (c == '<' || c == '>' || c == '&'));
  };
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (plain(c)) {
      // Copy a run of plain ASCII at once: page HTML is mostly that.
      std::size_t j = i + 1;
      while (j < s.size() && plain(static_cast<unsigned char>(s[j]))) ++j;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:  // other controls, and "<", ">", "&" when html_safe
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
      continue;
    }
    std::size_t n = utf8_len(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript string literals.
    if (html_safe && n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += (s[i + 2] == '\xA8') ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

void append_number(std::string& out, double v) {
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // "1e-07" -> "1e-7", as the shortest exponent form is written.
    std::string_view t(buf, r.ptr - buf);
    auto e = t.find('e');
    std::string s(t.substr(0, e + 2));
    std::string_view digits = t.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    s += digits;
    out += s;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void append_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      out += std::to_string(v.get_int64());
      break;
    case boost::json::kind::uint64:
      out += std::to_string(v.get_uint64());
      break;
    case boost::json::kind::double_:
      append_number(out, v.get_double());
      break;
    case boost::json::kind::string:
      append_quoted(out, v.get_string());
      break;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, item);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, member.key());
        out.push_back(':');
        append_value(out, member.value());
      }
      out.push_back('}');
      break;
    }
  }
}

std::string serialize(const Value& v) {
  std::string out;
  append_value(out, v);
  return out;
}

// ---- decoding ----

void Path::push_key(std::string_view key) {
  if (!text_.empty()) text_.push_back('.');
  text_.append(key);
  ends_.push_back(text_.size());
}

void Path::unknown_key(std::string_view key) {
  if (!unknown_) return;
  if (++unknown_->count > UnknownKeys::kMaxNamed) return;
  // Keys are cut so that a huge one costs nothing to keep.
  constexpr std::size_t kKeyBytes = 100;
  std::string named = text_;
  if (!named.empty()) named += '.';
  named.append(key.substr(0, kKeyBytes));
  unknown_->paths.push_back(std::move(named));
}

void Path::push_index(std::size_t i) {
  text_ += fmt::format("[{}]", i);
  ends_.push_back(text_.size());
}

Error kind_error(const Path& path, std::string_view expected, const Value& got) {
  if (path.text().empty()) {
    return Error(fmt::format("json: expected {}, got {}", expected, kind_name(got)));
  }
  return Error(
      fmt::format("json: \"{}\": expected {}, got {}", path.text(), expected, kind_name(got)));
}

namespace detail {

Result<> check_finite(const Value& v, const Path& path) {
  if (v.is_double() && !std::isfinite(v.get_double())) {
    return fail(fmt::format("json: \"{}\": number out of range", path.text()));
  }
  return {};
}

Result<> check_generic(const Value& v, Path& path) {
  if (v.is_array()) {
    const auto& arr = v.get_array();
    for (std::size_t i = 0; i < arr.size(); ++i) {
      path.push_index(i);
      auto r = check_generic(arr[i], path);
      path.pop();
      if (!r) return r;
    }
  } else if (v.is_object()) {
    for (const auto& m : v.get_object()) {
      path.push_key(m.key());
      auto r = check_generic(m.value(), path);
      path.pop();
      if (!r) return r;
    }
  }
  return check_finite(v, path);
}

Result<> decode_int(const Value& v, std::int64_t& out, Path& path, std::int64_t lo,
                    std::int64_t hi) {
  if (!v.is_number()) return fail(kind_error(path, "integer", v));
  if (v.is_int64()) {
    std::int64_t n = v.get_int64();
    if (n < lo || n > hi) {
      return fail(fmt::format("json: \"{}\": number {} out of range", path.text(), n));
    }
    out = n;
    return {};
  }
  if (v.is_uint64()) {
    if (v.get_uint64() > static_cast<std::uint64_t>(hi)) {
      return fail(fmt::format("json: \"{}\": number {} out of range", path.text(), v.get_uint64()));
    }
    out = static_cast<std::int64_t>(v.get_uint64());
    return {};
  }
  return fail(fmt::format("json: \"{}\": expected integer, got number", path.text()));
}

}  // namespace detail

}  // namespace vell::json
