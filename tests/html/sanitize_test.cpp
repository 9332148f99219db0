/*
 * Checks that HTML run through the Sanitizer comes out as an exact text, and that this text,
 * parsed again, holds nothing a second pass would remove. Rows go through clean(), which uses the
 * single instance held by policy(): Sanitize compares one pass with the wanted text, and ReadBack
 * adds a second pass over the first one's result. The tests after the tables work on parsed trees
 * with sanitize_tree(), using random token sequences and very deep nesting, and the last one runs
 * clean() from four threads at once.
 */
#include "html/sanitize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "html/serialize.h"

namespace vell::html {
namespace {

// The strings are std::string because link(), kept() and img() put some of them together at run
// time. The name becomes the last part of the test's name, so it may hold only letters, digits and
// underscores and must be unique within its table.
struct Row {
  const char* name;
  std::string input;
  // Compared byte for byte, so a row also fixes the serializer's form: double quotes round
  // attribute values, a slash in void tags, and nowrap written with an empty value.
  std::string want;
};

// GoogleTest finds this overload through the namespace of Row. Without it a failure would show the
// parameter as a dump of the struct's bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Built on the first call and kept until the program ends. C++ makes the initialisation of a
// function-local static thread-safe, so the threads of SharedAcrossThreads may race to the first
// call when that test runs alone.
const Sanitizer& policy() {
  static const Sanitizer kS;
  return kS;
}

// GoogleTest runs each TEST_P of a suite for every row instantiated on that suite, so a different
// check with its own rows needs its own class, as ReadBack does.
class Sanitize : public testing::TestWithParam<Row> {};

// The sanitised text; "<error>" when sanitising fails.
std::string clean(std::string_view html) {
  auto out = policy().sanitize(html, Context::background());
  // A failure turns into a text that no row wants, so it shows up as a readable mismatch instead
  // of a read from an empty result.
  return out ? *out : "<error>";
}

// In UnwrappedInsideKept a p holds a, then a font with b, a script and an i, then d. The font
// loses its tags and its children take its place, the script goes together with its text, and the
// order stays, so the p ends up with ab, the i and d. The children of object and noscript, by
// contrast, go with their parent.
TEST_P(Sanitize, Output) { EXPECT_EQ(clean(GetParam().input), GetParam().want); }

// Lets a row be picked by name, for example Elements/Sanitize.Output/Lists. Without a name
// function GoogleTest numbers the rows, and inserting one would rename those after it.
std::string row_name(const testing::TestParamInfo<Row>& info) { return info.param.name; }

// Elements kept, unwrapped (tags gone, text kept) and removed with content.
INSTANTIATE_TEST_SUITE_P(
    Elements, Sanitize,
    testing::Values(
        Row{"PlainParagraph", "<p>Hello <b>world</b></p>", "<p>Hello <b>world</b></p>"},
        Row{"SectionsAndPhrases",
            "<article><h2>T</h2><figure><figcaption>c</figcaption></figure><p><abbr>a</abbr><code>c</code>"
            "<mark>m</mark><sub>1</sub><sup>2</sup><tt>t</tt><var>v</var><wbr></p></article>",
            "<article><h2>T</h2><figure><figcaption>c</figcaption></figure><p><abbr>a</abbr><code>c</code>"
            "<mark>m</mark><sub>1</sub><sup>2</sup><tt>t</tt><var>v</var><wbr/></p></article>"},
        Row{"Lists", "<dl><dt>a</dt><dd>b</dd></dl><ul><li>x</li></ul>", "<dl><dt>a</dt><dd>b</dd></dl><ul><li>x</li></ul>"},
        Row{"ScriptRemovedWithText", "<p>a</p><script>alert(1)</script>b", "<p>a</p>b"},
        Row{"TitleRemovedWithText", "<title>Secret</title>x", "x"},
        Row{"IframeRemoved", "<iframe src=\"https://e.com\">fallback</iframe>x", "x"},
        Row{"ObjectRemovedWithContent", "<object data=\"x\"><p>fallback</p></object>y", "y"},
        Row{"NoscriptRemovedWithContent", "<noscript><p>enable js</p></noscript>y", "y"},
        Row{"NoembedNoframesRemoved", "<noembed>a</noembed><noframes>b</noframes>c", "c"},
        Row{"NostyleRemoved", "<nostyle><p>a</p></nostyle>c", "c"},
        Row{"UnknownUnwrapped", "<font color=\"red\">x</font>", "x"},
        Row{"FormUnwrapped", "<form action=\"/x\"><label>L</label><input name=\"a\"><button>B</button></form>",
            "LB"},
        Row{"NestedUnwrapKeepsOrder", "<font><font>a</font>b</font><p>c</p>", "ab<p>c</p>"},
        Row{"UnwrappedInsideKept", "<p>a<font>b<script>x</script><i>c</i></font>d</p>", "<p>ab<i>c</i>d</p>"},
        Row{"CommentsRemoved", "a<!-- secret -->b<p><!--x-->c</p>", "ab<p>c</p>"},
        Row{"TextareaTextEscaped", "<textarea><b>x</b></textarea>", "&lt;b&gt;x&lt;/b&gt;"},
        Row{"XmpTextEscaped", "<xmp><img src=x onerror=alert(1)></xmp>", "&lt;img src=x onerror=alert(1)&gt;"},
        Row{"SvgUnwrappedKeepsText", "<svg><circle r=\"1\"/><text>hi</text></svg>", "hi"},
        Row{"SvgScriptRemoved", "<svg><script>alert(1)</script></svg>x", "x"},
        Row{"NoscriptAttributeBreakout",
            "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>", ""},
        Row{"TemplateUnwrapped", "<template><p>t</p></template>", "<p>t</p>"},
        Row{"EventHandlersRemoved", "<div onclick=\"x()\" onmouseover=\"y()\">d</div>", "<div>d</div>"}),
    row_name);

// The two decisions: style elements keep their CSS; qr-code and bar-code keep
// the attributes their replacement reads.
INSTANTIATE_TEST_SUITE_P(
    Decisions, Sanitize,
    testing::Values(
        Row{"StyleElementKeepsCss", "<style>p > a { color: red; }</style><p>x</p>",
            "<style>p > a { color: red; }</style><p>x</p>"},
        Row{"StyleElementAttributes", "<style media=\"print\" id=\"s\">p{}</style>", "<style id=\"s\">p{}</style>"},
        Row{"StyleInsideSvgRemoved", "<svg><style>p{}</style></svg>x", "x"},
        Row{"WholeDocument",
            "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>T</title>"
            "<style>body{margin:0}</style><link rel=\"stylesheet\" href=\"https://e.com/a.css\"></head>"
            "<body class=\"b\"><p>x</p></body></html>",
            "<style>body{margin:0}</style><p>x</p>"},
        Row{"QrCodeKeepsItsAttributes",
            "<qr-code width=\"3cm\" height=\"2cm\" foreground=\"red\" background=\"#eee\" show-text=\"true\" "
            "class=\"c\" style=\"margin:1px\" onclick=\"x()\" data-x=\"y\">data</qr-code>",
            "<qr-code width=\"3cm\" height=\"2cm\" foreground=\"red\" background=\"#eee\" show-text=\"true\" "
            "class=\"c\" style=\"margin:1px\">data</qr-code>"},
        Row{"BarCodeKeepsItsAttributes",
            "<BAR-CODE TYPE=\"EAN13\" width=\"6cm\" show-text=\"false\" src=\"https://x\">4006381333931</BAR-CODE>",
            "<bar-code type=\"EAN13\" width=\"6cm\" show-text=\"false\">4006381333931</bar-code>"},
        Row{"BarCodeInTableCell", "<table><tr><td><bar-code>A1</bar-code></td></tr></table>",
            "<table><tbody><tr><td><bar-code>A1</bar-code></td></tr></tbody></table>"},
        Row{"QrCodeWithoutAttributesKept", "<qr-code>x</qr-code>", "<qr-code>x</qr-code>"}),
    row_name);

// Attributes: allowed lists, global attributes, class and style, patterns.
INSTANTIATE_TEST_SUITE_P(
    Attributes, Sanitize,
    testing::Values(
        Row{"ClassAndStyleOnParagraph", "<p class=\"lead\" style=\"color:red\" onclick=\"x()\">t</p>",
            "<p class=\"lead\" style=\"color:red\">t</p>"},
        Row{"StyleValueUnfiltered", "<span style=\"background:url(https://e.com/x.png)\">t</span>",
            "<span style=\"background:url(https://e.com/x.png)\">t</span>"},
        Row{"ClassOnSectionRemoved", "<section class=\"c\" style=\"s\">t</section>", "<section>t</section>"},
        Row{"ClassOnCodeRemoved", "<code class=\"lang-go\">x</code>", "<code>x</code>"},
        Row{"ClassOnTableParts",
            "<table class=\"t\"><thead class=\"h\"><tr class=\"r\"><th class=\"c\">a</th></tr></thead>"
            "<tfoot class=\"f\"><tr><td class=\"d\">b</td></tr></tfoot></table>",
            "<table class=\"t\"><thead class=\"h\"><tr class=\"r\"><th class=\"c\">a</th></tr></thead>"
            "<tfoot><tr><td class=\"d\">b</td></tr></tfoot></table>"},
        Row{"GlobalAttributes", "<section id=\"a-1:b.c_d\" dir=\"RTL\" lang=\"de-CH\" title=\"Any <text>\">t</section>",
            "<section id=\"a-1:b.c_d\" dir=\"RTL\" lang=\"de-CH\" title=\"Any <text>\">t</section>"},
        Row{"BadGlobalValues", "<p id=\"a b\" dir=\"auto\" lang=\"en_US\">t</p>", "<p>t</p>"},
        Row{"DetailsOpen", "<details open><summary>s</summary>d</details><details open=\"no\">e</details>",
            "<details open=\"\"><summary>s</summary>d</details><details>e</details>"},
        Row{"BlockquoteAndQCite", "<blockquote cite=\"https://e.com\">a</blockquote><q cite=\"/rel\">b</q>",
            "<blockquote cite=\"https://e.com\">a</blockquote><q>b</q>"},
        Row{"DelInsTime",
            "<del cite=\"https://e.com\" datetime=\"2024-05-01T10:00:00Z\">a</del>"
            "<ins datetime=\"2024-05-01 10:00+02:00\">b</ins><time datetime=\"2024-13\">c</time>"
            "<time datetime=\"tomorrow\">d</time><time datetime=\"2024\">e</time>",
            "<del cite=\"https://e.com\" datetime=\"2024-05-01T10:00:00Z\">a</del>"
            "<ins datetime=\"2024-05-01 10:00+02:00\">b</ins><time datetime=\"2024-13\">c</time>"
            "<time>d</time><time datetime=\"2024\">e</time>"},
        Row{"BdoNeedsDir", "<bdo dir=\"rtl\">a</bdo><bdo>b</bdo><bdi dir=\"x\">c</bdi>",
            "<bdo dir=\"rtl\">a</bdo>b<bdi>c</bdi>"},
        Row{"ListTypes",
            "<ol type=\"A\"><li type=\"i\" value=\"-3\">a</li><li value=\"x\">b</li></ol>"
            "<ul type=\"Square\"></ul><ol type=\"B\"></ol>",
            "<ol type=\"A\"><li type=\"i\" value=\"-3\">a</li><li>b</li></ol><ul type=\"Square\"></ul><ol></ol>"},
        Row{"TableAttributes",
            "<table summary=\"s\" width=\"100%\" height=\"20px\" border=\"1\"><colgroup span=\"2\" align=\"center\">"
            "<col valign=\"top\" width=\"50\"></colgroup><tr align=\"left\" valign=\"bottom\">"
            "<td colspan=\"2\" rowspan=\"x\" scope=\"row\" nowrap headers=\"h1 h2\" abbr=\"a\">c</td></tr></table>",
            "<table summary=\"s\" width=\"100%\"><colgroup span=\"2\" align=\"center\"><col valign=\"top\" "
            "width=\"50\"/></colgroup><tbody><tr align=\"left\" valign=\"bottom\"><td colspan=\"2\" scope=\"row\" "
            "nowrap=\"\" headers=\"h1 h2\" abbr=\"a\">c</td></tr></tbody></table>"},
        Row{"MeterAndProgress",
            "<meter value=\"0.5\" min=\"0\" max=\"1\" low=\"-1\">m</meter><meter value=\"half\">n</meter>"
            "<progress value=\"3\" max=\"10\">p</progress><progress>q</progress>",
            "<meter value=\"0.5\" min=\"0\" max=\"1\" low=\"-1\">m</meter>n<progress value=\"3\" max=\"10\">p</progress>q"},
        Row{"ImageMap",
            "<map name=\"m\"><area shape=\"rect\" coords=\"0,0,10,10\" href=\"https://e.com\" alt=\"a\" rel=\"nofollow\">"
            "<area shape=\"star\" coords=\"1;2\" href=\"/x\"></map><img src=\"https://e.com/i.png\" usemap=\"#m\">",
            "<map name=\"m\"><area shape=\"rect\" coords=\"0,0,10,10\" href=\"https://e.com\" alt=\"a\" "
            "rel=\"nofollow\"/></map><img src=\"https://e.com/i.png\" usemap=\"#m\"/>"},
        Row{"MapWithoutNameUnwrapped", "<map>x<area href=\"/r\"></map>", "x"},
        Row{"ImageAttributes",
            "<img src=\"https://e.com/i.png\" alt=\"A\" width=\"50%\" height=\"20px\" align=\"middle\" "
            "onerror=\"x()\" class=\"c\" usemap=\"m\">",
            "<img src=\"https://e.com/i.png\" alt=\"A\" width=\"50%\" align=\"middle\" class=\"c\"/>"},
        Row{"LinkWithOnlyClassKept", "<a class=\"btn\">x</a>", "<a class=\"btn\">x</a>"},
        Row{"LinkWithoutAttributesUnwrapped", "<a name=\"n\" target=\"_blank\">x</a>", "x"}),
    row_name);

// The href is pasted in without escaping, so it must hold no double quote, and an ampersand could
// start a character reference.
std::string link(const std::string& href) { return "<a href=\"" + href + "\">x</a>"; }
// The same text as the input, since an accepted URL is passed through and not normalised:
// HttpUpperCaseScheme keeps its capitals, and QueryEscapesNotChecked its lone percent sign.
std::string kept(const std::string& href) { return link(href); }
// A refused URL costs the link its href. The a element then has no attribute left and is
// unwrapped, so only its text remains.
const std::string kGone = "x";

// URL rules: absolute http, https and mailto only.
INSTANTIATE_TEST_SUITE_P(
    Urls, Sanitize,
    testing::Values(Row{"Https", link("https://example.com/a?b=c#d"), kept("https://example.com/a?b=c#d")},
                    Row{"HttpUpperCaseScheme", link("HTTP://EXAMPLE.COM"), kept("HTTP://EXAMPLE.COM")},
                    Row{"Mailto", link("mailto:a@example.com"), kept("mailto:a@example.com")},
                    Row{"PortAndUser", link("https://u:p@e.com:8443/x"), kept("https://u:p@e.com:8443/x")},
                    Row{"Ipv6Host", link("http://[::1]:8080/"), kept("http://[::1]:8080/")},
                    Row{"QueryEscapesNotChecked", link("https://e.com/?q=100%"), kept("https://e.com/?q=100%")},
                    Row{"RelativePath", link("/page"), kGone},
                    Row{"RelativeFile", link("page.html"), kGone},
                    Row{"ProtocolRelative", link("//e.com/x"), kGone},
                    Row{"Fragment", link("#top"), kGone},
                    Row{"Javascript", link("javascript:alert(1)"), kGone},
                    Row{"JavascriptWithTab", "<a href=\"java&#9;script:alert(1)\">x</a>", kGone},
                    Row{"Ftp", link("ftp://e.com/f"), kGone},
                    Row{"DataOnLink", link("data:image/png;base64,AAAA"), kGone},
                    Row{"SpaceInHost", link("http://a b.com/"), kGone},
                    Row{"BadPort", link("http://e.com:80a/"), kGone},
                    Row{"BadEscape", link("https://e.com/%zz"), kGone},
                    Row{"BadEscapeInFragment", link("https://e.com/#%g1"), kGone},
                    Row{"EmptyScheme", link(":foo"), kGone},
                    Row{"Empty", link(""), kGone}),
    row_name);

// Unwrapping can leave content where the parser never puts it; the output
// is what the parser builds back from it, so cleaning it again keeps it.
class ReadBack : public Sanitize {};

// The second pass takes the first one's output as input and must return it unchanged. That fails
// if the first pass writes a nesting which the parser takes apart.
TEST_P(ReadBack, OutputIsWhatTheParserBuildsAgain) {
  std::string once = clean(GetParam().input);
  EXPECT_EQ(once, GetParam().want);
  EXPECT_EQ(clean(once), once);
}

// In ParagraphFromSvgInParagraph, unwrapping svg and foreignObject leaves the p with b inside the
// p with a. Read back, the inner start tag closes the first p, the inner end tag closes the
// second, and the last end tag finds no p open and creates an empty one: three paragraphs, as
// wanted. In TextFromTemplateInTable the text and the s land directly in a table, and the parser
// moves them in front of it. The three bytes wanted in ControlCharacterReference are U+FFFD in
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Regrouped, ReadBack,
    testing::Values(
        Row{"TextFromTemplateInTable", "<table><template>x<s>y", "x<s>y</s><table></table>"},
        Row{"CellFromTemplateOutsideTable", "<template><td>x</td></template>", "x"},
        Row{"ListItemFromTemplateInListItem", "<ul><li>a<template><li>b</template></li></ul>",
            "<ul><li>a</li><li>b</li></ul>"},
        Row{"HeadingFromTemplateInHeading", "<h2>a<template><h3>b</h3></template></h2>", "<h2>a</h2><h3>b</h3>"},
        Row{"ParagraphFromSvgInParagraph", "<p>a<svg><foreignObject><p>b</p></foreignObject></svg></p>",
            "<p>a</p><p>b</p><p></p>"},
        Row{"LinkFromSvgInLink",
            "<a href=\"https://e.com\">a<svg><foreignObject><a href=\"https://f.com\">b</a></foreignObject></svg></a>",
            "<a href=\"https://e.com\">a</a><a href=\"https://f.com\">b</a>"},
        Row{"ControlCharacterReference", "<p>y&#x5;</p>", "<p>y\xEF\xBF\xBD</p>"},
        Row{"AlreadyClean", "<p>a <b>b</b></p>", "<p>a <b>b</b></p>"}),
    row_name);

// Twelve bytes that begin with the PNG signature. They encode to sixteen characters without
// padding; the Jpeg and Webp rows cover sources with padding.
const std::string kPng = base64::encode("\x89PNG\r\n\x1a\nrest");

// Written in the serializer's form, so one call can give both the input and the wanted output of
// an accepted source. A refused source removes the whole image, not just its src. Among the
// refused base64 texts, abc has three characters where groups of four are needed, and in ab==abcd
// the padding comes before the end.
std::string img(const std::string& src) { return "<img src=\"" + src + "\"/>"; }

// Image sources: URLs and base64 data URIs of the five image types.
INSTANTIATE_TEST_SUITE_P(
    DataUris, Sanitize,
    testing::Values(Row{"Png", img("data:image/png;base64," + kPng), img("data:image/png;base64," + kPng)},
                    Row{"Gif", img("data:image/gif;base64,R0lGODlh"), img("data:image/gif;base64,R0lGODlh")},
                    Row{"Jpeg", img("data:image/jpeg;base64,/9j/4A=="), img("data:image/jpeg;base64,/9j/4A==")},
                    Row{"Svg", img("data:image/svg+xml;base64,PHN2Zy8+"), img("data:image/svg+xml;base64,PHN2Zy8+")},
                    Row{"Webp", img("data:image/webp;base64,UklGRg=="), img("data:image/webp;base64,UklGRg==")},
                    Row{"LineBreaksInside", img("data:image/png;base64,iVBO\nRw0K\r\nGgo="),
                        img("data:image/png;base64,iVBO\nRw0K\nGgo=")},  // the parser folds CR LF
                    Row{"HttpsSource", img("https://e.com/x.png"), img("https://e.com/x.png")},
                    Row{"RelativeSource", img("images/x.png"), ""},
                    Row{"TextHtml", img("data:text/html;base64,PHNjcmlwdD4="), ""},
                    Row{"Bmp", img("data:image/bmp;base64,Qk0="), ""},
                    Row{"NotBase64Marked", img("data:image/svg+xml,<svg/>"), ""},
                    Row{"InvalidBase64", img("data:image/png;base64,abc"), ""},
                    Row{"BadCharacters", img("data:image/png;base64,ab!d"), ""},
                    Row{"PaddingInside", img("data:image/png;base64,ab==abcd"), ""},
                    Row{"WithFragment", img("data:image/png;base64,AAAA#x"), ""},
                    Row{"WithQuery", img("data:image/png;base64,AAAA?x"), ""}),
    row_name);

// Elements and attributes in a tree.
std::size_t markup_count(const Node& root) {
  std::size_t n = 0;
  // An explicit stack instead of recursion, so a deep tree costs heap and not call stack. The last
  // child is visited first, which does not matter for a sum.
  std::vector<const Node*> stack{&root};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    // One for the node and one for each attribute, so losing a single attribute already changes
    // the sum. A p with a class that holds a plain b gives 2 + 1 = 3, plus 1 for the div at the
    // root of a fragment. Text is left out because it is not markup.
    if (node->type() == NodeType::Element || node->type() == NodeType::Comment) n += 1 + node->attrs().size();
    for (const Node* c : node->children()) stack.push_back(c);
  }
  return n;
}

// What a browser reads back from sanitised output must hold nothing the
// policy removes, however the parser regroups it (foreign content, raw text,
// templates, misnested tables).
TEST(SanitizerTest, OutputReadAgainHoldsOnlyAllowedMarkup) {
  // Start and end tags are separate entries, so random sequences are often unbalanced and
  // misnested. Position changes what an entry means: inside an open style, the p with the title is
  // plain text up to the style end tag in its value, and the img after that becomes a real
  // element.
  const std::vector<std::string> tokens = {
      "<p>", "</p>", "<table>", "<tr>", "<td>", "</td>", "</table>", "<font>", "</font>", "<a href=\"https://x\">",
      "</a>", "<a>", "<svg>", "</svg>", "<math>", "<mi>", "<mglyph>", "<style>", "</style>", "<script>", "</script>",
      "<noscript>", "</noscript>", "<textarea>", "</textarea>", "<select>", "<option>", "<template>", "</template>",
      "<b>", "</b>", "<li>", "<ul>", "<form>", "</form>", "<img src=x onerror=alert(1)>", "<br>", "text", "&lt;",
      "<!--", "-->", "<title>", "<xmp>", "</xmp>", "<pre>", "\n", "<div class=a>", "</div>", "<object>",
      "<iframe>", "<frameset>", "<body onload=x()>", "<html>", "<head>", "<qr-code width=1>", "</qr-code>",
      "<caption>", "<col>", "<plaintext>", "<![CDATA[x]]>", "<foreignObject>", "<desc>",
      "<p title=\"</style><img src=x onerror=alert(1)>\">", "<style><img src=x onerror=alert(1)></style>"};
  // The seed is fixed and the C++ standard defines the output of mt19937, so each run tries the
  // same inputs. The modulo keeps it so, as the results of the standard distributions differ
  // between libraries. Adding or moving a token changes the sequences.
  std::mt19937 rng(20240501);
  for (int iter = 0; iter < 3000; ++iter) {
    std::string input;
    // The remainder gives 0 to 23 tokens, so empty input is possible too.
    for (int i = static_cast<int>(rng() % 24); i > 0; --i) input += tokens[rng() % tokens.size()];
    std::string out = clean(input);
    auto again = parse_fragment(out, Context::background());
    ASSERT_TRUE(again.has_value());
    // Must be taken before the next step, because sanitize_tree() changes the tree in place.
    std::size_t before = markup_count(again->root());
    ASSERT_TRUE(policy().sanitize_tree(*again, Context::background()).has_value());
    // A lower sum means the second pass still found something to remove. An img with src and
    // onerror that came through would count 1 + 2 = 3 before and, with its relative source
    // refused, 0 after. ASSERT stops at the first bad sequence and prints the input needed to
    // replay it.
    ASSERT_EQ(markup_count(again->root()), before) << "input: " << input << "\noutput: " << out;
  }
}

// Deeper than requests may nest: the walk is iterative (the tree is parsed
// with the depth limit raised for the test).
TEST(SanitizerTest, DeepNestingOfUnknownElements) {
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "<font><span>";
  deep += "x";
  // Two elements per round, none of them closed, nest 100000 deep, which is half the raised limit.
  // The test parses the text itself because clean() takes no limits.
  auto doc = parse_fragment(deep, Context::background(), {.shape = {.max_depth = 200000}});
  ASSERT_TRUE(doc.has_value()) << doc.error().what();
  ASSERT_TRUE(policy().sanitize_tree(*doc, Context::background()).has_value());
  std::string out;
  serialize_children(doc->root(), out);
  // Each font is gone, and each span leaves 6 characters of start tag and 7 of end tag. With the
  // single x that makes 50000 * 13 + 1 = 650001.
  EXPECT_EQ(out.size(), 50000 * (6 + 7) + 1);
}

TEST(SanitizerTest, SharedAcrossThreads) {
  const std::string input = "<p class=\"c\">a<script>x</script><img src=\"/r\"><a href=\"https://e.com\">l</a></p>";
  const std::string want = "<p class=\"c\">a<a href=\"https://e.com\">l</a></p>";
  std::vector<std::thread> threads;
  // One counter per thread. Different elements of a vector of int may be written at the same time
  // without a lock, which would not hold for a vector of bool.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) bad[t] += clean(input) != want;
    });
  }
  // Joining must come before the counters are read, as it makes the threads' writes visible here,
  // and before the vector goes away, as destroying a joinable std::thread ends the program.
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace vell::html
