// What a parse may cost: HTML that would nest too deeply or make the parser
// work too hard is refused (quickly, by the pre-scan, or by the parser's
// budget), ordinary sloppy HTML is not, a deadline ends a parse, and an
// abandoned parse leaks nothing (this binary runs with leak detection).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "html/dom.h"
#include "html/prescan.h"
#include "html/sanitize.h"

namespace vell::html {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `pattern` with "%" replaced by the index, n times.
std::string numbered(std::string_view pattern, int n) {
  std::string out;
  const std::size_t at = pattern.find('%');
  for (int i = 0; i < n; ++i) {
    out += pattern.substr(0, at);
    out += std::to_string(i);
    out += pattern.substr(at + 1);
  }
  return out;
}

// The deepest nesting of elements below the root.
std::size_t depth(const Document& doc) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Node*, std::size_t>> stack{{&doc.root(), 0}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    for (const Node* c : n->children()) {
      if (c->is_element()) stack.emplace_back(c, d + 1);
    }
  }
  return deepest;
}

struct Refused {
  const char* name;
  std::string html;
  const char* message;  // the start of the error's text
};

void PrintTo(const Refused& row, std::ostream* os) { *os << row.name; }

class RefusedInput : public testing::TestWithParam<Refused> {};

// Each of these costs the parser time that grows with the square of the
// input (seconds to minutes at these sizes); the pre-scan refuses them in
// one linear pass.
TEST_P(RefusedInput, IsTooComplex) {
  const Refused& r = GetParam();
  for (bool fragment : {true, false}) {
    auto doc = fragment ? parse_fragment(r.html, Context::background())
                        : parse_document(r.html, Context::background());
    ASSERT_FALSE(doc.has_value()) << (fragment ? "fragment" : "document");
    EXPECT_TRUE(is_too_complex(doc.error())) << doc.error().what();
    EXPECT_EQ(doc.error().kind(), ErrorKind::BadInput);
    EXPECT_TRUE(doc.error().what().starts_with(r.message)) << doc.error().what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RefusedInput,
    testing::Values(
        Refused{"NestedDivs", repeat("<div>", 100000), "html nests deeper than 512 elements"},
        Refused{"NestedSpans", repeat("<span>", 100000), "html nests deeper than 512 elements"},
        Refused{"DeepTables", repeat("<table><tr><td>", 20000),
                "html nests deeper than 512 elements"},
        Refused{"DeepSvg", "<svg>" + repeat("<g>", 50000), "html nests deeper than 512 elements"},
        // Each paragraph re-creates every earlier b: the tree nests though
        // the tags do not.
        Refused{"FormattingReopenedPerParagraph", numbered("<p><b id=%></p>", 5000),
                "html re-opens too many unclosed formatting elements"},
        // 500 open b are re-created in each later paragraph.
        Refused{"FormattingReopenedAtEachText",
                "<p>" + numbered("<b id=%>", 500) + "</p>" + repeat("<p>x</p>", 4000),
                "html re-opens too many unclosed formatting elements"},
        // The adoption agency leaves each div open below the next.
        Refused{"MisnestedBold", repeat("<b><div></b>", 20000),
                "html nests deeper than 512 elements"},
        Refused{"MisnestedLinks", repeat("<a><div>", 20000), "html nests deeper than 512 elements"},
        Refused{"MisnestedNobr", repeat("<nobr><div>", 20000),
                "html nests deeper than 512 elements"},
        // The end of a form leaves its content open.
        Refused{"FormsLeftOpen", repeat("<form><div></form>", 20000),
                "html nests deeper than 512 elements"},
        // xmp is ignored in a select, so its "raw text" is mark-up.
        Refused{"RawTextIgnoredInSelect", "<select><xmp></select>" + repeat("<div>", 20000),
                "html nests deeper than 512 elements"},
        Refused{"ManyAttributes", "<div" + numbered(" a%", 20000) + ">",
                "html element has more than 256 attributes"},
        Refused{"BodyGathersAttributes", numbered("<body a%>", 20000),
                "html element has more than 256 attributes"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Sloppy {
  const char* name;
  std::string html;
};

void PrintTo(const Sloppy& row, std::ostream* os) { *os << row.name; }

class SloppyInput : public testing::TestWithParam<Sloppy> {};

// Ordinary HTML with end tags left out or misplaced, repeated thousands of
// times, parses; the pre-scan's depth stays close to the parsed tree's.
TEST_P(SloppyInput, Parses) {
  const std::string& html = GetParam().html;
  for (bool fragment : {true, false}) {
    auto doc = fragment ? parse_fragment(html, Context::background())
                        : parse_document(html, Context::background());
    ASSERT_TRUE(doc.has_value()) << doc.error().what();
    const std::size_t parsed = depth(*doc) - (fragment ? 0 : 2);  // html and body
    const std::size_t estimated =
        prescan(html, fragment ? ParseAs::Fragment : ParseAs::Document).depth;
    EXPECT_LE(parsed, estimated + 1) << (fragment ? "fragment" : "document");
    EXPECT_LE(estimated, parsed + 3) << (fragment ? "fragment" : "document");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SloppyInput,
    testing::Values(
        Sloppy{"UnclosedParagraphs", repeat("<p>text", 5000)},
        Sloppy{"UnclosedListItems", "<ul>" + repeat("<li>item", 5000) + "</ul>"},
        Sloppy{"UnclosedDefinitions", "<dl>" + repeat("<dt>term<dd>definition", 3000) + "</dl>"},
        Sloppy{"UnclosedRowsAndCells",
               "<table>" + repeat("<tr><td>a<td>b<th>c", 3000) + "</table>"},
        Sloppy{"UnclosedOptions", "<select>" + repeat("<option>x", 5000) + "</select>"},
        Sloppy{"UnclosedTablesInCells", repeat("<table><tr><td>", 100) + "x"},
        Sloppy{"UnclosedFontInEachParagraph", repeat("<p><font face=Arial>text</p>", 5000)},
        Sloppy{"BoldLeftOpenAcrossParagraphs", "<p><b><i><u>x</p>" + repeat("<p>text</p>", 5000)},
        Sloppy{"UnclosedLinks", repeat("<a href=\"https://example.com/\">link ", 5000)},
        Sloppy{"UnclosedFontInEachListItem",
               "<ul>" + repeat("<li><font size=2>text", 5000) + "</ul>"},
        Sloppy{"MisnestedBoldAndParagraph", repeat("<b><p>x</b>y</p>", 5000)},
        Sloppy{"MisnestedInline", repeat("<b><i>x</b>y</i>", 5000)},
        Sloppy{"UnclosedButtons", repeat("<button>x", 5000)},
        Sloppy{"UnclosedHeadings", repeat("<h1>x<h2>y", 3000)},
        Sloppy{"StrayEndTags", repeat("</div></span></p></td></table>x", 5000)},
        Sloppy{"MarkupInScriptStyleTextarea",
               "<script>var s = '" + repeat("<div>", 2000) + "';</script><style>" +
                   repeat("<div>", 2000) + "</style><textarea>" + repeat("<div>", 2000) +
                   "</textarea><title>" + repeat("<p>", 2000) + "</title>"},
        Sloppy{"MarkupInCommentsAndAttributes", "<!--" + repeat("<div>", 2000) + "--><p title=\"" +
                                                    repeat("<div>", 2000) + "\">x</p>"},
        Sloppy{"SvgWithCdata", "<svg><style><![CDATA[ a > b {} ]]></style>" +
                                   repeat("<g><rect/></g>", 3000) + "</svg>"},
        Sloppy{"FormsInTableCells",
               "<table>" + repeat("<tr><td><form><input></form>", 3000) + "</table>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where gumbo's quirks take the pre-scan's estimate below the real depth, the
// tree is still held to the limit. (Below an svg that a template's end tag
// in a table leaves open, every tag nests.)
TEST(ParseDepth, TreeHeldToTheLimit) {
  const std::string html =
      repeat("<template><table></template><svg></table><frameset><ul><xmp>x", 300);
  auto doc = parse_fragment(html, Context::background());
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().what(), "html nests deeper than 512 elements");
  auto shallow =
      parse_fragment(repeat("<template><table></template><svg></table><frameset><ul><xmp>x", 100),
                     Context::background());
  ASSERT_TRUE(shallow.has_value()) << shallow.error().what();
  EXPECT_GT(depth(*shallow), 300u);
}

// The pre-scan reads tags as the tokenizer does: what hides a tag and what
// does not.
TEST(Prescan, ReadsTagsAsTheTokenizerDoes) {
  struct Row {
    const char* html;
    std::size_t depth;
  } rows[] = {
      {"<div><div>x", 2},
      {"<!-- <div><div> -->x", 0},
      {"<!--> <div>", 1},
      {"<!-- a --!> <div>", 1},
      {"<div title=\"<div><div>\">x", 1},
      {"<div title='>'><div>", 2},
      {"<div title=a>b><div>", 2},
      {"<script><div><div></script>", 1},
      {"<script><div></scriptx><div></script>", 1},
      {"<style></STYLE ><div>", 1},
      {"<textarea><div></textarea><div>", 1},
      {"<title><div></title><div><div>", 2},
      {"<xmp><div></xmp>", 1},
      {"<plaintext><div><div>", 1},
      {"<!DOCTYPE html><div>", 1},
      {"<?php <div> ?><div>", 1},
      {"</ div><div>", 1},
      {"< div><div>", 1},
      {"<div", 0},
      {"<br><img><input><hr><div>", 1},
      {"<div/><div/>", 2},
      {"<svg><g/><g/></svg>", 2},
  };
  for (const Row& r : rows) EXPECT_EQ(prescan(r.html, ParseAs::Fragment).depth, r.depth) << r.html;
}

// With the pre-scan's limits out of the way, the parser's budget stops the
// formatting case long before it would take seconds (and a minute at 5,000
// paragraphs), and frees what it had built.
TEST(ParseBudget, StopsTheParserAndFreesItsMemory) {
  const std::string html = numbered("<p><b id=%></p>", 5000);
  ParseLimits limits;
  limits.shape.max_depth = 1'000'000;
  limits.shape.reopened_per_byte = 1'000'000;
  auto doc = parse_fragment(html, Context::background(), limits);
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(is_too_complex(doc.error()));
  EXPECT_EQ(doc.error().what(), "html too complex to parse");
}

// A large attribute copied into every re-created element runs out of the
// byte budget (its count of allocations stays small).
TEST(ParseBudget, CountsBytes) {
  const std::string html =
      "<p><b title=\"" + std::string(100000, 'x') + "\">x</p>" + repeat("<p>x</p>", 3000);
  auto doc = parse_fragment(html, Context::background());
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().what(), "html too complex to parse");
}

// Debian's gumbo asserts on some input; the assertion ends the parse, not
// the process.
TEST(ParseBudget, ParserAssertionIsAnError) {
  for (bool fragment : {true, false}) {
    const std::string html = "<table><math><select><mi><select><tbody>";
    auto doc = fragment ? parse_fragment(html, Context::background())
                        : parse_document(html, Context::background());
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(is_too_complex(doc.error())) << doc.error().what();
  }
  EXPECT_TRUE(parse_fragment("<p>still parses</p>", Context::background()).has_value());
}

// A large ordinary document, the kind a report is made of.
std::string big_document() {
  return "<!DOCTYPE html><html><body>" +
         repeat(
             "<h2>Section</h2><p class=\"x\">Some <b>text</b> and <a href=\"https://e.com/\">a "
             "link</a>.</p>"
             "<table><tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>",
             8000) +
         "</body></html>";
}

// The deadline passes while the parser works (or, on a slow machine, before
// it starts): either way the parse ends with the context's error.
TEST(ParseDeadline, EndsTheParse) {
  const std::string html = big_document();
  auto ctx = Context::with_timeout(Context::background(), std::chrono::milliseconds(5));
  auto doc = parse_document(html, ctx);
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(is_deadline_exceeded(doc.error())) << doc.error().what();
  EXPECT_EQ(doc.error().what(), "html parse: context deadline exceeded");
  EXPECT_EQ(doc.error().kind(), ErrorKind::Timeout);
}

TEST(ParseDeadline, CancellationEndsTheParse) {
  const std::string html = big_document();
  auto ctx = Context::with_cancel(Context::background());
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ctx->cancel();
  });
  auto doc = parse_document(html, ctx);
  canceller.join();
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(is_canceled(doc.error())) << doc.error().what();
}

TEST(ParseDeadline, EndsTheSanitiser) {
  const std::string html = big_document();
  auto doc = parse_document(html, Context::background());
  ASSERT_TRUE(doc.has_value());
  auto ctx = Context::with_cancel(Context::background());
  ctx->cancel();
  const Sanitizer sanitizer;
  auto cleaned = sanitizer.sanitize_tree(*doc, ctx);
  ASSERT_FALSE(cleaned.has_value());
  EXPECT_EQ(cleaned.error().what(), "html sanitise: context canceled");
  auto text = sanitizer.sanitize(html, ctx);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(is_canceled(text.error()));
}

TEST(ParseDeadline, RefusalComesBeforeTheSanitiser) {
  const Sanitizer sanitizer;
  auto text = sanitizer.sanitize(repeat("<div>", 100000), Context::background());
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(is_too_complex(text.error()));
}

}  // namespace
}  // namespace vell::html
