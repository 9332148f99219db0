// The generic value tree that templates execute over: null, bool, int,
// double, text, list, map (kept ordered by key), and the two trusted text
// kinds HTML and CSS that the escaper passes through unchanged where they
// belong. Records expose their fields by name as maps.
//
// A Value is immutable once built and cheap to copy: texts, lists and maps
// are shared, so one parsed template can execute over the same data on many
// threads without copying a large document body.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vell::tmpl {

class BoundedText;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Double, String, HTML, CSS, List, Map };
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool) { num_.b = b; }
  Value(int i) : kind_(Kind::Int) { num_.i = i; }
  Value(long i) : kind_(Kind::Int) { num_.i = static_cast<std::int64_t>(i); }
  Value(long long i) : kind_(Kind::Int) { num_.i = static_cast<std::int64_t>(i); }
  Value(unsigned i) : kind_(Kind::Int) { num_.i = i; }
  Value(unsigned long i) : kind_(Kind::Int) { num_.i = static_cast<std::int64_t>(i); }
  Value(unsigned long long i) : kind_(Kind::Int) { num_.i = static_cast<std::int64_t>(i); }
  Value(double d) : kind_(Kind::Double) { num_.d = d; }
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(std::string s) : Value(Kind::String, std::move(s)) {}
  Value(List l) : kind_(Kind::List), ptr_(std::make_shared<const List>(std::move(l))) {}
  Value(Map m) : kind_(Kind::Map), ptr_(std::make_shared<const Map>(std::move(m))) {}

  // Trusted mark-up, printed unescaped in element text.
  static Value html(std::string s) { return Value(Kind::HTML, std::move(s)); }
  // A trusted style sheet, printed unescaped in a style context.
  static Value css(std::string s) { return Value(Kind::CSS, std::move(s)); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  // String, HTML and CSS all hold text.
  bool is_text() const {
    return kind_ == Kind::String || kind_ == Kind::HTML || kind_ == Kind::CSS;
  }
  bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Double; }

  bool as_bool() const { return num_.b; }
  std::int64_t as_int() const { return num_.i; }
  double as_double() const { return kind_ == Kind::Int ? static_cast<double>(num_.i) : num_.d; }
  // The text of a String, HTML or CSS value; empty for other kinds.
  std::string_view text() const;
  const List& list() const;
  const Map& map() const;

  // The field `name` of a map, or nullptr.
  const Value* field(std::string_view name) const;

  // Truth as templates see it: false, 0, empty text, empty list or map and
  // null are false.
  bool truth() const;

  // A short type name for messages ("string", "int", "map", ...).
  std::string_view type_name() const;

 private:
  Value(Kind k, std::string s)
      : kind_(k), ptr_(std::make_shared<const std::string>(std::move(s))) {}

  Kind kind_ = Kind::Null;
  union {
    bool b;
    std::int64_t i;
    double d;
  } num_{.i = 0};
  std::shared_ptr<const void> ptr_;
};

// The default text form of a value, as print and the escapers see it:
// texts as they are, numbers in their compact form, lists as [a b], maps as
// map[k:v k:v], null as <nil>.
void append_text(std::string& out, const Value& v);
void append_text(BoundedText& out, const Value& v);
std::string to_text(const Value& v);

// Appends the code point `r` in UTF-8.
void append_utf8(std::string& out, std::uint32_t r);

// The value as a JSON literal, with <, > and & escaped so the text is safe
// inside a script element.
void append_json(std::string& out, const Value& v);

}  // namespace vell::tmpl
