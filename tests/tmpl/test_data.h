// Data shared by the template tests: a record like the page data, with
// texts, numbers, lists, a map with unsorted keys and the trusted kinds.
#pragma once

#include <string>

#include "tmpl/template.h"
#include "tmpl/value.h"

namespace vell::tmpl::testing {

inline Value sample_data() {
  return Value::Map{
      {"Title", "Hello"},
      {"Count", 3},
      {"Pi", 3.5},
      {"Flag", true},
      {"Zero", 0},
      {"EmptyText", ""},
      {"Nil", nullptr},
      {"Items", Value::List{"a", "b", "c"}},
      {"Empty", Value::List{}},
      {"M", Value::Map{{"b", 2}, {"a", 1}, {"c", 3}}},
      {"Header", Value::Map{{"Title", "T<b>"}, {"Author", "Ann"}}},
      {"Html", Value::html("<b>bold</b>")},
      {"Css", Value::css("color: red")},
  };
}

// The output of `text` executed over `data`, or "error: " and the message.
inline std::string run(std::string_view text, const Value& data, Mode mode) {
  auto t = Template::parse("t", text, mode);
  if (!t) return "error: " + t.error().what();
  auto out = t->execute(data);
  if (!out) return "error: " + out.error().what();
  return *out;
}

}  // namespace vell::tmpl::testing
