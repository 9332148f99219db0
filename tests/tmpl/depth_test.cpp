// One recursion budget for nesting and template calls together: the deepest
// text the parser accepts, and the deepest walk the escaper and the executor
// make over it, fit a thread with a 1 MiB stack (a worker has eight), under
// the sanitizers too. A text that needs more ends with an error.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "tmpl/limits.h"
#include "tmpl/template.h"

namespace vell::tmpl {
namespace {

constexpr std::size_t kStack = std::size_t{1} << 20;

// Runs `fn` on a thread of its own with a `kStack` stack.
void on_small_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStack), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `n` templates, each calling the next inside `open`...{{end}}.
std::string call_chain(int n, std::string_view open) {
  std::string t;
  for (int i = 0; i < n; ++i) {
    t += "{{define \"t" + std::to_string(i) + "\"}}<b title=\"{{.}}\">" + std::string(open) +
         "{{template \"t" + std::to_string(i + 1) + "\" .}}{{end}}</b>{{end}}";
  }
  return t + "{{define \"t" + std::to_string(n) + "\"}}x{{end}}{{template \"t0\" .}}";
}

struct Case {
  const char* name;
  std::string text;
  Mode mode;
  std::string want;  // the output, or "error: " and the message
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int kD = kMaxDepth;
const std::string kDepth = std::to_string(kD);
const std::string kNesting =
    "error: template: content:1: nesting exceeds maximum template depth (" + kDepth + ")";

const Case kCases[] = {
    // The report: calls inside nested conditions, the call depth and the
    // nesting depth each within their old limits.
    {"reported",
     "<p>x{{define `a`}}" + repeat("{{if 1}}", 300) + "{{template `a` .}}" +
         repeat("{{end}}", 300) + "{{end}}{{template `a` .}}</p>",
     Mode::HTML, kNesting},
    {"calls_and_nesting_share_the_budget",
     "<p>x{{define `a`}}" + repeat("{{if 1}}", 150) + "{{template `a` .}}" +
         repeat("{{end}}", 150) + "{{end}}{{template `a` .}}</p>",
     Mode::HTML,
     "error: template: a:1: executing \"a\": exceeded maximum template depth (" + kDepth + ")"},
    {"nested_ifs_at_limit", repeat("{{if 1}}", kD - 1) + "{{.}}" + repeat("{{end}}", kD - 1),
     Mode::HTML, "1"},
    {"nested_ifs_over", repeat("{{if 1}}", kD + 1) + "x" + repeat("{{end}}", kD + 1), Mode::HTML,
     kNesting},
    {"nested_ranges_at_limit", repeat("{{range 1}}", kD - 1) + "{{.}}" + repeat("{{end}}", kD - 1),
     Mode::Text, "0"},
    {"else_if_chain_at_limit",
     "{{if 0}}" + repeat("{{else if 0}}", kD - 2) + "{{else}}{{.}}{{end}}", Mode::HTML, "1"},
    {"else_if_chain_over", "{{if 0}}" + repeat("{{else if 0}}", 10000) + "{{end}}", Mode::HTML,
     kNesting},
    {"parentheses_at_limit",
     "{{print " + repeat("(print ", kD - 2) + "1" + repeat(")", kD - 2) + "}}", Mode::HTML, "1"},
    {"parentheses_over", "{{print " + repeat("(print ", kD + 1) + "1" + repeat(")", kD + 1) + "}}",
     Mode::HTML, kNesting},
    {"escaper_follows_a_call_chain", call_chain(kD, "{{range .}}"), Mode::HTML,
     "error: template: t99:1: escaping exceeds maximum template depth (" + kDepth + ")"},
    {"executor_follows_a_call_chain", call_chain(kD, "{{if .}}"), Mode::Text,
     "error: template: t99:1: executing \"t99\": exceeded maximum template depth (" + kDepth + ")"},
    {"recursion_through_range",
     "{{define \"r\"}}{{range 1}}{{template \"r\" 1}}{{end}}{{end}}{{template \"r\" 1}}",
     Mode::Text,
     "error: template: r:1: executing \"r\": exceeded maximum template depth (" + kDepth + ")"},
    {"recursion_through_parentheses",
     "{{define \"r\"}}{{with (print (print .))}}{{template \"r\" (print .)}}{{end}}{{end}}"
     "{{template \"r\" 1}}",
     Mode::HTML,
     "error: template: r:1: executing \"r\": exceeded maximum template depth (" + kDepth + ")"},
};

class Depth : public ::testing::TestWithParam<Case> {};

TEST_P(Depth, FitsASmallStack) {
  const Case& c = GetParam();
  std::string got;
  std::optional<Error> err;
  // Parsing, escaping, executing and freeing the trees all happen there.
  on_small_stack([&] {
    auto t = Template::parse("content", c.text, c.mode);
    if (!t) {
      got = "error: " + t.error().what();
      err = t.error();
      return;
    }
    auto out = t->execute(Value(1));
    got = out ? *out : "error: " + out.error().what();
    if (!out) err = out.error();
  });
  EXPECT_EQ(got, c.want);
  if (c.want.starts_with("error: ")) {
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->has_code(kLimitCode));
    // A template too deep is the template's mistake: answered 400, not 413.
    EXPECT_EQ(err->kind(), ErrorKind::BadInput);
  }
}

INSTANTIATE_TEST_SUITE_P(Tmpl, Depth, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vell::tmpl
