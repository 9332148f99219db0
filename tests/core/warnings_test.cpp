/*
 * Covers how render warnings are collected, counted and kept short, and how the JSON reader
 * reports keys that no field takes. The total count and the kept items are separate, so dropping
 * details never lowers the count.
 */
#include "core/warnings.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace vell {
namespace {

TEST(RenderWarnings, SummaryCountsAllAndNamesEachCodeOnce) {
  RenderWarnings w;
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(w.summary(), "0");
  w.add(warning::kUnknownKey, "optons");
  w.add_counted(warning::kBlockedURL, 5, {"https://a.example/1", "https://a.example/2"});
  w.add(warning::kUnknownKey, "header.titel");
  w.add_counted(warning::kCodeNotDrawn, 0, {});
  // 1 + 5 + 1 + 0 = 7; an entry counted zero times adds nothing and its code stays out of the
  // summary.
  EXPECT_EQ(w.count(), 7u);
  EXPECT_EQ(w.summary(), "7; unknown-key, blocked-url");
  EXPECT_EQ(w.details(),
            "unknown-key: optons; blocked-url: https://a.example/1; "
            "blocked-url: https://a.example/2; unknown-key: header.titel");
}

// However much a request leaves out, what the reply carries stays small.
TEST(RenderWarnings, Bounded) {
  RenderWarnings w;
  const std::string long_url = "https://example.com/" + std::string(1000, 'x');
  for (int i = 0; i < 1000; ++i) w.add(warning::kBlockedURL, long_url);
  w.add_counted(warning::kCodeNotDrawn, 1'000'000, {});
  EXPECT_EQ(w.count(), 1'001'000u);
  EXPECT_EQ(w.items().size(), RenderWarnings::kMaxKept);
  EXPECT_LE(w.items()[0].detail.size(), RenderWarnings::kDetailBytes + 3);
  // The last code arrived when the item list was already full, yet the summary still names it.
  EXPECT_EQ(w.summary(), "1001000; blocked-url, code-not-drawn");
}

struct Inner {
  bool landscape = false;
};
// Lists the members the JSON reader may fill, each under its key.
template <class F>
void json_fields(Inner& r, F&& field) {
  field("landscape", r.landscape);
}
struct Outer {
  std::string html;
  Inner options;
  std::vector<Inner> pages;
  json::Value any;
};
template <class F>
void json_fields(Outer& r, F&& field) {
  field("html", r.html);
  field("options", r.options);
  field("pages", r.pages);
  field("any", r.any);
}

// Keys no field has are noted by path; keys inside generic values are data.
TEST(JsonRead, UnknownKeysByPath) {
  Outer out;
  json::UnknownKeys unknown;
  ASSERT_TRUE(json::decode_first(
      R"({"HTML": "x", "optons": 1, "options": {"landscap": true},
          "pages": [{}, {"size": 1}], "any": {"free": 1}})",
      out, &unknown));
  // HTML matches the html field despite its case, and free lies inside a generic value, so three
  // keys remain.
  EXPECT_EQ(unknown.count, 3u);
  EXPECT_EQ(unknown.paths, (std::vector<std::string>{"optons", "options.landscap", "pages[1].size"}));
}

}  // namespace
}  // namespace vell
