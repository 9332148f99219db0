/*
 * Checks how process_components turns qr-code and bar-code elements into img tags or inline svg
 * drawings, and how the small helpers around it behave. Expected drawings are not stored:
 * drawn_code asks the barcode library for the same code with a row's options. Output is parsed
 * again, and first_img or first_svg pulls out the element to compare, attribute by attribute and
 * in order. Parameterised rows cover sizes, colours, placement and elements left as they were; the
 * plain tests cover the page budget, nesting, cancellation and helpers.
 */
#include "pdf/components.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"
#include "html/dom.h"
#include "pdf/barcodes/barcodes.h"

namespace vell::pdf {
namespace {

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores and
// must be unique within its suite.
struct CssRow {
  const char* name;
  const char* css;
  std::int64_t want;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CssRow. Without it a failing row would be shown as raw bytes.
void PrintTo(const CssRow& row, std::ostream* os) { *os << row.name; }

class CssToPixelsRows : public testing::TestWithParam<CssRow> {};

TEST_P(CssToPixelsRows, Converts) {
  // The second argument is the default for text that is no size. No valid row expects 7, so a 7
  // can only mean that the text was refused.
  EXPECT_EQ(parse_css_to_pixels(GetParam().css, 7), GetParam().want);
}

// Results are cut, not rounded, at 96 pixels to the inch: 3cm is 113.39 and gives 113, 6cm is
// 226.77 and gives 226. Points use a factor a little under 4/3, so 72pt gives 95. A percent sign
// or an unknown unit counts as pixels. White space around the value and letter case do not matter,
// but a sign, an exponent, a digit in the unit or a space before it gives the default.
INSTANTIATE_TEST_SUITE_P(
    Units, CssToPixelsRows,
    testing::Values(CssRow{"Centimetre", "1cm", 37}, CssRow{"ThreeCentimetres", "3cm", 113},
                    CssRow{"SixCentimetres", "6cm", 226}, CssRow{"TwoCentimetres", "2cm", 75},
                    CssRow{"Millimetres", "10mm", 37}, CssRow{"Inch", "1in", 96}, CssRow{"FractionalInch", "2.5in", 240},
                    CssRow{"Picas", "1.5pc", 24}, CssRow{"ThreePointsTruncated", "3pt", 3},
                    CssRow{"SeventyTwoPointsNotNinetySix", "72pt", 95}, CssRow{"Pixels", "40px", 40},
                    CssRow{"NoUnit", "12", 12}, CssRow{"FractionTruncated", "12.9", 12},
                    CssRow{"PercentAsPixels", "50%", 50}, CssRow{"UnknownUnitAsPixels", "2em", 2},
                    CssRow{"UpperCaseWithSpaces", "  3CM \t", 113}, CssRow{"LeadingPoint", ".5in", 48},
                    CssRow{"TrailingPoint", "1.cm", 37}, CssRow{"Empty", "", 7}, CssRow{"OnlySpaces", "   ", 7},
                    CssRow{"Negative", "-1cm", 7}, CssRow{"Exponent", "1e3", 7}, CssRow{"UnitOnly", "cm", 7},
                    CssRow{"InnerSpace", "1 cm", 7}, CssRow{"TwoPoints", "1..2cm", 7}, CssRow{"LonePoint", ".", 7},
                    CssRow{"DigitInUnit", "3c2", 7},
                    CssRow{"HugeSaturates", "99999999999999999999999999cm", std::numeric_limits<std::int64_t>::max()}),
    [](const auto& info) { return std::string(info.param.name); });

// The number has 401 digits and does not fit a double, so the default comes back. The
// HugeSaturates row differs: its number fits a double but not an int64, and gives the largest
// int64.
TEST(CssToPixelsTest, BeyondDoubleRangeGivesDefault) {
  EXPECT_EQ(parse_css_to_pixels("1" + std::string(400, '0'), 9), 9);
}

// The first element, in document order, of a parsed fragment that `match`
// accepts; null if none does.
template <class Match>
const html::Node* first_element(const html::Document& doc, Match match) {
  // An explicit stack replaces recursion, so the depth of the tree costs heap and not call stack.
  // The root itself is offered to `match` first.
  std::vector<const html::Node*> stack{&doc.root()};
  while (!stack.empty()) {
    const html::Node* n = stack.back();
    stack.pop_back();
    if (match(*n)) return n;
    // Children are pushed last to first, so the first child is popped next and the walk keeps
    // document order.
    for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

// The attributes of the first img element of an HTML fragment.
std::optional<std::vector<html::Attribute>> first_img(const std::string& out) {
  // A failed parse and a fragment without an img both end as nullopt; the callers print the HTML
  // to tell them apart.
  auto doc = html::parse_fragment(out, Context::background());
  if (!doc) return std::nullopt;
  const html::Node* n =
      first_element(*doc, [](const html::Node& e) { return e.is_element("img"); });
  if (n == nullptr) return std::nullopt;
  // The attributes leave by value, because the node belongs to `doc`, which ends with this
  // function.
  return n->attrs();
}

// One element of a code's drawing: its name, attributes and text.
struct Part {
  std::string name;
  std::vector<html::Attribute> attrs;
  std::string text;
};

// The first svg element of an HTML fragment: its attributes and its parts
// (white space between them dropped).
struct Drawing {
  std::vector<html::Attribute> attrs;
  std::vector<Part> parts;
};

std::optional<Drawing> first_svg(const std::string& out) {
  auto doc = html::parse_fragment(out, Context::background());
  if (!doc) return std::nullopt;
  // The namespace is checked as well as the name: an element merely called svg, outside the SVG
  // namespace, would not be drawn.
  const html::Node* n = first_element(*doc, [](const html::Node& e) {
    return e.is_element("svg") && e.ns() == html::Namespace::Svg;
  });
  if (n == nullptr) return std::nullopt;
  Drawing d{n->attrs(), {}};
  for (const html::Node* c : n->children()) {
    // Text and comment nodes between the shapes are skipped, so the layout of the markup does not
    // affect the comparison.
    if (!c->is_element()) continue;
    Part part{c->name(), c->attrs(), {}};
    // Takes the data of direct children only, which is enough for the flat text elements of a
    // code.
    for (const html::Node* t : c->children()) part.text += t->data();
    d.parts.push_back(std::move(part));
  }
  return d;
}

// The inherited text properties the text of an inline code starts from.
const html::Attribute kTextStyle{
    "style",
    "font-style:normal;font-variant:normal;font-weight:normal;font-stretch:normal;"
    "font-kerning:auto;letter-spacing:normal;word-spacing:normal;text-transform:none;"
    "direction:ltr;writing-mode:horizontal-tb;"};

// Order counts, as attributes are compared position by position. The function returns void because
// the ASSERT macros need that.
void expect_attrs(const std::vector<html::Attribute>& got, const std::vector<html::Attribute>& want,
                  const std::string& where) {
  // Guards the indexing below. A failure here leaves this helper only; the caller goes on with its
  // next check.
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << where;
    EXPECT_EQ(got[i].value, want[i].value) << where << " " << want[i].name;
  }
}

// The inline drawing `got` draws exactly what the SVG document `svg` does
// (as an HTML parser reads it inline), with `extra` attributes (placement,
// style, class) after its own.
void expect_drawing(const Drawing& got, const std::string& svg, const std::vector<html::Attribute>& extra) {
  // The expected svg goes through the same HTML parser as the output, so whatever that parser
  // changes in names or attributes is changed on both sides.
  auto parsed = first_svg(svg);
  ASSERT_TRUE(parsed.has_value()) << svg;
  Drawing want = *parsed;
  // Placement, style and class are expected behind the drawing's own attributes, in the order the
  // caller lists them.
  want.attrs.insert(want.attrs.end(), extra.begin(), extra.end());
  expect_attrs(got.attrs, want.attrs, "svg");
  ASSERT_EQ(got.parts.size(), want.parts.size());
  for (std::size_t i = 0; i < want.parts.size(); ++i) {
    EXPECT_EQ(got.parts[i].name, want.parts[i].name);
    // Text set inline would inherit the page's font and spacing, so the inline form adds a style
    // that resets them. The library's own drawing lacks it, and it is expected as the last
    // attribute.
    if (want.parts[i].name == "text") want.parts[i].attrs.push_back(kTextStyle);
    expect_attrs(got.parts[i].attrs, want.parts[i].attrs, want.parts[i].name);
    EXPECT_EQ(got.parts[i].text, want.parts[i].text);
  }
}

// One element and the code it must become. The same row serves both the img form and the inline
// form.
struct Replacement {
  const char* name;
  std::string input;
  // The code the image must carry.
  const char* type;
  const char* data;
  // Pixels handed to the barcode library, not the size on the page: a width of 4cm is 151 here and
  // stays 4cm in `style`.
  int width;
  int height;
  // The value after the type's default and the show-text attribute have been combined, not the
  // attribute as written.
  bool show_text;
  const char* foreground;
  const char* background;
  // The img's style and class ("" for none).
  std::string style;
  std::string klass;
};

void PrintTo(const Replacement& row, std::ostream* os) { *os << row.name; }

// Two tests use this fixture, so each row added below runs once as an image and once as an inline
// drawing.
class ComponentReplace : public testing::TestWithParam<Replacement> {};

// The code a row's element should be drawn as, by the barcode library itself.
Result<std::string> drawn_code(const Replacement& r) {
  // The type's defaults come first and the row's values go over them; options that no row names
  // keep what the library chose.
  barcodes::BarcodeOptions opts = barcodes::default_options(r.type);
  opts.width = r.width;
  opts.height = r.height;
  opts.show_text = r.show_text;
  opts.foreground_color = r.foreground;
  opts.background_color = r.background;
  // The path form must be the one process_components uses. The image is compared as base64 text,
  // so another form would fail even if it looked the same.
  return barcodes::generate_svg(r.type, r.data, opts, barcodes::SvgPaths::ModuleRows);
}

TEST_P(ComponentReplace, BecomesImageOfTheCode) {
  const Replacement& r = GetParam();
  auto out = process_components(r.input, Context::background());
  // The message after an ASSERT is evaluated only on failure, so error() is not called on a good
  // result.
  ASSERT_TRUE(out.has_value()) << out.error().what();
  auto attrs = first_img(*out);
  ASSERT_TRUE(attrs.has_value()) << *out;

  auto svg = drawn_code(r);
  ASSERT_TRUE(svg.has_value()) << svg.error().what();

  // Builds the exact list: src, then style, then class when there is one. Comparing sizes below
  // also proves that id, title and data attributes of the element were dropped.
  std::vector<html::Attribute> want = {{"src", "data:image/svg+xml;base64," + base64::encode(*svg)},
                                       {"style", r.style}};
  if (!r.klass.empty()) want.push_back({"class", r.klass});
  ASSERT_EQ(attrs->size(), want.size()) << *out;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*attrs)[i].name, want[i].name);
    EXPECT_EQ((*attrs)[i].value, want[i].value) << want[i].name;
  }
}

// Table pages set the same code inline: the same drawing, style and class.
TEST_P(ComponentReplace, DrawnInlineOnTablePages) {
  const Replacement& r = GetParam();
  // SIZE_MAX lifts the page budget, so that only the form of the code is under test here.
  auto out = process_components(r.input, Context::background(), SIZE_MAX, CodeForm::TableDrawing);
  ASSERT_TRUE(out.has_value()) << out.error().what();
  EXPECT_EQ(out->find("<img"), std::string::npos) << *out;
  auto drawing = first_svg(*out);
  ASSERT_TRUE(drawing.has_value()) << *out;

  auto svg = drawn_code(r);
  ASSERT_TRUE(svg.has_value()) << svg.error().what();

  // No placement is expected, even for the row inside a table cell, because its table has no
  // class.
  std::vector<html::Attribute> extra = {{"style", r.style}};
  if (!r.klass.empty()) extra.push_back({"class", r.klass});
  expect_drawing(*drawing, *svg, extra);
}

// Without sizes a QR code is 256 by 256 pixels and 3cm square. A width alone sets both sides: 4cm
// gives 151 by 151. With 100% the pixels are 100 by 100, but the styled height stays 3cm. A height
// alone leaves the width at its default. Accepted sizes go into the style as written, with their
// spaces and capitals. The element's own style is added last, where CSS lets it win, and does not
// change the pixel size.
INSTANTIATE_TEST_SUITE_P(
    QrCode, ComponentReplace,
    testing::Values(
        Replacement{"Defaults", "<qr-code>hello</qr-code>", "qr", "hello", 256, 256, false, "black", "white",
                    "display:inline-block;width:3cm;height:3cm;", ""},
        Replacement{"WidthOnlyStaysSquare", "<qr-code width=\"4cm\">hello</qr-code>", "qr", "hello", 151, 151, false,
                    "black", "white", "display:inline-block;width:4cm;height:4cm;", ""},
        Replacement{"PercentWidth", "<qr-code width=\"100%\">hello</qr-code>", "qr", "hello", 100, 100, false,
                    "black", "white", "display:inline-block;width:100%;height:3cm;", ""},
        Replacement{"HeightOnly", "<qr-code height=\"2cm\">hello</qr-code>", "qr", "hello", 256, 75, false, "black",
                    "white", "display:inline-block;width:3cm;height:2cm;", ""},
        Replacement{"BothSizesAsWritten", "<qr-code width=\" 3cm\" height=\"2CM\">hello</qr-code>", "qr", "hello",
                    113, 75, false, "black", "white", "display:inline-block;width: 3cm;height:2CM;", ""},
        Replacement{"OwnStyleAppended", "<qr-code style=\"width:2cm;height:2cm;\">hello</qr-code>", "qr", "hello",
                    256, 256, false, "black", "white",
                    "display:inline-block;width:3cm;height:3cm;width:2cm;height:2cm;", ""},
        Replacement{"ColoursAndText",
                    "<qr-code foreground=\"#123456\" background=\"rgb(1,2,3)\" show-text=\"true\">hello</qr-code>",
                    "qr", "hello", 256, 256, true, "#123456", "rgb(1,2,3)", "display:inline-block;width:3cm;height:3cm;",
                    ""},
        Replacement{"ShowTextOnlyExactlyTrue", "<qr-code show-text=\"TRUE\">hello</qr-code>", "qr", "hello", 256, 256,
                    false, "black", "white", "display:inline-block;width:3cm;height:3cm;", ""},
        Replacement{"ClassKeptOtherAttributesDropped",
                    "<qr-code id=\"q\" class=\"big code\" data-x=\"1\" title=\"t\">hello</qr-code>", "qr", "hello",
                    256, 256, false, "black", "white", "display:inline-block;width:3cm;height:3cm;", "big code"},
        Replacement{"EmptyClassNotCopied", "<qr-code class=\"\" style=\"\">hello</qr-code>", "qr", "hello", 256, 256,
                    false, "black", "white", "display:inline-block;width:3cm;height:3cm;", ""},
        // Sizes that are no plain CSS value never reach the style: the defaults apply.
        Replacement{"HostileSizesTakeTheDefaults",
                    "<qr-code width=\"1cm;background:url(x)\" height=\"2cm&quot;;x:y\">hello</qr-code>",
                    "qr", "hello", 256, 256, false, "black", "white",
                    "display:inline-block;width:3cm;height:3cm;", ""},
        Replacement{"AnyLetterCase", "<QR-CODE WIDTH=\"2cm\" Class=\"C\">hello</QR-CODE>", "qr", "hello", 75, 75,
                    false, "black", "white", "display:inline-block;width:2cm;height:2cm;", "C"},
        Replacement{"DataTrimmed", "<qr-code>\n  hello&nbsp; </qr-code>", "qr", "hello", 256, 256, false, "black",
                    "white", "display:inline-block;width:3cm;height:3cm;", ""},
        Replacement{"DirectTextOnly", "<qr-code>he<b>IGNORED</b>l<!--x-->lo</qr-code>", "qr", "hello", 256, 256,
                    false, "black", "white", "display:inline-block;width:3cm;height:3cm;", ""},
        Replacement{"EntitiesDecoded", "<qr-code>a&amp;b&lt;c</qr-code>", "qr", "a&b<c", 256, 256, false, "black",
                    "white", "display:inline-block;width:3cm;height:3cm;", ""},
        Replacement{"InsideTableCell", "<table><tr><td><qr-code>hello</qr-code></td></tr></table>", "qr", "hello",
                    256, 256, false, "black", "white", "display:inline-block;width:3cm;height:3cm;", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The styled size is 6cm by 2cm whatever the type, while the default pixel size follows the type:
// 600 by 150 for code128, 450 by 150 for ean13, 256 by 256 for qr. The type is read in any letter
// case and is code128 when missing. Only "true" and "false" change whether the text is shown;
// "yes" keeps the type's default, shown for code128 and hidden for datamatrix.
INSTANTIATE_TEST_SUITE_P(
    BarCode, ComponentReplace,
    testing::Values(
        Replacement{"DefaultTypeCode128", "<bar-code>ABC</bar-code>", "code128", "ABC", 600, 150, true, "black",
                    "white", "display:inline-block;width:6cm;height:2cm;", ""},
        Replacement{"Ean13UpperCaseTypeTrimmedData", "<bar-code type=\"EAN13\">  4006381333931 </bar-code>", "ean13",
                    "4006381333931", 450, 150, true, "black", "white", "display:inline-block;width:6cm;height:2cm;", ""},
        Replacement{"SizesAsWritten", "<bar-code width=\"10cm\" height=\"1in\">ABC</bar-code>", "code128", "ABC", 377,
                    96, true, "black", "white", "display:inline-block;width:10cm;height:1in;", ""},
        Replacement{"StyleDefaultsDoNotDependOnType", "<bar-code type=\"qr\">hello</bar-code>", "qr", "hello", 256,
                    256, false, "black", "white", "display:inline-block;width:6cm;height:2cm;", ""},
        Replacement{"ShowTextYesKeepsShownDefault", "<bar-code show-text=\"yes\">ABC</bar-code>", "code128", "ABC",
                    600, 150, true, "black", "white", "display:inline-block;width:6cm;height:2cm;", ""},
        Replacement{"ShowTextYesKeepsHiddenDefault", "<bar-code type=\"datamatrix\" show-text=\"yes\">ABC</bar-code>",
                    "datamatrix", "ABC", 256, 256, false, "black", "white",
                    "display:inline-block;width:6cm;height:2cm;", ""},
        Replacement{"ShowTextTrue", "<bar-code type=\"datamatrix\" show-text=\"true\">ABC</bar-code>", "datamatrix",
                    "ABC", 256, 256, true, "black", "white", "display:inline-block;width:6cm;height:2cm;", ""},
        Replacement{"ShowTextFalse", "<bar-code show-text=\"false\">ABC</bar-code>", "code128", "ABC", 600, 150,
                    false, "black", "white", "display:inline-block;width:6cm;height:2cm;", ""},
        Replacement{"ColoursClassAndStyle",
                    "<bar-code type=\"code39\" foreground=\"red\" background=\"blue\" class=\"b\" "
                    "style=\"margin:0\">CODE39</bar-code>",
                    "code39", "CODE39", 600, 150, true, "red", "blue", "display:inline-block;width:6cm;height:2cm;margin:0",
                    "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Codes set inline straight in a cell of a table of class "table" sit
// at the top of their box on the cell's side; a black-on-white code leaves
// its white ground out (the row shows through, as through a multiplied
// image), any other keeps it and multiplies onto the row.
struct Placement {
  const char* name;
  std::string input;
  // Empty means that the attribute must be absent, not that it may have any value.
  std::optional<std::string> aspect;  // preserveAspectRatio, when set
  bool ground;                        // whether the white rect is drawn
  // The whole style attribute, so an added or missing blend mode fails the comparison.
  std::string style;
};

void PrintTo(const Placement& row, std::ostream* os) { *os << row.name; }

class InlinePlacementRows : public testing::TestWithParam<Placement> {};

TEST_P(InlinePlacementRows, Places) {
  const Placement& r = GetParam();
  auto out = process_components(r.input, Context::background(), SIZE_MAX, CodeForm::TableDrawing);
  ASSERT_TRUE(out.has_value()) << out.error().what();
  auto drawing = first_svg(*out);
  ASSERT_TRUE(drawing.has_value()) << *out;
  // Both start empty and are filled from the attributes, so a missing preserveAspectRatio compares
  // equal to a row that expects none.
  std::optional<std::string> aspect;
  std::string style;
  for (const auto& a : drawing->attrs) {
    if (a.name == "preserveAspectRatio") aspect = a.value;
    if (a.name == "style") style = a.value;
  }
  EXPECT_EQ(aspect, r.aspect);
  EXPECT_EQ(style, r.style);
  bool ground = false;
  // Any rect among the parts counts as the ground; the bars or modules themselves are drawn as a
  // path.
  for (const auto& p : drawing->parts) ground = ground || p.name == "rect";
  EXPECT_EQ(ground, r.ground) << *out;
}

// What a bar-code without sizes gets. Rows append what should follow it, which also fixes the
// order.
const std::string kCodeStyle = "display:inline-block;width:6cm;height:2cm;";

// `cell` is the complete td or th element, so that a row can choose the kind of cell, its class
// and what stands between cell and code.
std::string in_cell(const std::string& table_class, const std::string& cell) {
  return "<table class=\"" + table_class + "\"><tbody><tr>" + cell + "</tr></tbody></table>";
}

// The classes zel-l, zel-c and zel-r give xMin, xMid and xMax, and a td without them counts as
// left. The table's class is matched as a whole word: "table zel-table" counts, "tablet" does not.
// A th, or a span between cell and code, turns placement off, and then even a black-on-white code
// keeps its ground. Black and white are also recognised as #000000 and #FFF. The blend mode
// follows the default style, and the element's own style comes last.
INSTANTIATE_TEST_SUITE_P(
    Rows, InlinePlacementRows,
    testing::Values(
        Placement{"LeftCell",
                  in_cell("table zel-table", "<td class=\"zel-l\"><bar-code>A</bar-code></td>"),
                  "xMinYMin meet", false, kCodeStyle},
        Placement{"CentreCell", in_cell("table", "<td class=\"x zel-c\"><qr-code>A</qr-code></td>"),
                  "xMidYMin meet", false, "display:inline-block;width:3cm;height:3cm;"},
        Placement{"RightCell", in_cell("table", "<td class=\"zel-r\"><bar-code>A</bar-code></td>"),
                  "xMaxYMin meet", false, kCodeStyle},
        Placement{"CellWithoutClass", in_cell("table", "<td><bar-code>A</bar-code></td>"),
                  "xMinYMin meet", false, kCodeStyle},
        Placement{"ColouredKeepsGroundAndMultiplies",
                  in_cell("table", "<td><bar-code foreground=\"#123\">A</bar-code></td>"),
                  "xMinYMin meet", true, kCodeStyle + "mix-blend-mode:multiply;"},
        Placement{
            "HexBlackOnWhite",
            in_cell("table",
                    "<td><bar-code foreground=\"#000000\" background=\"#FFF\">A</bar-code></td>"),
            "xMinYMin meet", false, kCodeStyle},
        Placement{"OwnStyleLast",
                  in_cell("table", "<td><bar-code style=\"margin:0\">A</bar-code></td>"),
                  "xMinYMin meet", false, kCodeStyle + "margin:0"},
        Placement{"HeaderCellCentred",
                  in_cell("table", "<th class=\"zel-r\"><bar-code>A</bar-code></th>"), std::nullopt,
                  true, kCodeStyle},
        Placement{"NotDirectlyInCell",
                  in_cell("table", "<td><span><bar-code>A</bar-code></span></td>"), std::nullopt,
                  true, kCodeStyle},
        Placement{"TableOfOtherClass", in_cell("tablet", "<td><bar-code>A</bar-code></td>"),
                  std::nullopt, true, kCodeStyle}),
    [](const auto& info) { return std::string(info.param.name); });

// Colours and the shown text come from the request: set inline into the
// page they stay an attribute value and text, and add no markup.
TEST(ProcessComponentsTest, HostileColoursAndTextAddNoMarkup) {
  // The foreground is in single quotes so that it can hold a real double quote. The entities are
  // decoded by the parser, so the code is made from text with real angle brackets and must be
  // escaped again on output.
  auto out = process_components(
      "<bar-code foreground='red\" onload=\"x' background='&lt;/svg&gt;&lt;script&gt;'>"
      "A&lt;/text&gt;&lt;/svg&gt;&lt;script&gt;x&lt;/script&gt;</bar-code>",
      Context::background(), SIZE_MAX, CodeForm::TableDrawing);
  ASSERT_TRUE(out.has_value()) << out.error().what();
  // Parsing the result again is the test: text that broke out of its attribute or element would
  // appear as an extra element in the list.
  auto doc = html::parse_fragment(*out, Context::background());
  ASSERT_TRUE(doc);
  std::vector<const html::Node*> stack{&doc->root()};
  std::vector<std::string> elements;
  while (!stack.empty()) {
    const html::Node* n = stack.back();
    stack.pop_back();
    if (n->is_element()) elements.push_back(n->name());
    for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back(*it);
  }
  // The leading div is the root the parser gives a fragment, not part of the output. The rect is
  // there because these colours are not black on white.
  EXPECT_EQ(elements, (std::vector<std::string>{"div", "svg", "rect", "path", "text"})) << *out;
  auto drawing = first_svg(*out);
  ASSERT_TRUE(drawing);
  // The label comes back exactly as the decoded input, so it was escaped and not shortened.
  EXPECT_EQ(drawing->parts.back().text, "A</text></svg><script>x</script>");
}

// `want` is the entire output. It equals `input` for codes that cannot be made, and differs where
// the parser completes or reorders the markup.
struct Unchanged {
  const char* name;
  std::string input;
  std::string want;
};

void PrintTo(const Unchanged& row, std::ostream* os) { *os << row.name; }

// A size that is valid CSS can still fail as a raster: 5px is too small for the code, and 2000cm
// is about 75590 pixels. The text "<html" in any letter case, even in a comment or a script, makes
// the input a whole document, which then gains html, head and body. A doctype alone does not, and
// is dropped.
class ComponentOutput : public testing::TestWithParam<Unchanged> {};

TEST_P(ComponentOutput, Is) {
  // Uses the default budget and form, so a code that can be made would show up here as an img.
  auto out = process_components(GetParam().input, Context::background());
  ASSERT_TRUE(out.has_value()) << out.error().what();
  EXPECT_EQ(*out, GetParam().want);
}

// Codes that cannot be made leave their element in place; the HTML is always
// re-serialised in the parser's normal form.
INSTANTIATE_TEST_SUITE_P(
    Rows, ComponentOutput,
    testing::Values(
        Unchanged{"UnknownType", "<bar-code type=\"pdf417\">ABC</bar-code>", "<bar-code type=\"pdf417\">ABC</bar-code>"},
        Unchanged{"RefusedData", "<bar-code type=\"ean13\">123</bar-code>", "<bar-code type=\"ean13\">123</bar-code>"},
        Unchanged{"WrongCheckDigit", "<bar-code type=\"ean13\">4006381333932</bar-code>",
                  "<bar-code type=\"ean13\">4006381333932</bar-code>"},
        Unchanged{"NoData", "<qr-code width=\"2cm\"></qr-code>", "<qr-code width=\"2cm\"></qr-code>"},
        Unchanged{"WhiteSpaceData", "<bar-code> \n </bar-code>", "<bar-code> \n </bar-code>"},
        Unchanged{"TextOnlyInChildren", "<qr-code><b>x</b></qr-code>", "<qr-code><b>x</b></qr-code>"},
        Unchanged{"RasterTooSmall", "<qr-code width=\"5px\">hello</qr-code>", "<qr-code width=\"5px\">hello</qr-code>"},
        Unchanged{"RasterTooLarge", "<qr-code width=\"2000cm\">hello</qr-code>",
                  "<qr-code width=\"2000cm\">hello</qr-code>"},
        Unchanged{"Normalised", "<p>a<br>b &amp; c", "<p>a<br/>b &amp; c</p>"},
        Unchanged{"DoctypeWithoutHtmlIsFragment", "<!DOCTYPE html><p>x</p>", "<p>x</p>"},
        Unchanged{"TableMarkupOutsideTable", "<tr><td>a</td><td>b</td></tr>", "ab"},
        Unchanged{"HtmlInCommentMeansDocument", "<!-- <HTML> --><p>x</p>",
                  "<!-- <HTML> --><html><head></head><body><p>x</p></body></html>"},
        Unchanged{"HtmlInScriptMeansDocument", "<script>var s = '<Html>';</script>",
                  "<html><head><script>var s = '<Html>';</script></head><body></body></html>"},
        Unchanged{"DocumentKeepsDoctype", "<!DOCTYPE html><html><body><p>x</p></body></html>",
                  "<!DOCTYPE html><html><head></head><body><p>x</p></body></html>"},
        Unchanged{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessComponentsTest, FragmentHasNoWrapper) {
  auto out = process_components("before <qr-code>hello</qr-code> after", Context::background());
  ASSERT_TRUE(out.has_value());
  // Only the ends are compared, as the base64 text between them is long and is covered by the rows
  // above.
  EXPECT_TRUE(out->starts_with("before <img src=\"data:image/svg+xml;base64,")) << *out;
  EXPECT_TRUE(out->ends_with("\" style=\"display:inline-block;width:3cm;height:3cm;\"/> after")) << *out;
  // The parser works inside elements of its own; neither a div nor a body may leak into a
  // fragment's output.
  EXPECT_EQ(out->find("<div"), std::string::npos);
  EXPECT_EQ(out->find("<body"), std::string::npos);
}

TEST(ProcessComponentsTest, DocumentModeReplacesInBody) {
  // Doctype and html tag are written in unusual letter case, to show that document mode is still
  // chosen and the output normalised.
  auto out = process_components(
      "<!doctype "
      "html><HTML><head><title>T</title></head><body><bar-code>A</bar-code></body></HTML>",
      Context::background());
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->starts_with("<!DOCTYPE html><html><head><title>T</title></head><body><img src=\"data:image/svg+xml;"))
      << *out;
  EXPECT_TRUE(out->ends_with("style=\"display:inline-block;width:6cm;height:2cm;\"/></body></html>")) << *out;
}

TEST(ProcessComponentsTest, FailedElementStillWalked) {
  // The unknown type leaves the outer element in place, so the walk must go on into its children,
  // where the QR code is replaced as usual.
  auto out = process_components("<bar-code type=\"nope\">x<qr-code>in</qr-code></bar-code><p>y</p>",
                                Context::background());
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->starts_with("<bar-code type=\"nope\">x<img src=")) << *out;
  EXPECT_TRUE(out->ends_with("/></bar-code><p>y</p>")) << *out;
}

TEST(ProcessComponentsTest, ReplacedElementLosesChildren) {
  // Only "outer" is direct text, so it alone is the data. The nested bar-code goes away with the
  // element and is not drawn separately.
  auto out = process_components("<qr-code>outer<bar-code>inner</bar-code></qr-code>",
                                Context::background());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->find("bar-code"), std::string::npos);
  EXPECT_EQ(out->find("inner"), std::string::npos);
  auto attrs = first_img(*out);
  ASSERT_TRUE(attrs.has_value());
  auto svg = barcodes::generate_svg(
      "qr", "outer",
      [] {
        // The element has no sizes, so the expected code uses 256 pixels on each side and the
        // type's other defaults.
        auto o = barcodes::default_options("qr");
        o.width = o.height = 256;
        return o;
      }(),
      barcodes::SvgPaths::ModuleRows);
  ASSERT_TRUE(svg.has_value());
  // Index 0 is src, which the image form writes before style and class.
  EXPECT_EQ((*attrs)[0].value, "data:image/svg+xml;base64," + base64::encode(*svg));
}

TEST(ProcessComponentsTest, OneBadElementDoesNotStopOthers) {
  // A single digit is refused for ean8. Seven digits are enough, since the eighth is the check
  // digit and can be computed from them.
  auto out = process_components(
      "<bar-code type=\"ean8\">1</bar-code><bar-code type=\"ean8\">1234567</bar-code>",
      Context::background());
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->starts_with("<bar-code type=\"ean8\">1</bar-code><img src=")) << *out;
}

// A code tag of a few bytes draws an image of kilobytes: the page with its
// codes stays within the budget it is given.
TEST(ProcessComponentsTest, CodesStayWithinThePageBudget) {
  std::string html;
  // Each element is at most 22 bytes, so the whole input stays under 22 KB. What passes the limit
  // is the drawn codes, not the HTML that was sent.
  for (int i = 0; i < 1000; ++i) html += "<qr-code>" + std::to_string(i) + "</qr-code>";
  auto ctx = Context::background();
  auto over = process_components(html, ctx, std::size_t{1} << 20);
  ASSERT_FALSE(over);
  // The text names the budget that was passed in, here 2 to the power of 20 bytes.
  EXPECT_EQ(over.error().what(), "the page with its codes exceeds 1 MiB");
  EXPECT_EQ(over.error().kind(), ErrorKind::TooLarge);
  EXPECT_TRUE(components_must_stop(over.error()));
  // The same page with sixteen times the room succeeds, and no element may be left unreplaced.
  auto fits = process_components(html, ctx, std::size_t{16} << 20);
  ASSERT_TRUE(fits) << fits.error().what();
  EXPECT_EQ(fits->find("<qr-code"), std::string::npos);
}

// The check looks at raw text and may say yes too often, which costs a parse. It must not say no
// when a component is there, or that element would be left undrawn. Letter case is ignored, and
// the opening bracket is needed, so plain words and escaped tags do not count.
TEST(ComponentHelpers, MayContainComponentsLooksForEitherStartTag) {
  struct Row {
    const char* html;
    bool want;
  } rows[] = {
      {"<p>plain</p>", false},
      {"", false},
      {"a <qr-code>x</qr-code>", true},
      {"<BAR-CODE type=ean8>1</BAR-CODE>", true},
      {"<p>qr-code and bar-code as words</p>", false},
      {"&lt;qr-code&gt;", false},
      {"<bar-cod", false},
      {"<qr-codex>", true},  // a longer name: the parse decides
  };
  for (const auto& r : rows) EXPECT_EQ(may_contain_components(r.html), r.want) << r.html;
}

// The pass parses, so it refuses what the parser refuses and ends with the
// request's context.
TEST(ProcessComponentsTest, RefusesDeepNesting) {
  // The code sits in the innermost div. The input must be refused as a whole, not returned with
  // the element left in place as for a code that cannot be made.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "<qr-code>x</qr-code>";
  auto out = process_components(deep, Context::background());
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(html::is_too_complex(out.error())) << out.error().what();
  EXPECT_TRUE(components_must_stop(out.error()));
}

TEST(ProcessComponentsTest, EndsWithTheContext) {
  auto ctx = Context::with_cancel(Context::background());
  // Cancelling before the call keeps the test independent of timing. The message shows that the
  // parse was the step that noticed.
  ctx->cancel();
  auto out = process_components("<p><qr-code>x</qr-code></p>", ctx);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().what(), "html parse: context canceled");
  EXPECT_TRUE(components_must_stop(out.error()));
  // An ordinary error gives no reason to stop, even when its text speaks of the parser.
  EXPECT_FALSE(components_must_stop(Error("html parse failed")));
}

TEST(ComponentHelpers, GetAttrFirstOccurrence) {
  html::Document doc(html::Document::Mode::Fragment);
  html::Node* el = doc.create_element("qr-code");
  // The list is set by hand because an HTML parser drops repeated attributes, so parsed input
  // could not show that the first one wins.
  el->attrs() = {{"width", "1cm"}, {"width", "2cm"}, {"class", ""}};
  EXPECT_EQ(get_attr(*el, "width"), "1cm");
  EXPECT_EQ(get_attr(*el, "class"), "");
  // A missing attribute reads the same as an empty one, so callers cannot tell the two apart
  // through get_attr.
  EXPECT_EQ(get_attr(*el, "height"), "");
}

TEST(ComponentHelpers, GetElementTextDirectChildrenOnly) {
  html::Document doc(html::Document::Mode::Fragment);
  html::Node* el = doc.create_element("qr-code");
  // The direct texts are joined around the b element and the comment, whose contents are left out.
  // Trimming covers Unicode spaces too: the ideographic space at the front and the no-break space
  // (bytes C2 A0) at the end both go, which leaves "ab".
  el->append_child(doc.create_text("\xE3\x80\x80 a"));  // ideographic space
  html::Node* b = doc.create_element("b");
  b->append_child(doc.create_text("nested"));
  el->append_child(b);
  el->append_child(doc.create_comment("comment"));
  el->append_child(doc.create_text("b \t\xC2\xA0"));
  EXPECT_EQ(get_element_text(*el), "ab");
}

}  // namespace
}  // namespace vell::pdf
