#include "tmpl/value.h"

#include <cmath>
#include <string>

#include "core/format.h"
#include "core/json.h"

namespace vell::tmpl {

namespace {
const Value::List kEmptyList;
const Value::Map kEmptyMap;
}  // namespace

std::string_view Value::text() const {
  if (!is_text()) return {};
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
  return it == m.end() ? nullptr : &it->second;
}

bool Value::truth() const {
  switch (kind_) {
    case Kind::Null: return false;
    case Kind::Bool: return num_.b;
    case Kind::Int: return num_.i != 0;
    case Kind::Double: return num_.d != 0;
    case Kind::String:
    case Kind::HTML:
    case Kind::CSS: return !text().empty();
    case Kind::List: return !list().empty();
    case Kind::Map: return !map().empty();
  }
  return false;
}

std::string_view Value::type_name() const {
  static constexpr std::string_view kNames[] = {"nil",  "bool", "int",  "float64", "string",
                                                "HTML", "CSS",  "list", "map"};
  return kNames[static_cast<int>(kind_)];
}

void append_text(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "<nil>"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(v.as_int()); return;
    case Value::Kind::Double: out += format_float(v.as_double()); return;
    case Value::Kind::String:
    case Value::Kind::HTML:
    case Value::Kind::CSS: out += v.text(); return;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& e : v.list()) {
        if (!first) out += ' ';
        first = false;
        append_text(out, e);
      }
      out += ']';
      return;
    }
    case Value::Kind::Map: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.map()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        append_text(out, e);
      }
      out += ']';
      return;
    }
  }
}

std::string to_text(const Value& v) {
  if (v.is_text()) return std::string(v.text());
  std::string out;
  append_text(out, v);
  return out;
}

void append_json(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(v.as_int()); return;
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
    case Value::Kind::CSS: json::append_quoted(out, v.text()); return;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& e : v.list()) {
        if (!first) out += ',';
        first = false;
        append_json(out, e);
      }
      out += ']';
      return;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.map()) {
        if (!first) out += ',';
        first = false;
        json::append_quoted(out, k);
        out += ':';
        append_json(out, e);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace vell::tmpl
