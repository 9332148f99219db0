/*
 * Pins down three independent text functions: a check that accepts or refuses table HTML, one that
 * inserts CSS classes into it, and one that words a page size for CSS. Each test walks a list of
 * cases and prints the failing case, and nothing is shared between them.
 */
#include "pdf/tables/table_html.h"

#include <gtest/gtest.h>

namespace vell::tables {
namespace {

// The table search is case-sensitive and runs first, so a text with neither passes for "no table"
// even when it holds a script tag. The script search ignores case, counts U+0130 as an "i", and
// needs a tag: the bare word in a cell is accepted.
TEST(ValidateTableHTML, Checks) {
  struct Case {
    const char* name;
    const char* html;
    const char* want;  // empty: accepted
  } cases[] = {
      {"plain table", "<table><tr><td>1</td></tr></table>", ""},
      {"no table", "<div>x</div>", "no table element found"},
      {"table in capitals", "<TABLE><tr><td>1</td></tr></TABLE>", "no table element found"},
      {"table tag checked first", "<script></script>", "no table element found"},
      {"script", "<table></table><script>x()</script>", "script tags are not allowed"},
      {"script in capitals", "<table></table><SCRIPT>x()</SCRIPT>", "script tags are not allowed"},
      {"script with dotted capital I", "<table></table><scr\xC4\xB0pt>", "script tags are not allowed"},
      {"script word as text", "<table><td>script</td></table>", ""},
  };
  for (const auto& c : cases) {
    auto got = validate_table_html(c.html);
    if (*c.want == 0) {
      EXPECT_TRUE(got) << c.name;
    } else {
      // Stops here if the text was accepted, since there would be no error to read below.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().what(), c.want) << c.name;
    }
  }
}

// The classes go in front of the first double-quoted class value in the text, whichever element
// owns it. Without any class attribute, the first table tag gets a new one. Single-quoted classes
// leave the text unchanged.
TEST(ApplyTableStyles, Classes) {
  records::TableStyleOptions none, striped, all;
  striped.striped = true;
  all.striped = all.bordered = all.hover = true;
  // These two flags add no class, so the expected output does not mention them.
  all.repeat_header = all.repeat_footer = true;
  struct Case {
    const char* name;
    const char* html;
    records::TableStyleOptions options;
    const char* want;
  } cases[] = {
      {"no class anywhere", "<table border=\"1\"><tr><td>1</td></tr></table>", striped,
       "<table class=\"table table-striped\" border=\"1\"><tr><td>1</td></tr></table>"},
      {"no options", "<table><tr></tr></table>", none, "<table class=\"table\"><tr></tr></table>"},
      {"all options, repeat flags ignored", "<table>", all,
       "<table class=\"table table-striped table-bordered table-hover\">"},
      {"existing table class", "<table class=\"data\"></table>", none,
       "<table class=\"table data\"></table>"},
      {"class on a wrapper first", "<div class=\"wrap\"><table class=\"t\"></table></div>", striped,
       "<div class=\"table table-striped wrap\"><table class=\"t\"></table></div>"},
      {"class on a cell only", "<table><tr><td class=\"x\">1</td></tr></table>", none,
       "<table><tr><td class=\"table x\">1</td></tr></table>"},
      {"single quotes", "<table class='data'><td class='x'></td></table>", all,
       "<table class='data'><td class='x'></td></table>"},
      {"only the first table tag", "<table></table><table></table>", none,
       "<table class=\"table\"></table><table></table>"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_table_styles(c.html, c.options), c.want) << c.name;
}

// Landscape appends its word even to "A4-landscape". Otherwise "portrait" is appended, except to a
// name that already says landscape.
TEST(PageCSSWords, Orientation) {
  struct Case {
    const char* format;
    bool landscape;
    const char* want;
  } cases[] = {
      {"A4", false, "A4 portrait"},
      {"A4", true, "A4 landscape"},
      {"Letter", false, "Letter portrait"},
      {"Letter", true, "Letter landscape"},
      {"A4-Landscape", false, "A4-Landscape"},
      {"A4-landscape", true, "A4-landscape landscape"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_css_words(c.format, c.landscape), c.want) << c.format << ' ' << c.landscape;
  }
}

}  // namespace
}  // namespace vell::tables
