// Barcode rendering: turns a text into a barcode or QR-code image, as an SVG
// document or as PNG bytes. Stateless: every call builds its own code, image
// and text, so any number of threads may call these functions at once. Logs
// nothing; every failure comes back as an Error with the texts callers
// (the custom-element pass and the barcode endpoint) pass on unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vell::barcodes {

// The lower-case symbology name: "qr", "datamatrix", "code128", "code39",
// "ean8", "ean13", "upca", "itf". No case folding here; callers fold case.
using BarcodeType = std::string;

// QR error-correction levels (QRLevel).
inline constexpr std::uint8_t kQRLevelL = 0;
inline constexpr std::uint8_t kQRLevelM = 1;
inline constexpr std::uint8_t kQRLevelQ = 2;
inline constexpr std::uint8_t kQRLevelH = 3;
// QR encoding modes (QRMode).
inline constexpr std::uint8_t kQRModeAuto = 0;
inline constexpr std::uint8_t kQRModeNumeric = 1;
inline constexpr std::uint8_t kQRModeAlphanumeric = 2;
inline constexpr std::uint8_t kQRModeByte = 3;

// The largest raster either side may have, in pixels.
inline constexpr int kMaxBarcodeSide = 4096;

struct BarcodeOptions {
  // Target size in pixels; scaling happens only when both are above 0.
  int width = 0;
  int height = 0;
  // SVG only: print the encoded text below the code.
  bool show_text = false;
  // Colour of dark modules (and of the text) and of everything else. SVG uses
  // the texts as they come; PNG knows only a few names (see parse_color).
  std::string foreground_color = "black";
  std::string background_color = "white";
  std::uint8_t qr_level = kQRLevelM;
  std::uint8_t qr_mode = kQRModeAuto;
  // Code 39: append the modulo-43 check character / full-ASCII mode.
  bool include_checksum = false;
  bool full_ascii_code39 = false;
};

// The starting options for a type: its default size and text flag, black on
// white, QR level M in automatic mode. Unknown names get 600 x 150 with text.
BarcodeOptions default_options(std::string_view type);

// An encoded code: a raster of width x height pixels, each dark or light,
// built from a module matrix placed at an offset and scaled per axis. A
// one-dimensional code has one module row spanning its whole height.
class Barcode {
 public:
  // An unscaled code; modules holds modules_w * modules_h entries, row-major.
  Barcode(std::string content, int modules_w, int modules_h, std::vector<std::uint8_t> modules);

  // The text the symbol holds (EAN: with its check digit).
  const std::string& content() const { return content_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool dark(int x, int y) const;

  int modules_width() const { return modules_w_; }
  int modules_height() const { return modules_h_; }
  // The module row shown at pixel row y, or -1 for a margin row.
  int module_row(int y) const;
  // Pixel column where the code starts and the width in pixels of one module.
  int offset_x() const { return offset_x_; }
  int scale_x() const { return scale_x_; }
  bool module_dark(int mx, int my) const {
    return modules_[static_cast<std::size_t>(my) * modules_w_ + mx] != 0;
  }

 private:
  friend Result<Barcode> generate(std::string_view, std::string_view, const BarcodeOptions&);

  // Scales to exactly width x height pixels by a whole factor, centred; fails
  // when the code does not fit.
  Result<> scale_2d(int width, int height);
  Result<> scale_1d(int width, int height);

  std::string content_;
  int modules_w_;
  int modules_h_;
  std::vector<std::uint8_t> modules_;  // row-major, 1 = dark
  int width_;
  int height_;
  int scale_x_ = 1;
  int scale_y_ = 1;
  int offset_x_ = 0;
  int offset_y_ = 0;
};

// Encodes the trimmed data as the named symbology and, when Width and Height
// are both above 0, scales it to that size. Either side of the raster above
// kMaxBarcodeSide fails ("barcode size %dx%d exceeds the maximum of ...").
Result<Barcode> generate(std::string_view type, std::string_view data,
                         const BarcodeOptions& options);

// How an SVG draws its dark runs; both give the same picture.
enum class SvgPaths {
  // One sub-path per dark run of every pixel row: the barcode endpoint's form.
  PixelRows,
  // One sub-path per dark run of every module row, as tall as the pixel rows
  // that row covers: the form for images inside pages, many times smaller
  // (a Code 128 of 45 pixel rows has one module row).
  ModuleRows,
};

// The SVG document of Generate's code (see barcode_to_svg).
Result<std::string> generate_svg(std::string_view type, std::string_view data,
                                 const BarcodeOptions& options,
                                 SvgPaths paths = SvgPaths::PixelRows);

// PNG bytes of Generate's code: the background colour everywhere and dark
// pixels in the foreground colour (stored as a two-entry palette, one bit per
// pixel, so it decodes to those exact RGBA values). show_text has no effect.
Result<std::string> generate_png(std::string_view type, std::string_view data,
                                 const BarcodeOptions& options);

// Internal, exposed for tests.
// The five-line SVG document of a code; fails with "barcode is nil" on null.
Result<std::string> barcode_to_svg(const Barcode* code, const BarcodeOptions& options,
                                   SvgPaths paths = SvgPaths::PixelRows);

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
inline constexpr Rgba kBlack{0, 0, 0, 255};
inline constexpr Rgba kWhite{255, 255, 255, 255};
// The colour named by text (lower-cased first) in the small PNG colour table,
// or def for any other text.
Rgba parse_color(std::string_view text, Rgba def);

}  // namespace vell::barcodes
