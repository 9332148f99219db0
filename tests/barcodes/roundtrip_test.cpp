// Every symbology read back: the PNG we write is decoded with libpng and the
// pixels are handed to zxing-cpp's reader, which must find the same text.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pdf/barcodes/barcodes.h"
#include "png_reader.h"

namespace vell::barcodes {
namespace {

using testing_png::decode_png;
using testing_png::Image;

// As on a page: the code with white space around it.
Image with_quiet_zone(const Image& in, int border) {
  Image out;
  out.width = in.width + 2 * border;
  out.height = in.height + 2 * border;
  // Filling every byte with 255 makes the border opaque white, alpha included.
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 255);
  for (int y = 0; y < in.height; ++y) {
    // Copied row by row because the two images have different row lengths. With a width of 100 and
    // a border of 40 the output is 180 wide, and the first source pixel lands at index 40 * 180 +
    // 40 = 7240.
    std::copy_n(&in.rgba[static_cast<std::size_t>(y) * in.width * 4], in.width * 4,
                &out.rgba[(static_cast<std::size_t>(y + border) * out.width + border) * 4]);
  }
  return out;
}

// expected is kept apart from data because the two can differ: surrounding space is trimmed and a
// missing EAN check digit is added. An empty adjust or hints leaves the defaults alone.
struct RoundTrip {
  const char* name;
  const char* type;
  std::string data;
  std::string expected;
  std::function<void(BarcodeOptions&)> adjust;
  std::function<void(ZXing::DecodeHints&)> hints;
};

class BarcodeRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Shared by both size tests. It returns void because the ASSERT macros leave the function with a
// bare return, which ends only this helper, so callers should do nothing after it.
void read_back(const RoundTrip& c, const BarcodeOptions& o) {
  auto png = generate_png(c.type, c.data, o);
  ASSERT_TRUE(png.has_value()) << png.error().what();
  const Image image = decode_png(*png);
  // With a side of zero or less the symbol keeps its natural size, and there is no requested size
  // to compare with.
  if (o.width > 0 && o.height > 0) {
    EXPECT_EQ(image.width, o.width);
    EXPECT_EQ(image.height, o.height);
  }
  // Readers look for light space around a symbol, and the image's own margin shrinks to nothing
  // when the size is a whole multiple of the module count.
  const Image framed = with_quiet_zone(image, 40);
  ZXing::DecodeHints hints;
  if (c.hints) c.hints(hints);
  // The view passed in only points at framed's pixels, so framed must outlive the call. RGBX reads
  // four bytes a pixel and ignores the last.
  const ZXing::Result r = ZXing::ReadBarcode(
      {framed.rgba.data(), framed.width, framed.height, ZXing::ImageFormat::RGBX}, hints);
  ASSERT_TRUE(r.isValid()) << c.name << " at " << o.width << "x" << o.height;
  EXPECT_EQ(r.text(), c.expected) << c.name;
}

TEST_P(BarcodeRoundTrip, AtDefaultSize) {
  const RoundTrip& c = GetParam();
  BarcodeOptions o = default_options(c.type);
  if (c.adjust) c.adjust(o);
  read_back(c, o);
}

TEST_P(BarcodeRoundTrip, AtCustomSize) {
  const RoundTrip& c = GetParam();
  BarcodeOptions o = default_options(c.type);
  if (c.adjust) c.adjust(o);
  // Odd additions make uneven margins likely, and a QR code goes from 256x256 to 549x337, no
  // longer square. This runs after adjust, so a row's own width grows too: 1900 becomes 3837,
  // still under the 4096 bound. A row wider than 2029 would go over it.
  o.width = o.width * 2 + 37;
  o.height = o.height + 81;
  read_back(c, o);
}

auto level(std::uint8_t l) {
  return [l](BarcodeOptions& o) { o.qr_level = l; };
}
auto mode(std::uint8_t m) {
  return [m](BarcodeOptions& o) { o.qr_mode = m; };
}
// Leaves the height at the type's default. It is needed where the default width is too small: 100
// itf digits take 50 * 18 + 9 = 909 modules, more than the default 600, while 1900 gives two
// pixels a module.
auto wide(int w) {
  return [w](BarcodeOptions& o) { o.width = w; };
}

// The count has to stay even, since itf encodes digits in pairs.
const std::string kDigits100 =
    "1234567890123456789012345678901234567890123456789012345678901234567890"
    "123456789012345678901234567890";

// Two code39 rows need hints that match their options. With the checksum, the reader verifies the
// check character, and the expected text does not contain it. In full ASCII mode a lower-case
// letter is written as a pair of symbols, which the reader joins again only in extended mode. For
// "ean8" with 13 digits the reader must find the EAN-13 number.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, BarcodeRoundTrip,
    testing::Values(
        RoundTrip{"qr_text", "qr", "hello world", "hello world", {}, {}},
        RoundTrip{"qr_trimmed", "qr", "  \t hello\n", "hello", {}, {}},
        RoundTrip{"qr_alphanumeric", "qr", "HELLO 123 $%*+-./:", "HELLO 123 $%*+-./:", {}, {}},
        RoundTrip{"qr_numeric", "qr", "0123456789", "0123456789", {}, {}},
        RoundTrip{
            "qr_utf8", "qr", "h\xC3\xA9llo \xE2\x82\xAC", "h\xC3\xA9llo \xE2\x82\xAC", {}, {}},
        RoundTrip{"qr_level_l", "qr", "level L", "level L", level(kQRLevelL), {}},
        RoundTrip{"qr_level_h", "qr", "level H", "level H", level(kQRLevelH), {}},
        RoundTrip{"qr_mode_numeric", "qr", "31415926", "31415926", mode(kQRModeNumeric), {}},
        RoundTrip{"qr_mode_alphanumeric", "qr", "ABC 42", "ABC 42", mode(kQRModeAlphanumeric), {}},
        RoundTrip{"qr_mode_byte", "qr", "bytes 42", "bytes 42", mode(kQRModeByte), {}},
        RoundTrip{"qr_large",
                  "qr",
                  std::string(1000, 'x'),
                  std::string(1000, 'x'),
                  [](BarcodeOptions& o) { o.width = o.height = 800; },
                  {}},
        RoundTrip{
            "datamatrix", "datamatrix", "Hello, Data Matrix 123", "Hello, Data Matrix 123", {}, {}},
        RoundTrip{"datamatrix_utf8",
                  "datamatrix",
                  "\xE2\x82\xAC 5 h\xC3\xA9",
                  "\xE2\x82\xAC 5 h\xC3\xA9",
                  {},
                  {}},
        RoundTrip{"code128", "code128", "ABC", "ABC", {}, {}},
        RoundTrip{"code128_mixed", "code128", "Hello-128 abc 0042", "Hello-128 abc 0042", {}, {}},
        RoundTrip{"code128_control", "code128", "A\tB", "A\tB", {}, {}},
        RoundTrip{"code39", "code39", "CODE-39 $/+%.", "CODE-39 $/+%.", {}, {}},
        RoundTrip{"code39_checksum", "code39", "CHECK 43", "CHECK 43",
                  [](BarcodeOptions& o) { o.include_checksum = true; },
                  [](ZXing::DecodeHints& h) { h.setValidateCode39CheckSum(true); }},
        RoundTrip{"code39_full_ascii", "code39", "Full ascii: a*b!", "Full ascii: a*b!",
                  [](BarcodeOptions& o) { o.full_ascii_code39 = true; },
                  [](ZXing::DecodeHints& h) { h.setTryCode39ExtendedMode(true); }},
        RoundTrip{"ean8_seven", "ean8", "9638507", "96385074", {}, {}},
        RoundTrip{"ean8_eight", "ean8", "96385074", "96385074", {}, {}},
        RoundTrip{"ean13_twelve", "ean13", "590123412345", "5901234123457", {}, {}},
        RoundTrip{"ean13_thirteen", "ean13", "5901234123457", "5901234123457", {}, {}},
        RoundTrip{"upca_twelve", "upca", "590123412345", "5901234123457", {}, {}},
        RoundTrip{"ean8_with_thirteen", "ean8", "4006381333931", "4006381333931", wide(400), {}},
        RoundTrip{"itf", "itf", "12345678", "12345678", {}, {}},
        RoundTrip{"itf_long", "itf", kDigits100, kDigits100, wide(1900), {}}),
    [](const testing::TestParamInfo<RoundTrip>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vell::barcodes
