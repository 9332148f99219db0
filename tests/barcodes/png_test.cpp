// PNG output: the colour table, the pixels (the same raster the SVG draws),
// and the form of the file.
#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "pdf/barcodes/barcodes.h"
#include "png_reader.h"

namespace vell::barcodes {
namespace {

using testing_png::Image;

// Checks PNG output by decoding it and comparing pixels with the parsed colours, the SVG path and
// the raster from generate. Tests get their images through png_of, which also requires a two-entry
// palette in the file; on a generation error it records a failure and returns an empty image.
// svg_raster turns the SVG path back into a grid, so both outputs can be compared pixel by pixel
// at the same size.
Image png_of(std::string_view type, std::string_view data, const BarcodeOptions& o) {
  auto png = generate_png(type, data, o);
  EXPECT_TRUE(png.has_value()) << (png ? "" : png.error().what());
  if (!png) return Image{};
  Image img = testing_png::decode_png(*png);
  // Two colours stored as a two-entry palette; read back as 8-bit RGBA.
  EXPECT_TRUE(img.stored_format & PNG_FORMAT_FLAG_COLORMAP);
  EXPECT_EQ(img.colormap_entries, 2u);
  return img;
}

TEST(BarcodeColor, Table) {
  constexpr Rgba kRed{255, 0, 0, 255};
  constexpr Rgba kGreen{0, 255, 0, 255};
  constexpr Rgba kBlue{0, 0, 255, 255};
  // Differs from every named colour in all four channels taken together, so a fallback can't be
  // mistaken for a match.
  constexpr Rgba kDefault{1, 2, 3, 4};
  struct Row {
    const char* name;
    const char* text;
    Rgba want;
  };
  // Names match in any letter case but only as a whole: " red" and "blackblackblack" both give the
  // fallback. Hex forms are known for black and white, while the one for red is not.
  for (const Row& r : {
           Row{"black", "black", kBlack},
           Row{"black_short_hex", "#000", kBlack},
           Row{"black_hex", "#000000", kBlack},
           Row{"white", "white", kWhite},
           Row{"white_short_hex", "#fff", kWhite},
           Row{"white_hex_upper", "#FFFFFF", kWhite},
           Row{"red_upper", "RED", kRed},
           Row{"green_mixed", "Green", kGreen},
           Row{"blue", "blue", kBlue},
           Row{"red_hex_unknown", "#ff0000", kDefault},
           Row{"rgb_unknown", "rgb(0,0,0)", kDefault},
           Row{"not_trimmed", " red", kDefault},
           Row{"empty", "", kDefault},
           Row{"long", "blackblackblack", kDefault},
       }) {
    EXPECT_EQ(parse_color(r.text, kDefault), r.want) << r.name;
  }
}

// The dark pixels the SVG path paints, as a grid.
std::vector<std::vector<bool>> svg_raster(const std::string& svg, int width, int height) {
  // Indexed as dark[y][x], row first.
  std::vector<std::vector<bool>> dark(height, std::vector<bool>(width, false));
  // 9 is the length of the searched text, so begin lands on the first M of the path data.
  const std::size_t begin = svg.find("<path d=\"") + 9;
  const std::size_t end = svg.find('"', begin);
  const char* p = svg.data() + begin;
  const char* last = svg.data() + end;
  while (p < last) {
    // Each piece of the path is a closed run one pixel high. "M18 3 h21 v1 h-21 z " gives x = 18,
    // y = 3 and w = 21, and marks x 18 to 38 in row 3. The way back, w2, must equal w or the shape
    // would not be a rectangle.
    int x = 0, y = 0, w = 0, w2 = 0;
    EXPECT_EQ(*p, 'M');
    p = std::from_chars(p + 1, last, x).ptr;
    p = std::from_chars(p + 1, last, y).ptr;
    EXPECT_EQ(std::string_view(p, 2), " h");
    p = std::from_chars(p + 2, last, w).ptr;
    EXPECT_EQ(std::string_view(p, 6), " v1 h-");
    p = std::from_chars(p + 6, last, w2).ptr;
    EXPECT_EQ(w, w2);
    EXPECT_EQ(std::string_view(p, 3), " z ");
    p += 3;
    // at() throws when a run leaves the grid, so a path drawn outside the image fails the test.
    for (int i = x; i < x + w; ++i) dark.at(y).at(i) = true;
  }
  return dark;
}

TEST(BarcodePng, SameRasterAsSvg) {
  struct Row {
    const char* type;
    const char* data;
    int width, height;
  };
  for (const Row& r :
       {Row{"qr", "raster check", 256, 256}, Row{"qr", "odd", 101, 77},
        Row{"datamatrix", "DM 1234", 200, 150}, Row{"code128", "ABC", 600, 150},
        Row{"ean8", "9638507", 320, 40}, Row{"itf", "1234", 101, 3}, Row{"code39", "A", 0, 0}}) {
    BarcodeOptions o = default_options(r.type);
    o.width = r.width, o.height = r.height;
    o.show_text = false;
    auto svg = generate_svg(r.type, r.data, o);
    ASSERT_TRUE(svg.has_value());
    const Image img = png_of(r.type, r.data, o);
    auto code = generate(r.type, r.data, o);
    ASSERT_TRUE(code.has_value());
    // Compared with the symbol and not with the row, because the 0x0 row keeps its natural size.
    ASSERT_EQ(img.width, code->width());
    ASSERT_EQ(img.height, code->height());
    const auto dark = svg_raster(*svg, img.width, img.height);
    int mismatches = 0, dark_count = 0;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const bool png_dark = img.at(x, y) == kBlack;
        EXPECT_TRUE(png_dark || img.at(x, y) == kWhite);
        // Counts a pixel once if the PNG disagrees with either the SVG or generate, so a shifted
        // raster gives one total and not thousands of failures.
        mismatches += png_dark != dark[y][x] || png_dark != code->dark(x, y);
        dark_count += png_dark;
      }
    }
    EXPECT_EQ(mismatches, 0) << r.type << " " << r.data;
    // Without this, three blank rasters would agree and pass.
    EXPECT_GT(dark_count, 0) << r.type;
  }
}

TEST(BarcodePng, ColoursFromTheTableOnly) {
  BarcodeOptions o = default_options("qr");
  o.foreground_color = "RED";
  o.background_color = "blue";
  Image img = png_of("qr", "colours", o);
  // The symbol is 21 modules wide, so k = 256 / 21 = 12 and the offset is (256 - 252) / 2 = 2.
  // Pixel (0, 0) is margin and (2, 2) is the finder's corner.
  EXPECT_EQ(img.at(0, 0), (Rgba{0, 0, 255, 255}));  // margin: background
  EXPECT_EQ(img.at(2, 2), (Rgba{255, 0, 0, 255}));  // finder corner: foreground
  o.foreground_color = "#ff0000";                   // not in the table: the default black
  o.background_color = "#abcdef";
  img = png_of("qr", "colours", o);
  EXPECT_EQ(img.at(0, 0), kWhite);
  EXPECT_EQ(img.at(2, 2), kBlack);
  // The SVG form passes the same texts through.
  auto svg = generate_svg("qr", "colours", o);
  ASSERT_TRUE(svg.has_value());
  EXPECT_NE(svg->find("fill=\"#ff0000\"/>"), std::string::npos);
  EXPECT_NE(svg->find("fill=\"#abcdef\"/>"), std::string::npos);
}

TEST(BarcodePng, TextIsNeverDrawn) {
  BarcodeOptions o = default_options("code128");
  // code128 has show_text on by default, so this image asks for text and the next one does not.
  const Image shown = png_of("code128", "ABC", o);
  o.show_text = false;
  const Image hidden = png_of("code128", "ABC", o);
  EXPECT_EQ(shown.height, 150);
  EXPECT_EQ(shown.rgba, hidden.rgba);
}

// The bound is inclusive: 4096 passes on both sides. Decoding takes 4096 * 4096 * 4 bytes, or 64
// MiB.
TEST(BarcodePng, LargestSizeIsAccepted) {
  BarcodeOptions o = default_options("qr");
  o.width = o.height = kMaxBarcodeSide;
  const Image img = png_of("qr", "big", o);
  EXPECT_EQ(img.width, kMaxBarcodeSide);
  EXPECT_EQ(img.height, kMaxBarcodeSide);
}

}  // namespace
}  // namespace vell::barcodes
