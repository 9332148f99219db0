/*
 * Pins down how page range text is parsed, written back for the browser and checked against a
 * number of printed pages. Each test walks a table and names the row in its failure output.
 * Accepted rows compare the normalised text, refused ones look for part of the message and for
 * BadInput, and the last table feeds the ranges' own page count into their check, so no browser is
 * needed.
 */
#include "finish/page_ranges.h"

#include <gtest/gtest.h>

namespace vell::finish {
namespace {

TEST(PageRanges, ParsesIntoTheBrowserForm) {
  struct Row {
    const char* name;
    std::string text;
    std::string browser;
  };
  // Spaces and leading zeros vanish, and a span with equal ends becomes one page, so "4 - 4" reads
  // back as "4". Overlaps stay: "5,1-6,2" is neither sorted nor merged.
  const Row rows[] = {
      {"single pages and a span", "1-3,5", "1-3,5"},
      {"spaces around numbers and commas", " 2 , 4 - 4 ,\t6-7 ", "2,4,6-7"},
      {"open end", "7-", "7-"},
      {"caller's order kept, overlaps allowed", "5,1-6,2", "5,1-6,2"},
      {"leading zeros", "007", "7"},
      {"largest page", "100000", "100000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = PageRanges::parse(row.text);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(r->browser_form(), row.browser);
  }
}

TEST(PageRanges, RefusesWhatIsNotARange) {
  struct Row {
    const char* name;
    std::string text;
    std::string message;  // a part of the error
  };
  // The 1025 digits are also a number far beyond 100000, so that row shows the length limit being
  // reported first.
  const Row rows[] = {
      {"empty", "", "page ranges are empty"},
      {"blank", "  ", "page ranges are empty"},
      {"page zero", "0", "page range \"0\" is not N, N-M or N-"},
      {"backwards", "1,5-3", "page range \"5-3\" ends before it starts"},
      {"word", "first", "page range \"first\""},
      {"negative", "-2", "page range \"-2\""},
      {"two dashes", "1-2-3", "page range \"1-2-3\""},
      {"empty item", "1,,2", "empty page range"},
      {"trailing comma", "1,", "empty page range"},
      {"beyond the largest page", "100001", "pages from 1 to 100000"},
      {"long number", "99999999999999999999", "page range \"99999999999999999999\""},
      {"control character quoted", "1\n2", "page range \"1\\n2\""},
      {"too long", std::string(1025, '1'), "longer than 1024 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = PageRanges::parse(row.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().what().find(row.message), std::string::npos) << r.error().what();
    EXPECT_EQ(r.error().kind(), ErrorKind::BadInput);
  }
  // The items 1 to 101 take only 295 bytes, so their count breaks a limit and their length does
  // not. The last comma is dropped because it would leave an empty item, which is a different
  // error.
  std::string many;
  for (int i = 1; i <= 101; ++i) many += std::to_string(i) + ",";
  many.pop_back();
  auto r = PageRanges::parse(many);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "more than 100 page ranges");
}

// The browser prints the selected pages that exist and leaves out the rest;
// the check tells from the count it printed whether a range ran past the end.
TEST(PageRanges, CheckPrintedNamesTheRangeBeyondTheEnd) {
  struct Row {
    const char* name;
    std::string ranges;
    int total;           // pages of the whole document
    std::string beyond;  // the error, empty when all is well
  };
  const Row rows[] = {
      {"all inside", "1-3,5", 5, ""},
      {"one page past", "1-3,5", 4,
       "page range \"5\" is beyond the end of the document, which "
       "has fewer than 5 pages"},
      {"span running past", "2-6", 4,
       "page range \"2-6\" is beyond the end of the document, "
       "which has fewer than 5 pages"},
      {"open end inside", "3-", 3, ""},
      {"open end past", "1,4-", 3, "page range \"4-\""},
      {"overlaps counted once", "1-4,2-3,4", 4, ""},
      {"first of two past items named", "9,1,7", 5, "page range \"9\""},
      {"nearest gap named", "1,7,9", 5,
       "page range \"7\" is beyond the end of the document, "
       "which has fewer than 7 pages"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto ranges = PageRanges::parse(row.ranges);
    ASSERT_TRUE(ranges);
    // For "1-3,5" in 4 pages the count is 3 of 4 distinct pages, so page 5 is the first one
    // missing. For "1,7,9" in 5 pages it is 1, and the next selected page, 7, gives the bound in
    // the message.
    auto r = ranges->check_printed(ranges->selected_in(row.total));
    if (row.beyond.empty()) {
      EXPECT_TRUE(r) << r.error().what();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().what().find(row.beyond), std::string::npos) << r.error().what();
      EXPECT_EQ(r.error().kind(), ErrorKind::BadInput);
    }
  }
}

}  // namespace
}  // namespace vell::finish
