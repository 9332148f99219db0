// The PNG form: the background everywhere and dark pixels in the foreground
// colour, both from the small colour table of parse_color.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <span>

#include "core/ascii.h"
#include "pdf/barcodes/barcodes.h"

namespace vell::barcodes {

namespace {

struct NamedColor {
  std::string_view name;
  Rgba color;
};

constexpr std::array<NamedColor, 9> kColors{{
    {"black", kBlack},
    {"#000", kBlack},
    {"#000000", kBlack},
    {"white", kWhite},
    {"#fff", kWhite},
    {"#ffffff", kWhite},
    {"red", {255, 0, 0, 255}},
    {"green", {0, 255, 0, 255}},
    {"blue", {0, 0, 255, 255}},
}};

// Where libpng's callbacks write: the output bytes and the first error text.
struct PngSink {
  std::string* out;
  char error[200];
};

void write_data(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    sink->out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    stored = false;  // no C++ exception may unwind through libpng's C frames
  }
  if (!stored) png_error(png, "out of memory");
}

void flush_data(png_structp) {}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// One packed row of palette indices (1 bit each, most significant bit
// first): 1 for a dark pixel, 0 for the background.
void fill_row(std::span<png_byte> row, const Barcode& code, int module_row) {
  std::fill(row.begin(), row.end(), 0);
  if (module_row < 0) return;
  const int k = code.scale_x();
  const int x0 = code.offset_x();
  for (int mx = 0; mx < code.modules_width(); ++mx) {
    if (!code.module_dark(mx, module_row)) continue;
    for (int x = x0 + mx * k; x < x0 + (mx + 1) * k; ++x) {
      row[x >> 3] |= static_cast<png_byte>(0x80 >> (x & 7));
    }
  }
}

// Runs between setjmp and longjmp: holds no object with a destructor, so an
// error jump leaks nothing. The row buffer belongs to the caller.
bool write_rows(png_structp png, png_infop info, const Barcode& code, Rgba fg, Rgba bg,
                std::span<png_byte> row) {
  if (setjmp(png_jmpbuf(png))) return false;
  // The image has two colours, so it is stored as a two-entry palette with
  // one bit per pixel: it decodes to the same RGBA pixels at a 32nd of the
  // data to compress. Every table colour is opaque, so no alpha is stored.
  png_set_IHDR(png, info, code.width(), code.height(), 1, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{bg.r, bg.g, bg.b}, {fg.r, fg.g, fg.b}};
  png_set_PLTE(png, info, palette, 2);
  // Scaled codes repeat each row many times: the "up" filter turns a repeated
  // row into zeros, which the fastest zlib level with a small hash table
  // (cheap to set up per image) compresses well.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_compression_mem_level(png, 4);
  png_write_info(png, info);
  int filled = -2;  // module row held in `row`; -1 is a margin row
  for (int y = 0; y < code.height(); ++y) {
    const int module_row = code.module_row(y);
    if (module_row != filled) {
      fill_row(row, code, module_row);
      filled = module_row;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

Rgba parse_color(std::string_view text, Rgba def) {
  char lower[8];
  if (text.size() > sizeof lower) return def;
  std::transform(text.begin(), text.end(), lower, [](char c) { return ascii::to_lower(c); });
  const std::string_view key(lower, text.size());
  for (const NamedColor& c : kColors) {
    if (c.name == key) return c.color;
  }
  return def;
}

Result<std::string> generate_png(std::string_view type, std::string_view data,
                                 const BarcodeOptions& options) {
  auto code = generate(type, data, options);
  if (!code) return fail(code.error());
  const Rgba fg = parse_color(options.foreground_color, kBlack);
  const Rgba bg = parse_color(options.background_color, kWhite);

  std::string out;
  out.reserve(1024);  // most codes fit
  PngSink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (png == nullptr) return fail("can not create PNG writer");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail("can not create PNG writer");
  }
  png_set_write_fn(png, &sink, write_data, flush_data);
  // One packed row; the size bound keeps it small enough for the stack.
  std::array<png_byte, (kMaxBarcodeSide + 7) / 8> row;
  const auto row_bytes = (static_cast<std::size_t>(code->width()) + 7) / 8;
  const bool ok = write_rows(png, info, *code, fg, bg, std::span(row.data(), row_bytes));
  png_destroy_write_struct(&png, &info);
  if (!ok) return fail(std::string(sink.error));  // the encoder's own text
  return out;
}

}  // namespace vell::barcodes
