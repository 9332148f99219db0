/*
 * Implements the template language's built-in functions and the table that find_builtin searches.
 * The functions share one signature: operands come in as a span, room bounds the text a result may
 * hold, and failures come back as errors. They index their operands without checking how many
 * there are, so a caller must first hold the count against min_args and max_args. The comparisons
 * go through equal and less; the print and escaping functions build their text in build_text,
 * which turns a refused buffer into the limit's error.
 */
#include "tmpl/funcs.h"

#include <array>
#include <string>

#include "tmpl/bounded_text.h"
#include "tmpl/escapers.h"
#include "tmpl/format.h"
#include "tmpl/limits.h"

namespace vell::tmpl {

namespace {

using Args = std::span<const Value>;
using K = Value::Kind;

constexpr std::string_view kBadComparison = "incompatible types for comparison";
constexpr std::string_view kBadComparisonType = "invalid type for comparison";

// A result that would not fit the execution's budget; the executor words
// the message.
std::unexpected<Error> over_budget() { return fail("over budget", std::string(kLimitCode)); }

// Kinds that compare with each other: texts of all three kinds are texts.
enum class Basic { Invalid, Bool, Int, Float, Text, Other };
Basic basic(const Value& v) {
  switch (v.kind()) {
    case K::Null:
      return Basic::Invalid;
    case K::Bool:
      return Basic::Bool;
    case K::Int:
      return Basic::Int;
    case K::Double:
      return Basic::Float;
    case K::String:
    case K::HTML:
    case K::CSS:
      return Basic::Text;
    default:
      return Basic::Other;
  }
}

// Kinds are matched before values are read. Null against another kind is simply unequal, while two
// different non-null kinds are an error. Two lists get past the kind check and then fail as
// non-comparable.
Result<bool> equal(const Value& a, const Value& b) {
  Basic ka = basic(a), kb = basic(b);
  if (ka != kb) {
    if (ka != Basic::Invalid && kb != Basic::Invalid) return fail(std::string(kBadComparison));
    return false;  // nil equals only nil
  }
  switch (ka) {
    case Basic::Invalid:
      return true;
    case Basic::Bool:
      return a.as_bool() == b.as_bool();
    case Basic::Int:
      return a.as_int() == b.as_int();
    case Basic::Float:
      return a.as_double() == b.as_double();
    case Basic::Text:
      return a.text() == b.text();
    default:
      return fail("non-comparable type " + std::string(a.type_name()));
  }
}

Result<bool> less(const Value& a, const Value& b) {
  Basic ka = basic(a), kb = basic(b);
  // The left operand's kind is judged first: null on the left is an invalid type, but 1 on the
  // left with null on the right is an incompatible pair.
  if (ka == Basic::Invalid || ka == Basic::Bool || ka == Basic::Other)
    return fail(std::string(kBadComparisonType));
  if (ka != kb) return fail(std::string(kBadComparison));
  switch (ka) {
    case Basic::Int:
      return a.as_int() < b.as_int();
    case Basic::Float:
      return a.as_double() < b.as_double();
    default:
      return a.text() < b.text();
  }
}

// True when the first operand equals one of the later ones. They are tried in order, and the first
// match or error ends the search: eq 1 1 "a" is true, while eq 1 "a" 1 fails.
Result<Value> fn_eq(Args a, std::size_t) {
  for (std::size_t i = 1; i < a.size(); ++i) {
    auto r = equal(a[0], a[i]);
    if (!r) return fail(r.error());
    if (*r) return Value(true);
  }
  return Value(false);
}
Result<Value> fn_ne(Args a, std::size_t) {
  auto r = equal(a[0], a[1]);
  if (!r) return fail(r.error());
  return Value(!*r);
}
Result<Value> fn_lt(Args a, std::size_t) {
  auto r = less(a[0], a[1]);
  if (!r) return fail(r.error());
  return Value(*r);
}
Result<Value> fn_le(Args a, std::size_t) {
  auto r = less(a[1], a[0]);
  if (!r) return fail(r.error());
  return Value(!*r);
}
// Asks whether b < a, so here the second operand is the one whose kind less judges first.
Result<Value> fn_gt(Args a, std::size_t) {
  auto r = less(a[1], a[0]);
  if (!r) return fail(r.error());
  return Value(*r);
}
Result<Value> fn_ge(Args a, std::size_t) {
  auto r = less(a[0], a[1]);
  if (!r) return fail(r.error());
  return Value(!*r);
}

Result<Value> fn_not(Args a, std::size_t) { return Value(!a[0].truth()); }

Result<Value> fn_len(Args a, std::size_t) {
  const Value& v = a[0];
  // The length is in bytes, not characters: "é" gives 2.
  if (v.is_text()) return Value(static_cast<std::int64_t>(v.text().size()));
  if (v.kind() == K::List) return Value(static_cast<std::int64_t>(v.list().size()));
  if (v.kind() == K::Map) return Value(static_cast<std::int64_t>(v.map().size()));
  if (v.is_null()) return fail("len of nil pointer");
  return fail("len of type " + std::string(v.type_name()));
}

// Accepts a value equal to cap, because a slice may start or end just past the last element;
// fn_index has to rule that value out itself.
Result<std::int64_t> index_arg(const Value& v, std::size_t cap) {
  if (v.kind() != K::Int) {
    if (v.is_null()) return fail("cannot index slice/array with nil");
    return fail("cannot index slice/array with type " + std::string(v.type_name()));
  }
  std::int64_t x = v.as_int();
  if (x < 0 || static_cast<std::uint64_t>(x) > cap)
    return fail("index out of range: " + std::to_string(x));
  return x;
}

// Applies the keys from left to right, each to the result of the one before: index m "a" 1 takes
// field "a" of m, then element 1 of that. Without keys the first operand comes back as it is.
Result<Value> fn_index(Args a, std::size_t) {
  Value item = a[0];
  for (std::size_t i = 1; i < a.size(); ++i) {
    const Value& key = a[i];
    switch (item.kind()) {
      case K::List:
      case K::String:
      case K::HTML:
      case K::CSS: {
        std::size_t n = item.kind() == K::List ? item.list().size() : item.text().size();
        auto x = index_arg(key, n);
        if (!x) return fail(x.error());
        if (static_cast<std::size_t>(*x) == n)
          return fail("index out of range: " + std::to_string(*x));
        if (item.kind() == K::List) {
          item = item.list()[static_cast<std::size_t>(*x)];
        } else {
          // A text yields the byte as an integer: "abc" at 1 gives 98. Going through unsigned char
          // keeps bytes from 0x80 up positive.
          item = Value(static_cast<std::int64_t>(
              static_cast<unsigned char>(item.text()[static_cast<std::size_t>(*x)])));
        }
        break;
      }
      case K::Map: {
        if (!key.is_text())
          return fail("value has type " + std::string(key.type_name()) + "; should be string");
        const Value* f = item.field(key.text());
        // A missing field is null, not an error; a further key applied to that null does fail.
        item = f != nullptr ? *f : Value();
        break;
      }
      case K::Null:
        return fail("index of untyped nil");
      default:
        return fail("can't index item of type " + std::string(item.type_name()));
    }
  }
  return item;
}

// Takes the range from idx[0] up to but not including idx[1], counted in bytes for a text: slice
// "hello" 1 3 gives "el" and slice "hello" 1 gives "ello".
Result<Value> fn_slice(Args a, std::size_t room) {
  const Value& item = a[0];
  if (item.is_null()) return fail("slice of untyped nil");
  // This bound also keeps i - 1 within idx in the loop below.
  if (a.size() > 4) return fail("too many slice indexes: " + std::to_string(a.size() - 1));
  bool text = item.is_text();
  if (!text && item.kind() != K::List)
    return fail("can't slice item of type " + std::string(item.type_name()));
  if (text && a.size() == 4) return fail("cannot 3-index slice a string");
  std::size_t cap = text ? item.text().size() : item.list().size();
  // Defaults for indexes not given. The third is only compared with the second and does not change
  // the resulting list.
  std::size_t idx[3] = {0, cap, cap};
  for (std::size_t i = 1; i < a.size(); ++i) {
    auto x = index_arg(a[i], cap);
    if (!x) return fail(x.error());
    idx[i - 1] = static_cast<std::size_t>(*x);
  }
  if (idx[0] > idx[1])
    return fail("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  if (a.size() == 4 && idx[1] > idx[2]) {
    return fail("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  if (text) {
    // The length is tested before the copy is made. idx[0] <= idx[1] holds by now, so the
    // subtraction cannot wrap.
    if (idx[1] - idx[0] > room) return over_budget();
    return Value(std::string(item.text().substr(idx[0], idx[1] - idx[0])));
  }
  const auto& l = item.list();
  return Value(Value::List(l.begin() + static_cast<std::ptrdiff_t>(idx[0]),
                           l.begin() + static_cast<std::ptrdiff_t>(idx[1])));
}

// A text built within `room`, or the limit's error.
template <class Build>
Result<Value> build_text(std::size_t room, Build build) {
  // out writes into s, so s is moved away only once build has finished and out has not refused.
  std::string s;
  BoundedText out(s, room);
  build(out);
  if (!out.ok()) return over_budget();
  return Value(std::move(s));
}

Result<Value> fn_print(Args a, std::size_t room) {
  return build_text(room, [&](BoundedText& out) { sprint(out, a); });
}
Result<Value> fn_println(Args a, std::size_t room) {
  return build_text(room, [&](BoundedText& out) { sprintln(out, a); });
}
Result<Value> fn_printf(Args a, std::size_t room) {
  // f is filled only when the first operand is not a text; format then views f, which must live
  // until build_text returns. A text operand is viewed in place.
  std::string f = a[0].is_text() ? std::string() : to_text(a[0]);
  std::string_view format = a[0].is_text() ? a[0].text() : std::string_view(f);
  return build_text(room, [&](BoundedText& out) { sprintf(out, format, a.subspan(1)); });
}

// The escaping functions take their operands like print does, except that a
// single text is used as it is.
template <class Escape>
Result<Value> escape_args(Args a, std::size_t room, Escape escape) {
  std::string printed;
  std::string_view text;
  if (a.size() == 1 && a[0].is_text()) {
    text = a[0].text();
  } else {
    BoundedText p(printed, room);
    sprint(p, a);
    if (!p.ok()) return over_budget();
    text = printed;
  }
  // The printed and the escaped form share one room: with room 100 and 30 bytes printed, the
  // escaper may write 70. A single text leaves printed empty and so gets the whole room.
  return build_text(room - printed.size(), [&](BoundedText& out) { escape(out, text); });
}
Result<Value> fn_html(Args a, std::size_t room) { return escape_args(a, room, html_escape); }
Result<Value> fn_js(Args a, std::size_t room) { return escape_args(a, room, js_escape); }
Result<Value> fn_urlquery(Args a, std::size_t room) { return escape_args(a, room, query_escape); }

// The array size must match the rows: with fewer rows the rest would be entries with an empty
// name, and find_builtin would return one for "".
constexpr std::array<Builtin, 18> kBuiltins{{
    {"and", nullptr, 1, -1},
    {"or", nullptr, 1, -1},
    {"not", fn_not, 1, 1},
    {"len", fn_len, 1, 1},
    {"index", fn_index, 1, -1},
    {"slice", fn_slice, 1, -1},
    {"print", fn_print, 0, -1},
    {"printf", fn_printf, 1, -1},
    {"println", fn_println, 0, -1},
    {"eq", fn_eq, 2, -1},
    {"ne", fn_ne, 2, 2},
    {"lt", fn_lt, 2, 2},
    {"le", fn_le, 2, 2},
    {"gt", fn_gt, 2, 2},
    {"ge", fn_ge, 2, 2},
    {"html", fn_html, 0, -1},
    {"js", fn_js, 0, -1},
    {"urlquery", fn_urlquery, 0, -1},
}};

}  // namespace

// The pointer refers into the static table, so it stays valid and the caller does not own it.
const Builtin* find_builtin(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

}  // namespace vell::tmpl
