/*
 * Implements the read side of Value and its two printed forms, plain text and JSON. Both printers
 * switch on the kind, write scalars directly and hand lists and maps to append_compound, which
 * calls the printer again for nested elements. The accessors check the kind first and fall back to
 * something empty, so callers can ask for text, list or map without testing it themselves.
 */
#include "tmpl/value.h"

#include <cmath>
#include <string>

#include "core/format.h"
#include "core/json.h"
#include "tmpl/bounded_text.h"

namespace vell::tmpl {

namespace {
// Shared results for list() and map() on a value of another kind; both return references, so
// something must outlive the call.
const Value::List kEmptyList;
const Value::Map kEmptyMap;

// A list as "[elements]" and a map as map_open, key-value pairs and the
// matching close ("}" after "{", else "]"); elements joined by `sep`, keys
// followed by `kv`.
template <class Out, class Elem, class Key>
void append_compound(Out& out, const Value& v, std::string_view map_open, char sep, char kv,
                     Elem elem, Key key) {
  // Handles the separator before an element rather than after it, so an empty list gives "[]" and
  // nothing has to be trimmed.
  bool first = true;
  if (v.kind() == Value::Kind::List) {
    out += '[';
    for (const Value& e : v.list()) {
      if (!first) out += sep;
      first = false;
      elem(out, e);
    }
    out += ']';
    return;
  }
  out += map_open;
  for (const auto& [k, e] : v.map()) {
    if (!first) out += sep;
    first = false;
    key(out, k);
    out += kv;
    elem(out, e);
  }
  out += map_open == "{" ? '}' : ']';
}

}  // namespace

std::string_view Value::text() const {
  if (!is_text()) return {};
  // The view points into the shared string and stays valid while some Value still holds it.
  return *static_cast<const std::string*>(ptr_.get());
}

const Value::List& Value::list() const {
  return kind_ == Kind::List ? *static_cast<const List*>(ptr_.get()) : kEmptyList;
}

const Value::Map& Value::map() const {
  return kind_ == Kind::Map ? *static_cast<const Map*>(ptr_.get()) : kEmptyMap;
}

const Value* Value::field(std::string_view name) const {
  if (kind_ != Kind::Map) return nullptr;
  const Map& m = map();
  auto it = m.find(name);
  // The pointer refers into the shared map. A field that holds null gives a non-null pointer, so
  // callers can tell it from a missing one.
  return it == m.end() ? nullptr : &it->second;
}

bool Value::truth() const {
  switch (kind_) {
    case Kind::Null:
      return false;
    case Kind::Bool:
      return num_.b;
    case Kind::Int:
      return num_.i != 0;
    case Kind::Double:
      // NaN differs from 0 and therefore counts as true.
      return num_.d != 0;
    case Kind::String:
    case Kind::HTML:
    case Kind::CSS:
      return !text().empty();
    case Kind::List:
      return !list().empty();
    case Kind::Map:
      return !map().empty();
  }
  return false;
}

std::string_view Value::type_name() const {
  static constexpr std::string_view kNames[] = {"nil",  "bool", "int",  "float64", "string",
                                                "HTML", "CSS",  "list", "map"};
  // Indexed by the enum's number, so the names must stay in the order of Kind.
  return kNames[static_cast<int>(kind_)];
}

namespace {

// A template so that std::string and BoundedText output follow the same rules. A map {a: 1, b: [2,
// 3]} prints as map[a:1 b:[2 3]].
template <class Out>
void append_text_to(Out& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "<nil>";
      return;
    case Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::Int:
      out += std::to_string(v.as_int());
      return;
    case Value::Kind::Double:
      out += format_float(v.as_double());
      return;
    case Value::Kind::String:
    case Value::Kind::HTML:
    case Value::Kind::CSS:
      out += v.text();
      return;
    case Value::Kind::List:
    case Value::Kind::Map:
      append_compound(out, v, "map[", ' ', ':', append_text_to<Out>,
                      [](Out& o, const std::string& k) { o += k; });
      return;
  }
}

}  // namespace

void append_text(std::string& out, const Value& v) { append_text_to(out, v); }
void append_text(BoundedText& out, const Value& v) { append_text_to(out, v); }

// Expects r to be at most 0x10FFFF, which unescape_html checks before calling. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string to_text(const Value& v) {
  // Text is copied in one go, without building it up through append_text.
  if (v.is_text()) return std::string(v.text());
  std::string out;
  append_text(out, v);
  return out;
}

void append_json(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::Int:
      out += std::to_string(v.as_int());
      return;
    case Value::Kind::Double:
      // JSON has no NaN or infinities; null keeps the script well-formed.
      if (!std::isfinite(v.as_double())) {
        out += "null";
      } else {
        json::append_number(out, v.as_double());
      }
      return;
    case Value::Kind::String:
    case Value::Kind::HTML:
    case Value::Kind::CSS:
      // HTML and CSS are quoted like ordinary strings here; their special status does not carry
      // over to JSON.
      json::append_quoted(out, v.text());
      return;
    case Value::Kind::List:
    case Value::Kind::Map:
      // The "{" also selects '}' as the closing character, so a map {a: [1, true]} becomes
      // {"a":[1,true]}.
      append_compound(out, v, "{", ',', ':', append_json,
                      [](std::string& o, std::string_view k) { json::append_quoted(o, k); });
      return;
  }
}

}  // namespace vell::tmpl
