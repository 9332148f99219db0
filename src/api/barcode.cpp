// The barcode endpoint: one barcode or QR code as SVG or PNG from the query.
// No browser is involved.
#include <algorithm>
#include <charconv>
#include <limits>

#include "api/errors.h"
#include "api/handler.h"
#include "core/ascii.h"
#include "pdf/barcodes/barcodes.h"

namespace vell::api {

namespace {

// A decimal integer; anything that does not parse counts as 0, and a value
// too large for an int as the largest int.
int parse_size(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (end != digits.data() + digits.size() || digits.empty()) return 0;
  if (ec == std::errc::result_out_of_range) {
    return digits[0] == '-' ? 0 : std::numeric_limits<int>::max();
  }
  if (ec != std::errc()) return 0;
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < 0) return 0;
  return static_cast<int>(v);
}

}  // namespace

void Handler::generate_barcode(http::Response& w, http::Request& r) const {
  std::string data = r.query("data");
  if (data.empty()) {
    respond_error(w, 400, "Data is required");
    return;
  }
  std::string type = r.query("type");
  type = ascii::to_lower(type.empty() ? "code128" : type);
  std::string format = ascii::to_lower(r.query("format"));

  barcodes::BarcodeOptions opts = barcodes::default_options(type);
  if (int width = parse_size(r.query("width")); width > 0) opts.width = width;
  if (int height = parse_size(r.query("height")); height > 0) opts.height = height;
  if (std::string fg = r.query("fg"); !fg.empty()) opts.foreground_color = fg;
  if (std::string bg = r.query("bg"); !bg.empty()) opts.background_color = bg;
  if (std::string text = r.query("text"); !text.empty()) opts.show_text = text == "true";

  if (format == "png") {
    auto png = barcodes::generate_png(type, data, opts);
    if (!png) {
      respond_error(w, 500, "Failed to generate PNG: " + png.error().what());
      return;
    }
    w.headers().set("Content-Type", "image/png");
    w.write_header(200);
    w.write(std::move(*png));
    return;
  }
  auto svg = barcodes::generate_svg(type, data, opts);
  if (!svg) {
    respond_error(w, 500, "Failed to generate SVG: " + svg.error().what());
    return;
  }
  w.headers().set("Content-Type", "image/svg+xml");
  w.write_header(200);
  w.write(std::move(*svg));
}

}  // namespace vell::api
