/*
 * Checks that has_http_equiv finds the attribute in meta start tags and that disarm_http_equiv
 * renames it in place. The first letter becomes "x", so the length and the case of the rest stay:
 * "HTTP-EQUIV" turns into "xTTP-EQUIV". Tags cut off by the end of the text are covered as well.
 */
#include "engine/http_equiv.h"

#include <gtest/gtest.h>

namespace vell::engine {
namespace {

TEST(HttpEquiv, OnlyMetaPragmasAreSwitchedOff) {
  struct Row {
    const char* html;
    // Also gives the expected answer of both functions: true exactly when a text is set.
    const char* want;  // nullptr: unchanged
  } rows[] = {
      {R"(<meta http-equiv="refresh" content="0;url=about:blank"><p>x</p>)",
       R"(<meta xttp-equiv="refresh" content="0;url=about:blank"><p>x</p>)"},
      {"<META HTTP-EQUIV=Refresh CONTENT=0>", "<META xTTP-EQUIV=Refresh CONTENT=0>"},
      {"<meta/http-equiv=refresh/content=0>", "<meta/xttp-equiv=refresh/content=0>"},
      {"<meta\ncontent='0' \thttp-equiv = 'refresh'>", "<meta\ncontent='0' \txttp-equiv = 'refresh'>"},
      // A quoted value may hold '>' and the attribute's name.
      {R"(<meta content="a>http-equiv" http-equiv=refresh>)",
       R"(<meta content="a>http-equiv" xttp-equiv=refresh>)"},
      {"<meta name=x><meta http-equiv=refresh>", "<meta name=x><meta xttp-equiv=refresh>"},
      // Not a meta start tag, or not the attribute.
      {"<p>http-equiv</p><metadata http-equiv=refresh>", nullptr},
      {"<meta name=http-equiv content=http-equiv>", nullptr},
      {"<meta data-http-equiv=refresh>", nullptr},
      {"</meta http-equiv=refresh>", nullptr},
      {"<meta", nullptr},
      {"<meta http-equiv", "<meta xttp-equiv"},
      {"<meta content=\"unclosed http-equiv=refresh>", nullptr},
  };
  for (const auto& row : rows) {
    // A copy, because disarming changes the string, while row.html is still needed for comparison.
    std::string html = row.html;
    EXPECT_EQ(has_http_equiv(html), row.want != nullptr) << row.html;
    EXPECT_EQ(disarm_http_equiv(html), row.want != nullptr) << row.html;
    EXPECT_EQ(html, row.want ? row.want : row.html);
    // Nothing may be left to find after disarming.
    EXPECT_FALSE(has_http_equiv(html)) << html;
  }
}

}  // namespace
}  // namespace vell::engine
