// JSON reading and writing with the system's rules, on Boost.JSON.
//
// Reading into records: an object key fills the field with exactly that key,
// failing that the field whose key matches without regard to letter case;
// unknown keys are ignored; a missing key or null leaves the field empty; a
// value of the wrong JSON kind makes the whole document unreadable, with an
// error naming the key path ("json: \"options.landscape\": expected boolean,
// got string"). A repeated key: the later value wins. Generic values keep
// their JSON kind, with every number as a double. Invalid UTF-8 in a string
// and an escaped surrogate without its partner ("\ud83d" alone) both read as
// U+FFFD.
//
// A record opts in by declaring, next to it,
//   template <class F> void json_fields(MyRecord& r, F&& field) {
//     field("html", r.HTML);
//     field("options", r.Options);
//   }
//
// Writing: strings in replies and files escape the quote and the backslash,
// write \n, \r, \t, \b and \f in their short forms and other control
// characters as \u00XX, and escape "<", ">", "&", U+2028 and U+2029 as
// \u003c, \u003e, \u0026, \u2028 and \u2029, so that the output can sit
// inside HTML or a script without ending it. Everything else is written as
// UTF-8; invalid sequences become \ufffd.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/ascii.h"
#include "core/error.h"

namespace vell::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;

// Parses the first JSON value of `text`; whatever follows it is ignored.
Result<Value> parse_first(std::string_view text);
// Parses `text`, which must hold exactly one JSON value (white space around it).
Result<Value> parse(std::string_view text);

// "string", "number", "boolean", "object", "array" or "null".
std::string_view kind_name(const Value& v);

// Converts every integer in `v` to a double (generic values hold doubles).
Value to_generic(Value v);

// Appends `s` with every invalid UTF-8 sequence replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view s);

// ---- writing ----

// Appends `s` as a JSON string literal; invalid UTF-8 becomes U+FFFD. With
// html_safe (replies and files) "<", ">", "&", U+2028 and U+2029 are escaped
// too; without it (protocol messages) they are copied as they are.
void append_quoted(std::string& out, std::string_view s, bool html_safe = true);
std::string quote(std::string_view s);
// Appends a number in the fewest digits that read back as the same double:
// plain decimals from 1e-6 up to 1e21 ("0.000001", "1000000"), exponent form
// outside that range ("1e-7", "1e+21"), so everyday figures never show an
// exponent and extreme ones stay short.
void append_number(std::string& out, double v);
void append_value(std::string& out, const Value& v);
// Compact JSON text of `v` (object keys in insertion order).
std::string serialize(const Value& v);

// ---- decoding into records ----

// The keys of a body that no field has ("optons" for "options"), by path:
// all counted, the first kMaxNamed named.
struct UnknownKeys {
  static constexpr std::size_t kMaxNamed = 20;
  std::size_t count = 0;
  std::vector<std::string> paths;
};

class Path {
 public:
  explicit Path(UnknownKeys* unknown = nullptr) : unknown_(unknown) {}
  void push_key(std::string_view key);
  void push_index(std::size_t i);
  void pop() { ends_.pop_back(), text_.resize(ends_.empty() ? 0 : ends_.back()); }
  const std::string& text() const { return text_; }
  // Notes `key` of the object at this path as matching no field.
  void unknown_key(std::string_view key);

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
  UnknownKeys* unknown_;
};

Error kind_error(const Path& path, std::string_view expected, const Value& got);

template <class T>
Result<> decode(const Value& v, T& out, Path& path);

namespace detail {

template <class T>
concept Record = requires(T& r) {
  json_fields(r, [](std::string_view, auto&) {});
};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T>
struct is_map<std::map<std::string, T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

Result<> decode_int(const Value& v, std::int64_t& out, Path& path, std::int64_t lo,
                    std::int64_t hi);
// Numbers beyond the double range parse as infinities; they are errors.
Result<> check_finite(const Value& v, const Path& path);
// check_finite over a whole generic value.
Result<> check_generic(const Value& v, Path& path);

template <Record T>
Result<> decode_record(const Value& v, T& out, Path& path) {
  if (v.is_null()) return {};
  if (!v.is_object()) return fail(kind_error(path, "object", v));
  for (const auto& member : v.get_object()) {
    std::string_view key = member.key();
    bool found = false;
    Result<> r;
    auto exact = [&](std::string_view name, auto& field) {
      if (found || name != key) return;
      found = true;
      path.push_key(name);
      r = decode(member.value(), field, path);
      path.pop();
    };
    json_fields(out, exact);
    if (!found) {
      auto folded = [&](std::string_view name, auto& field) {
        if (found || !ascii::equal_fold(name, key)) return;
        found = true;
        path.push_key(name);
        r = decode(member.value(), field, path);
        path.pop();
      };
      json_fields(out, folded);
    }
    if (!found) path.unknown_key(key);
    if (!r) return r;
  }
  return {};
}

}  // namespace detail

template <class T>
Result<> decode(const Value& v, T& out, Path& path) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_null()) return {};
    if (!v.is_string()) return fail(kind_error(path, "string", v));
    out.clear();
    json::append_valid_utf8(out, v.get_string());
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_null()) return {};
    if (!v.is_bool()) return fail(kind_error(path, "boolean", v));
    out = v.get_bool();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_null()) return {};
    std::int64_t n = 0;
    auto r = detail::decode_int(v, n, path, std::numeric_limits<T>::min(),
                                static_cast<std::int64_t>(std::numeric_limits<T>::max()));
    if (!r) return r;
    out = static_cast<T>(n);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_null()) return {};
    if (!v.is_number()) return fail(kind_error(path, "number", v));
    if (auto r = detail::check_finite(v, path); !r) return r;
    out = static_cast<T>(v.to_number<double>());
    return {};
  } else if constexpr (std::is_same_v<T, Value>) {
    if (auto r = detail::check_generic(v, path); !r) return r;
    out = to_generic(v);
    return {};
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    auto r = decode(v, inner, path);
    if (!r) return r;
    out = std::move(inner);
    return {};
  } else if constexpr (detail::is_vector<T>::value) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_array()) return fail(kind_error(path, "array", v));
    const auto& arr = v.get_array();
    out.clear();
    out.reserve(arr.size());
    for (std::size_t i = 0; i < arr.size(); ++i) {
      path.push_index(i);
      auto r = decode(arr[i], out.emplace_back(), path);
      path.pop();
      if (!r) return r;
    }
    return {};
  } else if constexpr (detail::is_map<T>::value) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_object()) return fail(kind_error(path, "object", v));
    for (const auto& member : v.get_object()) {
      std::string key(member.key());
      path.push_key(key);
      typename T::mapped_type item{};
      auto r = decode(member.value(), item, path);
      path.pop();
      if (!r) return r;
      out.insert_or_assign(std::move(key), std::move(item));
    }
    return {};
  } else {
    static_assert(detail::Record<T>, "no JSON decoding for this type: declare json_fields");
    return detail::decode_record(v, out, path);
  }
}

// Decodes an already parsed value into a record.
template <class T>
Result<> decode_value(const Value& v, T& out) {
  Path path;
  return decode(v, out, path);
}

// Decodes the first JSON value of a request body; trailing text is ignored.
// Keys no field has are ignored, and noted in `unknown` when given.
template <class T>
Result<> decode_first(std::string_view body, T& out, UnknownKeys* unknown = nullptr) {
  auto v = parse_first(body);
  if (!v) return fail(v.error());
  Path path(unknown);
  return decode(*v, out, path);
}

// The first JSON value of a request body as a T; trailing text is ignored.
template <class T>
Result<T> decode_first(std::string_view body) {
  T out;
  if (auto r = decode_first(body, out); !r) return fail(r.error());
  return out;
}

// Decodes a whole JSON document (a file); trailing text is an error.
template <class T>
Result<> decode_document(std::string_view text, T& out) {
  auto v = parse(text);
  if (!v) return fail(v.error());
  return decode_value(*v, out);
}

}  // namespace vell::json
