// CSS lengths of the qr-code and bar-code elements: a width and a height
// read as the custom-element pass reads them, then the code drawn at that
// size, as the element would be.
//
// Input: the width, NUL, the height, NUL, one byte choosing the symbology,
// then the code's data.
//
// Invariants: the default stands only for a length that cannot be read
// (two defaults give the same size for any readable length); a size in
// pixels reads as itself; a drawn code stays within the raster limit.
#include <array>
#include <string>

#include "fuzz_input.h"
#include "html/escape.h"
#include "pdf/barcodes/barcodes.h"
#include "pdf/components.h"

namespace {

using namespace vell;

constexpr std::array<const char*, 9> kTypes = {"qr",   "datamatrix", "code128", "code39", "ean8",
                                               "ean13", "upca",      "itf",     "unknown"};

std::int64_t pixels(std::string_view css, std::int64_t default_pixels) {
  std::int64_t a = pdf::parse_css_to_pixels(css, default_pixels);
  std::int64_t b = pdf::parse_css_to_pixels(css, default_pixels ^ 0x5a5a);
  FUZZ_CHECK(a == b || (a == default_pixels && b == (default_pixels ^ 0x5a5a)));
  return a;
}

int to_int(std::int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::string width(in.part());
  std::string height(in.part());
  std::string_view type = kTypes[in.byte() % kTypes.size()];
  std::string_view text = in.rest();

  // A whole number of pixels is that number.
  if (width.size() <= 15 && !width.empty() &&
      width.find_first_not_of("0123456789") == std::string::npos) {
    FUZZ_CHECK(pdf::parse_css_to_pixels(width + "px", -1) == std::stoll(width));
  }

  // Only plain CSS values reach the element's size.
  if (!html::is_plain_css_value(width)) width.clear();
  if (!html::is_plain_css_value(height)) height.clear();
  barcodes::BarcodeOptions options = barcodes::default_options(type);
  options.width = to_int(pixels(width, options.width));
  options.height = to_int(pixels(height, options.height));
  if (text.empty()) return 0;
  if (auto code = barcodes::generate(type, text, options)) {
    FUZZ_CHECK(code->width() <= barcodes::kMaxBarcodeSide);
    FUZZ_CHECK(code->height() <= barcodes::kMaxBarcodeSide);
  }
  (void)barcodes::generate_svg(type, text, options);
  return 0;
}
