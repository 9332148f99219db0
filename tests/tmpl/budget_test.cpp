// The output budget holds inside formatting and string building: every text
// an execution builds (output, function results, escaped values, operands in
// flight, variables) is checked against what is left before it is made. The
// reported amplifications end with an error carrying the limit's code.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "core/context.h"
#include "tmpl/limits.h"
#include "tmpl/template.h"

namespace vell::tmpl {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The 16.5 KB body of the report: one printf with many million-wide verbs.
std::string wide_verbs() {
  return "{{printf \"" + repeat("%1000000d", 1500) + "\"" + repeat(" 1", 1500) + "}}";
}

Value data() {
  return Value::Map{
      {"Content", Value::html(std::string(1024, 'c'))},
      {"Lt", std::string(1024, '<')},
      {"Half", std::string(kMiB / 2 + 1, 'h')},
      {"Full", Value::html(std::string(kMiB, 'f'))},
      {"Items", Value::List{"a", "b"}},
  };
}

struct Case {
  const char* name;
  std::string text;
  std::size_t max_output;
  std::string want;  // the output, or "error: " and the message
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string over(std::string_view at, std::string_view budget) {
  std::string s = "error: template: content:1: executing \"content\"";
  if (!at.empty()) s += " at <" + std::string(at) + ">";
  return s + ": output exceeds " + std::string(budget);
}

const Case kCases[] = {
    // The reports, each under a page budget.
    {"reported_wide_printf_verbs", wide_verbs(), 16 * kMiB, over("printf", "16 MiB")},
    {"reported_doubled_variable",
     "{{$x := \"0123456789\"}}{{range 40}}{{$x = print $x $x}}{{end}}{{len $x}}", 16 * kMiB,
     over("print", "16 MiB")},
    {"reported_range_over_content", "{{range 50000}}{{$.Content}}{{end}}", 20 * kMiB,
     over("$.Content", "20 MiB")},
    // The output itself, exactly at and just past the budget.
    {"output_at_the_budget", "{{.Full}}", kMiB, std::string(kMiB, 'f')},
    {"output_past_the_budget", "x{{.Full}}", kMiB, over(".Full", "1 MiB")},
    {"text_past_the_budget", "{{.Full}}x", kMiB, over("", "1 MiB")},
    // Escaping multiplies: "<" is written as "&lt;".
    {"escaped_text", "{{range 300}}{{$.Lt}}{{end}}", kMiB, over("$.Lt", "1 MiB")},
    {"escaped_attribute", "{{range 300}}<b title=\"{{$.Lt}}\"></b>{{end}}", kMiB,
     over("$.Lt", "1 MiB")},
    {"script_value", "<script>var x = [{{range 200}}{{$.Lt}},{{end}}];</script>", kMiB,
     over("$.Lt", "1 MiB")},
    // Function results are refused before they are built.
    {"printf_width", "{{printf \"%1000000s|%1000000s\" \"a\" \"b\"}}", kMiB,
     over("printf", "1 MiB")},
    {"printf_precision", "{{printf \"%.1000000d\" 7}}{{printf \"%.1000000f\" 1.5}}", kMiB,
     over("printf", "1 MiB")},
    {"printf_hex_and_quote", "{{$h := printf \"%x\" .Half}}{{printf \"%q\" .Half}}", kMiB,
     over("printf", "1 MiB")},
    {"html_function", "{{html .Lt .Lt .Lt .Lt .Lt .Lt .Lt .Lt .Lt .Lt .Lt .Lt .Lt}}", 64 * 1024,
     over("html", "64 KiB")},
    {"urlquery_function", "{{urlquery .Lt}}", 2048, over("urlquery", "2 KiB")},
    {"println_function", "{{println .Half .Half}}", kMiB, over("println", "1 MiB")},
    // What is held on the way counts: variables, operands in flight, the
    // dot of a with.
    {"variables", "{{$a := .Half}}{{$b := .Half}}", kMiB, over("", "1 MiB")},
    {"operands_in_flight", "{{$x := slice .Half 1}}{{print (print $x) (print $x)}}", kMiB * 3 / 2,
     over("print", "1536 KiB")},
    {"nested_withs", "{{with print .Half}}{{with print . .}}{{end}}{{end}}", kMiB,
     over("print", "1 MiB")},
    {"template_call_data",
     "{{define \"d\"}}{{template \"d\" (print . .)}}{{end}}{{template \"d\" .Half}}", kMiB,
     "error: template: d:1: executing \"d\" at <print>: output exceeds 1 MiB"},
    // Within the budget, the texts are exact.
    {"within_the_budget", "{{printf \"%5d|%-3s|\" 42 \"ab\"}}{{len (print .Half)}}", kMiB,
     "   42|ab |524289"},
};

class Budget : public ::testing::TestWithParam<Case> {};

TEST_P(Budget, HoldsWhileTextIsBuilt) {
  const Case& c = GetParam();
  auto t = Template::parse("content", c.text);
  ASSERT_TRUE(t.has_value()) << t.error().what();
  auto out = t->execute(data(), Limits{.max_output = c.max_output, .ctx = nullptr});
  if (c.want.starts_with("error: ")) {
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ("error: " + out.error().what(), c.want);
    EXPECT_TRUE(out.error().has_code(kLimitCode));
    EXPECT_EQ(out.error().kind(), ErrorKind::TooLarge);
  } else {
    ASSERT_TRUE(out.has_value()) << out.error().what();
    EXPECT_EQ(*out, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Tmpl, Budget, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The budget counts what this execution appends, not what the caller's
// string held before.
TEST(Budget, CountsOnlyWhatTheExecutionAppends) {
  auto t = Template::parse("content", "{{.Full}}");
  ASSERT_TRUE(t.has_value());
  std::string out = "already there";
  ASSERT_TRUE(t->execute(data(), out, Limits{.max_output = kMiB, .ctx = nullptr}).has_value());
  EXPECT_EQ(out.size(), std::string("already there").size() + kMiB);
}

// The request's context is watched while the template runs: a cancelled or
// expired request stops it with the context's error.
TEST(Deadline, StopsExecution) {
  auto t = Template::parse("content", "{{range 100000}}{{.}}{{end}}");
  ASSERT_TRUE(t.has_value());
  auto canceled = Context::with_cancel(Context::background());
  canceled->cancel();
  auto expired =
      Context::with_deadline(Context::background(), Clock::now() - std::chrono::seconds(1));
  struct Row {
    const char* name;
    ContextPtr ctx;
    const char* want;
    ErrorKind kind;
  } rows[] = {
      {"canceled", canceled, "context canceled", ErrorKind::Canceled},
      {"expired", expired, "context deadline exceeded", ErrorKind::Timeout},
  };
  for (const Row& r : rows) {
    auto out = t->execute(Value(), Limits{.ctx = r.ctx});
    ASSERT_FALSE(out.has_value()) << r.name;
    EXPECT_EQ(out.error().what(),
              std::string("template: content:1: executing \"content\": ") + r.want)
        << r.name;
    EXPECT_EQ(out.error().kind(), r.kind) << r.name;
  }
  // Escaping, at parse time, watches it too.
  for (const Row& r : rows) {
    auto p = Template::parse("content", "<p>{{.}}</p>", Mode::HTML, r.ctx);
    ASSERT_FALSE(p.has_value()) << r.name;
    EXPECT_EQ(p.error().what(), std::string("template: content:1: ") + r.want) << r.name;
    EXPECT_EQ(p.error().kind(), r.kind) << r.name;
  }
  // A live context lets it finish.
  auto live = Context::with_timeout(Context::background(), std::chrono::hours(1));
  auto out = t->execute(Value(), Limits{.ctx = live});
  ASSERT_TRUE(out.has_value()) << out.error().what();
}

}  // namespace
}  // namespace vell::tmpl
