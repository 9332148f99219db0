/*
 * Checks the text that serialize() writes for trees built by the parser. Each table row is parsed,
 * written out at once and compared byte for byte, so it pins down parser and serializer together;
 * fragment() and document() choose the parsing mode. The Dom tests look at a parsed tree, change
 * it before writing it out, and write one with very deep nesting.
 */
#include "html/serialize.h"

#include <gtest/gtest.h>

#include <string>

#include "html/dom.h"

namespace vell::html {
namespace {

struct RoundTrip {
  const char* name;
  const char* input;
  const char* want;
};

// Without this GoogleTest would print the struct's bytes, which are pointer values and tell
// nothing about the case.
void PrintTo(const RoundTrip& row, std::ostream* os) { *os << row.name; }

// The div at the root of a fragment gets no tags in the output, so plain hello comes back as
// hello.
std::string fragment(std::string_view in) {
  auto doc = parse_fragment(in, Context::background());
  EXPECT_TRUE(doc.has_value());
  return serialize(*doc);
}

// Here the parser supplies missing html, head and body elements, and the doctype is written back
// with its public and system identifiers.
std::string document(std::string_view in) {
  auto doc = parse_document(in, Context::background());
  EXPECT_TRUE(doc.has_value());
  return serialize(*doc);
}

// Separate from DocumentSerialize although both take RoundTrip values: in one shared suite, both
// test bodies would run on all rows.
class FragmentSerialize : public testing::TestWithParam<RoundTrip> {};

TEST_P(FragmentSerialize, Output) { EXPECT_EQ(fragment(GetParam().input), GetParam().want); }

// Text has its ampersands, angle brackets and no-break spaces escaped; attribute values have
// double quotes escaped but keep angle brackets; script and style content is written raw. The
// parser drops one newline right after a pre start tag, so PreLeadingNewlineKept has a tree with
// one newline left, and the serializer must write an extra one to get back to two.
INSTANTIATE_TEST_SUITE_P(
    Rows, FragmentSerialize,
    testing::Values(
        RoundTrip{"PlainText", "hello", "hello"},
        RoundTrip{"Empty", "", ""},
        RoundTrip{"TextEscapes", "a &amp; b &lt; c &gt; d", "a &amp; b &lt; c &gt; d"},
        RoundTrip{"BareSpecialsEscaped", "1 < 2 > 0 & x", "1 &lt; 2 &gt; 0 &amp; x"},
        RoundTrip{"QuotesInTextKept", "say \"hi\" it's", "say \"hi\" it's"},
        RoundTrip{"NoBreakSpace", "a&nbsp;b\xC2\xA0" "c", "a&nbsp;b&nbsp;c"},
        RoundTrip{"EntitiesDecodedAndReescaped", "&eacute;&#65;&copy;", "\xC3\xA9" "A\xC2\xA9"},
        RoundTrip{"AttributeEscapes", "<p title='a\"b&amp;c<d>\xC2\xA0'>x</p>",
                  "<p title=\"a&quot;b&amp;c<d>&nbsp;\">x</p>"},
        RoundTrip{"AttributeOrderAndCase", "<P ID=a Class=b>x</P>", "<p id=\"a\" class=\"b\">x</p>"},
        RoundTrip{"DuplicateAttributeFirstWins", "<p id=a id=b>x</p>", "<p id=\"a\">x</p>"},
        RoundTrip{"EmptyAttribute", "<input disabled>", "<input disabled=\"\"/>"},
        RoundTrip{"VoidElements", "<br><hr><img src=x.png><wbr>", "<br/><hr/><img src=\"x.png\"/><wbr/>"},
        RoundTrip{"UnclosedElementsClosed", "<p>one<p>two", "<p>one</p><p>two</p>"},
        RoundTrip{"ScriptRaw", "<script>if (a < b && c > d) {}</script>",
                  "<script>if (a < b && c > d) {}</script>"},
        RoundTrip{"StyleRaw", "<style>p > a { content: \"&\" }</style>",
                  "<style>p > a { content: \"&\" }</style>"},
        RoundTrip{"TextareaEscaped", "<textarea>a<b>&amp;</textarea>", "<textarea>a&lt;b&gt;&amp;</textarea>"},
        RoundTrip{"PreLeadingNewlineKept", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
        RoundTrip{"PreSingleNewlineDropped", "<pre>\nx</pre>", "<pre>x</pre>"},
        RoundTrip{"Comment", "a<!-- note -->b", "a<!-- note -->b"},
        RoundTrip{"CustomElement", "<QR-Code Width=3cm>data</QR-Code>", "<qr-code width=\"3cm\">data</qr-code>"},
        RoundTrip{"TableCellsOutsideTableDropped", "<tr><td>a</td></tr>", "a"},
        RoundTrip{"Table", "<table><tr><td>a</td></tr></table>",
                  "<table><tbody><tr><td>a</td></tr></tbody></table>"},
        RoundTrip{"Svg", "<svg viewbox='0 0 1 1'><path d='M0 0'/><linearGradient/></svg>",
                  "<svg viewBox=\"0 0 1 1\"><path d=\"M0 0\"/><linearGradient/></svg>"},
        RoundTrip{"XlinkAttribute", "<svg><a xlink:href='#x'>t</a></svg>",
                  "<svg><a xlink:href=\"#x\">t</a></svg>"},
        RoundTrip{"NoscriptParsedAsMarkup", "<noscript>&lt;/noscript&gt;<b>x</b></noscript>",
                  "<noscript>&lt;/noscript&gt;<b>x</b></noscript>"},
        RoundTrip{"DoctypeDroppedInFragment", "<!DOCTYPE html><p>x</p>", "<p>x</p>"}),
    [](const auto& info) { return std::string(info.param.name); });

class DocumentSerialize : public testing::TestWithParam<RoundTrip> {};

TEST_P(DocumentSerialize, Output) { EXPECT_EQ(document(GetParam().input), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Rows, DocumentSerialize,
    testing::Values(
        RoundTrip{"Html5Doctype", "<!DOCTYPE html><html><head><title>T</title></head><body><p>x</p></body></html>",
                  "<!DOCTYPE html><html><head><title>T</title></head><body><p>x</p></body></html>"},
        RoundTrip{"MissingElementsSupplied", "<html>x", "<html><head></head><body>x</body></html>"},
        RoundTrip{"PublicAndSystemIds",
                  "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\"><html></html>",
                  "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">"
                  "<html><head></head><body></body></html>"},
        RoundTrip{"SystemIdOnly", "<!DOCTYPE html SYSTEM \"about:legacy-compat\"><html></html>",
                  "<!DOCTYPE html SYSTEM \"about:legacy-compat\"><html><head></head><body></body></html>"},
        RoundTrip{"CommentBeforeHtml", "<!--c--><html><body>x</body></html>",
                  "<!--c--><html><head></head><body>x</body></html>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dom, FragmentRootIsDetachedContainer) {
  auto doc = parse_fragment("a<b>c</b>", Context::background());
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->is_fragment());
  EXPECT_TRUE(doc->root().is_element("div"));
  EXPECT_EQ(doc->root().parent(), nullptr);
  // ASSERT, because the lines below index both children.
  ASSERT_EQ(doc->root().children().size(), 2u);
  EXPECT_EQ(doc->root().children()[0]->data(), "a");
  EXPECT_TRUE(doc->root().children()[1]->is_element("b"));
}

TEST(Dom, MutationsSerialize) {
  auto doc = parse_fragment("<qr-code id=x>data<i>y</i></qr-code>", Context::background());
  ASSERT_TRUE(doc.has_value());
  Node* el = doc->root().children().front();
  // attr() gives a pointer that is null for a missing attribute, as the next line checks, so it
  // may be followed only where the attribute exists.
  EXPECT_EQ(*el->attr("id"), "x");
  EXPECT_EQ(el->attr("class"), nullptr);
  el->set_name("img");
  // Replaces the whole list, so the id is gone from the output.
  el->attrs() = {{"src", "a\"b"}};
  el->remove_children();
  // Appended to the element's parent, so the text follows the img. It is stored as given and
  // escaped only when written.
  el->parent()->append_child(doc->create_text("<t>"));
  EXPECT_EQ(serialize(*doc), "<img src=\"a&quot;b\"/>&lt;t&gt;");
}

// Deeper than requests may nest (the depth limit is raised for the test).
TEST(Dom, DeepNestingDoesNotExhaustTheStack) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<span>";
  deep += "x";
  // The spans nest 100000 deep, half the raised limit. The document is destroyed at the end of the
  // test, so freeing the tree is exercised at this depth as well.
  auto doc = parse_fragment(deep, Context::background(), {.shape = {.max_depth = 200000}});
  ASSERT_TRUE(doc.has_value());
  std::string out = serialize(*doc);
  // Start tag 6, end tag 7 and the single x: 100000 * 13 + 1 = 1300001. Comparing lengths keeps a
  // failure from printing over a megabyte of text.
  EXPECT_EQ(out.size(), 100000 * (6 + 7) + 1);
}

}  // namespace
}  // namespace vell::html
