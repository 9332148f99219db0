// SVG documents: the exact layout for the common cases, the text band, and
// escaping of everything that comes from outside.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/barcodes/barcodes.h"

namespace vell::barcodes {
namespace {

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(s.substr(start, nl - start));
  }
  out.push_back(s.substr(start));
  return out;
}

std::string svg_of(std::string_view type, std::string_view data, const BarcodeOptions& o) {
  auto svg = generate_svg(type, data, o);
  EXPECT_TRUE(svg.has_value()) << (svg ? "" : svg.error().what());
  return svg ? *svg : std::string();
}

TEST(BarcodeSvg, Code128AtDefaultSizeWithText) {
  const std::string svg = svg_of("code128", "ABC", default_options("code128"));
  const auto l = lines(svg);
  ASSERT_EQ(l.size(), 5u) << svg;
  EXPECT_EQ(l[0],
            "<svg viewBox=\"0 0 600 180\" xmlns=\"http://www.w3.org/2000/svg\" "
            "shape-rendering=\"crispEdges\">");
  EXPECT_EQ(l[1], "  <rect width=\"600\" height=\"180\" fill=\"white\"/>");
  EXPECT_EQ(l[3],
            "  <text x=\"300\" y=\"171\" font-family=\"monospace\" font-size=\"24\" "
            "text-anchor=\"middle\" fill=\"black\">ABC</text>");
  EXPECT_EQ(l[4], "</svg>");
  // 68 modules scaled by 8 = 544 pixels, centred at 28; every one of the 150
  // rows holds the same bars, and the first bar of the start code is 2 wide.
  ASSERT_TRUE(l[2].starts_with("  <path d=\"M28 0 h16 v1 h-16 z ")) << l[2];
  ASSERT_TRUE(l[2].ends_with(" z \" fill=\"black\"/>")) << l[2];
  for (int y : {0, 75, 149}) {
    EXPECT_NE(l[2].find("M28 " + std::to_string(y) + " h16 v1 h-16 z "), std::string::npos) << y;
  }
  EXPECT_EQ(l[2].find(" 150 h"), std::string::npos);
}

// The pixels a path's sub-paths fill: each is "M<x> <y> h<len> v<rows>
// h-<len> z", a rectangle. Counts how often each pixel is covered.
std::vector<int> coverage(const std::string& svg, int width, int height) {
  std::vector<int> hits(static_cast<std::size_t>(width) * height);
  auto at = svg.find("<path d=\"");
  std::istringstream d(svg.substr(at + 9, svg.find('"', at + 9) - at - 9));
  std::string m, h, v, back, z;
  while (d >> m) {
    int x = std::stoi(m.substr(1)), y, len, rows;
    d >> y >> h >> v >> back >> z;
    len = std::stoi(h.substr(1));
    rows = std::stoi(v.substr(1));
    EXPECT_EQ(back, "h-" + std::to_string(len));
    for (int yy = y; yy < y + rows; ++yy) {
      for (int xx = x; xx < x + len; ++xx) ++hits[static_cast<std::size_t>(yy) * width + xx];
    }
  }
  return hits;
}

// Both path forms fill exactly the code's dark pixels, each once; the form
// for images inside pages is never larger (and far smaller once a module
// row spans many pixel rows).
TEST(BarcodeSvg, ModuleRowPathsFillTheSamePixels) {
  struct Row {
    const char* type;
    const char* data;
    int width, height;
  } rows[] = {
      {"qr", "https://example.com/orders/4711", 256, 256},
      {"qr", "x", 113, 75},
      {"code128", "ABC-1234567890", 151, 45},
      {"code39", "CODE39", 600, 150},
      {"ean13", "4006381333931", 300, 100},
      {"itf", "12345678", 200, 60},
      {"datamatrix", "Data Matrix 123", 120, 120},
  };
  for (const auto& row : rows) {
    BarcodeOptions o = default_options(row.type);
    o.width = row.width;
    o.height = row.height;
    o.show_text = false;
    auto code = generate(row.type, row.data, o);
    ASSERT_TRUE(code) << row.type << ": " << code.error().what();
    std::vector<int> want(static_cast<std::size_t>(code->width()) * code->height());
    for (int y = 0; y < code->height(); ++y) {
      for (int x = 0; x < code->width(); ++x) {
        want[static_cast<std::size_t>(y) * code->width() + x] = code->dark(x, y) ? 1 : 0;
      }
    }
    auto pixel = barcode_to_svg(&*code, o, SvgPaths::PixelRows);
    auto module = barcode_to_svg(&*code, o, SvgPaths::ModuleRows);
    ASSERT_TRUE(pixel && module) << row.type;
    EXPECT_EQ(coverage(*pixel, code->width(), code->height()), want) << row.type;
    EXPECT_EQ(coverage(*module, code->width(), code->height()), want) << row.type;
    // Apart from the path the documents are the same.
    auto without_path = [](std::string s) {
      auto at = s.find("<path d=\"") + 9;
      return s.erase(at, s.find('"', at) - at);
    };
    EXPECT_EQ(without_path(*module), without_path(*pixel)) << row.type;
    EXPECT_LE(module->size(), pixel->size()) << row.type;
  }
}

TEST(BarcodeSvg, QRCentredWithoutText) {
  const BarcodeOptions o = default_options("qr");
  auto code = generate("qr", "hello", o);
  ASSERT_TRUE(code.has_value());
  // "hello" fits version 1 (21 modules): k = 12, 252 pixels, margins of 2.
  ASSERT_EQ(code->modules_width(), 21);
  EXPECT_EQ(code->scale_x(), 12);
  EXPECT_EQ(code->offset_x(), 2);
  const std::string svg = svg_of("qr", "hello", o);
  const auto l = lines(svg);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0],
            "<svg viewBox=\"0 0 256 256\" xmlns=\"http://www.w3.org/2000/svg\" "
            "shape-rendering=\"crispEdges\">");
  EXPECT_EQ(l[1], "  <rect width=\"256\" height=\"256\" fill=\"white\"/>");
  EXPECT_EQ(l[3], "  ");
  // The finder pattern's top edge: 7 dark modules from the top-left corner.
  EXPECT_TRUE(l[2].starts_with("  <path d=\"M2 2 h84 v1 h-84 z ")) << l[2].substr(0, 60);
  EXPECT_EQ(l[2].find(" 1 h"), std::string::npos);    // top margin row empty
  EXPECT_EQ(l[2].find(" 254 h"), std::string::npos);  // bottom margin row empty
  EXPECT_NE(l[2].find(" 253 h"), std::string::npos);
}

TEST(BarcodeSvg, UnscaledLinearCodeHasTwentyPixelTextBand) {
  BarcodeOptions o = default_options("code128");
  o.height = 0;
  const auto l = lines(svg_of("code128", "ABC", o));
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0],
            "<svg viewBox=\"0 0 68 21\" xmlns=\"http://www.w3.org/2000/svg\" "
            "shape-rendering=\"crispEdges\">");
  EXPECT_EQ(l[3],
            "  <text x=\"34\" y=\"15\" font-family=\"monospace\" font-size=\"16\" "
            "text-anchor=\"middle\" fill=\"black\">ABC</text>");
  EXPECT_TRUE(l[2].starts_with("  <path d=\"M0 0 h2 v1 h-2 z M3 0 h1 v1 h-1 z ")) << l[2];
}

TEST(BarcodeSvg, EanTextCarriesCheckDigit) {
  const auto l = lines(svg_of("ean13", "590123412345", default_options("ean13")));
  ASSERT_EQ(l.size(), 5u);
  EXPECT_NE(l[3].find(">5901234123457</text>"), std::string::npos) << l[3];
}

TEST(BarcodeSvg, ColoursAndTextAreEscaped) {
  BarcodeOptions o = default_options("code128");
  o.foreground_color = "red\"/><script>x</script>";
  o.background_color = "a&b";
  const std::string svg = svg_of("code128", "<a>&\"b\"", o);
  EXPECT_EQ(svg.find("<script"), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill=\"a&amp;b\"/>"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"red&#34;/&gt;&lt;script&gt;x&lt;/script&gt;\">"), std::string::npos);
  EXPECT_NE(svg.find(">&lt;a&gt;&amp;\"b\"</text>"), std::string::npos) << svg;
}

TEST(BarcodeSvg, CharactersXmlCannotCarryAreReplaced) {
  // Code 128 encodes control characters, and QR any bytes; the document must
  // still parse, so such characters are shown as U+FFFD.
  const std::string svg = svg_of("code128",
                                 "A\x01"
                                 "B",
                                 default_options("code128"));
  EXPECT_NE(svg.find(">A\xEF\xBF\xBD"
                     "B</text>"),
            std::string::npos);
  BarcodeOptions o = default_options("qr");
  o.show_text = true;
  const std::string qr = svg_of("qr",
                                "x\xFF"
                                "y\xC3\xA9",
                                o);
  EXPECT_NE(qr.find(">x\xEF\xBF\xBD"
                    "y\xC3\xA9</text>"),
            std::string::npos);
}

TEST(BarcodeSvg, HostileInputStaysWellFormed) {
  struct Row {
    const char* name;
    const char* type;
    std::string data;
    std::string fg;
  };
  for (const Row& r : {
           Row{"markup_in_data", "qr", "</text><script>alert(1)</script>", "black"},
           Row{"entities_in_data", "code128", "&amp; & &#x3C; <!-- -->", "black"},
           Row{"cdata_in_data", "qr", "<![CDATA[ x ]]>", "black"},
           Row{"quote_in_colour", "qr", "x", "red\" onload=\"alert(1)"},
           Row{"markup_in_colour", "code128", "X", "\"/><image href=\"x\"/><path d=\""},
       }) {
    BarcodeOptions o = default_options(r.type);
    o.show_text = true;
    o.foreground_color = r.fg;
    const std::string svg = svg_of(r.type, r.data, o);
    std::istringstream in(svg);
    boost::property_tree::ptree doc;
    ASSERT_NO_THROW(boost::property_tree::read_xml(in, doc)) << r.name << "\n" << svg;
    // Only rect, path and text, and the texts read back as they were given.
    const auto& root = doc.get_child("svg");
    std::size_t elements = 0;
    for (const auto& child : root) elements += child.first != "<xmlattr>";
    EXPECT_EQ(elements, 3u) << r.name;
    EXPECT_EQ(root.get<std::string>("text"), r.data) << r.name;
    EXPECT_EQ(root.get<std::string>("path.<xmlattr>.fill"), r.fg) << r.name;
  }
}

TEST(BarcodeSvg, NilCodeFails) {
  auto svg = barcode_to_svg(nullptr, default_options("qr"));
  ASSERT_FALSE(svg.has_value());
  EXPECT_EQ(svg.error().what(), "barcode is nil");
}

}  // namespace
}  // namespace vell::barcodes
