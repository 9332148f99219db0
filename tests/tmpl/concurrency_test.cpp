// One parsed template executed from many threads at once gives every thread
// the same output (run under the sanitizer build to catch data races).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tmpl/template.h"

namespace vell::tmpl {
namespace {

// The template puts values into attributes, text, CSS and script and calls a named template in a
// loop, so the threads share all those paths.
TEST(Concurrency, OneTemplateEightThreads) {
  auto t = Template::parse(
      "page",
      "{{define \"row\"}}<td title=\"{{.}}\">{{.}}</td>{{end}}"
      "<html lang=\"{{.Locale}}\"><style>{{.CSS}}</style><body>{{.Content}}<table>"
      "{{range $k, $v := .Rows}}<tr>{{template \"row\" $k}}{{template \"row\" $v}}</tr>{{end}}"
      "</table><script>var n = {{len .Rows}};</script></body></html>");
  ASSERT_TRUE(t.has_value()) << t.error().what();
  Value::Map rows;
  for (int i = 0; i < 200; ++i) rows["k" + std::to_string(i)] = "<v" + std::to_string(i) + ">";
  Value data = Value::Map{{"Locale", "en-US"},
                          {"CSS", Value::css("body { margin: 0 }")},
                          {"Content", Value::html(std::string(100000, 'x'))},
                          {"Rows", std::move(rows)}};
  // Rendered before any thread starts, as the reference for all of them.
  auto want = t->execute(data);
  ASSERT_TRUE(want.has_value()) << want.error().what();

  constexpr int kThreads = 8;
  // Sized in advance: each thread writes only its own element, so no lock is needed.
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is copied because the loop goes on changing it.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        auto out = t->execute(data);
        got[i] = out ? *out : "error: " + out.error().what();
        // Returning keeps the first differing output, which a later round would overwrite.
        if (got[i] != *want) return;
      }
    });
  }
  // All writes to `got` must be finished before it is read.
  for (auto& th : threads) th.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], *want) << "thread " << i;
}

}  // namespace
}  // namespace vell::tmpl
