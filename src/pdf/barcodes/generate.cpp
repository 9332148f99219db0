// Encoding and scaling: checks the data each symbology accepts (with the
// failure texts callers rely on), encodes with zxing-cpp or our own linear
// patterns, and scales the module matrix to the requested pixel size.
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>

#include "pdf/barcodes/barcodes.h"
#include "pdf/barcodes/linear.h"
#include "pdf/barcodes/types.h"
#include "pdf/barcodes/utf8.h"

namespace vell::barcodes {

// A name that find_type does not know still yields usable options here, while generate refuses
// that same name. Colours, QR settings and the Code 39 flags keep the defaults of BarcodeOptions.
BarcodeOptions default_options(std::string_view type) {
  const TypeInfo* info = find_type(type);
  if (info == nullptr) info = &kUnknownType;
  BarcodeOptions o;
  o.width = info->width;
  o.height = info->height;
  o.show_text = info->show_text;
  return o;
}

// Width and height start as the module counts, with scales of 1 and offsets of 0, so one pixel is
// one module until a scale method runs.
Barcode::Barcode(std::string content, int modules_w, int modules_h,
                 std::vector<std::uint8_t> modules)
    : content_(std::move(content)),
      modules_w_(modules_w),
      modules_h_(modules_h),
      modules_(std::move(modules)),
      width_(modules_w),
      height_(modules_h) {}

int Barcode::module_row(int y) const {
  // Tested before dividing, because integer division rounds towards zero: with offset 5 and scale
  // 3, pixel row 4 would give -1 / 3 = 0 and draw the first module row in the margin.
  if (y < offset_y_) return -1;
  const int row = (y - offset_y_) / scale_y_;
  return row < modules_h_ ? row : -1;
}

bool Barcode::dark(int x, int y) const {
  const int row = module_row(y);
  if (row < 0 || x < offset_x_) return false;
  const int col = (x - offset_x_) / scale_x_;
  // The column bound must come first: module_dark checks nothing, so a column past the end would
  // read the start of the next module row, or beyond the vector in the last one.
  return col < modules_w_ && module_dark(col, row);
}

Result<> Barcode::scale_2d(int width, int height) {
  // The smaller quotient keeps modules square and inside both sides. 21 x 21 modules in 100 x 70
  // pixels give min(4, 3) = 3, a code 63 pixels wide and offsets of 18 and 3; an odd leftover
  // pixel goes to the right or bottom.
  const int k = std::min(width / modules_w_, height / modules_h_);
  if (k == 0) {
    return fail(fmt::format("can not scale barcode to an image smaller than {}x{}", modules_w_,
                            modules_h_));
  }
  // Fields change only after the fit test, so a failure leaves the code at its natural size.
  scale_x_ = scale_y_ = k;
  offset_x_ = (width - k * modules_w_) / 2;
  offset_y_ = (height - k * modules_h_) / 2;
  width_ = width;
  height_ = height;
  return {};
}

Result<> Barcode::scale_1d(int width, int height) {
  // Only the width limits the factor. 95 modules in 200 pixels give k = 2, a code of 190 pixels
  // and a left margin of 5.
  const int k = width / modules_w_;
  if (k == 0) {
    return fail(fmt::format("can not scale barcode to an image smaller than {}x1", modules_w_));
  }
  // The one module row spans the full height.
  scale_x_ = k;
  // Together with an offset of 0 this makes module_row divide each y from 0 to height - 1 down to
  // row 0, so margins exist only at the left and right.
  scale_y_ = height;
  offset_x_ = (width - k * modules_w_) / 2;
  offset_y_ = 0;
  width_ = width;
  height_ = height;
  return {};
}

namespace {

std::string quoted(std::string_view data) { return fmt::format("\"{}\"", data); }

// An empty text passes, so callers that need a digit test for it themselves: encode_itf by its
// first check, encode_ean through the lengths it accepts.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Barcode from_matrix(std::string content, const ZXing::BitMatrix& m) {
  std::vector<std::uint8_t> modules(static_cast<std::size_t>(m.width()) * m.height());
  auto it = modules.begin();
  for (int y = 0; y < m.height(); ++y) {
    for (int x = 0; x < m.width(); ++x) *it++ = m.get(x, y) ? 1 : 0;
  }
  return Barcode(std::move(content), m.width(), m.height(), std::move(modules));
}

Barcode from_modules(std::string content, std::vector<std::uint8_t> modules) {
  const int w = static_cast<int>(modules.size());
  return Barcode(std::move(content), w, 1, std::move(modules));
}

// zxing-cpp throws on data it cannot encode; `failure` is our text for that.
Result<Barcode> zxing_encode(ZXing::BarcodeFormat format, const std::wstring& input,
                             std::string content, std::string_view failure, int ecc = -1) {
  try {
    ZXing::MultiFormatWriter writer(format);
    writer.setMargin(0);  // the natural module matrix: no quiet zone
    // Symbologies without a level pass the default of -1, which leaves the writer's own setting
    // alone.
    if (ecc >= 0) writer.setEccLevel(ecc);
    const ZXing::BitMatrix matrix = writer.encode(input, 0, 0);
    // The scale methods divide by the module counts, so an empty matrix has to end here as a
    // failure.
    if (matrix.width() <= 0 || matrix.height() <= 0) return fail(std::string(failure));
    return from_matrix(std::move(content), matrix);
  } catch (const std::exception&) {
    return fail(std::string(failure));
  }
}

// The bytes of UTF-8 text, one wide character each: zxing-cpp then encodes
// them as they are (byte mode over the UTF-8 text, no ECI segment).
std::wstring bytes_as_wide(std::string_view s) {
  std::wstring w(s.size(), L'\0');
  // The step through unsigned char matters where char is signed: byte 0xC3 must stay 0xC3 instead
  // of widening from a negative value. "é" (C3 A9) becomes two wide characters.
  std::transform(s.begin(), s.end(), w.begin(),
                 [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
  return w;
}

// QR ---------------------------------------------------------------------

constexpr std::string_view kQRAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
constexpr std::string_view kQRModeNames[] = {"", "Numeric", "AlphaNumeric", "Unicode"};

// Characters (bytes in byte mode) the largest symbol holds, by mode and level.
constexpr std::array<std::array<std::size_t, 4>, 4> kQRCapacity{{
    {0, 0, 0, 0},
    {7089, 5596, 3993, 3057},  // numeric
    {4296, 3391, 2420, 1852},  // alphanumeric
    {2953, 2331, 1663, 1273},  // byte
}};

// zxing-cpp's 0-8 scale: L 0-2, M 3-4, Q 5-6, H 7-8.
constexpr std::array<int, 4> kQRZxingEcc{1, 3, 5, 7};

// Lower-case letters are not in the alphanumeric set, so "AB-1" fits that mode and "ab-1" needs
// byte mode. An empty text fits every mode.
bool fits_qr_mode(std::string_view data, int mode) {
  switch (mode) {
    case kQRModeNumeric:
      return all_digits(data);
    case kQRModeAlphanumeric:
      return std::all_of(data.begin(), data.end(),
                         [](char c) { return kQRAlphanumeric.find(c) != std::string_view::npos; });
    default:
      return true;
  }
}

Result<Barcode> encode_qr(std::string_view data, const BarcodeOptions& o) {
  // Level and mode are range-checked before anything else because both index the tables above.
  if (o.qr_level > kQRLevelH) {
    return fail(fmt::format("unsupported QR error correction level: {}", o.qr_level));
  }
  if (o.qr_mode > kQRModeByte) {
    return fail(fmt::format("unsupported QR encoding mode: {}", o.qr_mode));
  }
  int mode = o.qr_mode;
  if (mode == kQRModeAuto) {
    // One mode for the whole text: the most compact that can carry it.
    mode = fits_qr_mode(data, kQRModeNumeric)        ? kQRModeNumeric
           : fits_qr_mode(data, kQRModeAlphanumeric) ? kQRModeAlphanumeric
                                                     : kQRModeByte;
    // The size is in bytes, so a non-ASCII character takes two to four places. At level M, 2400
    // digits pass as numeric (limit 5596), while 2400 lower-case letters exceed the byte limit of
    // 2331.
    if (data.size() > kQRCapacity[mode][o.qr_level]) {
      return fail("No encoding found to encode " + quoted(data));
    }
  } else {
    if (!fits_qr_mode(data, mode)) {
      return fail(fmt::format("{} can not be encoded as {}", quoted(data), kQRModeNames[mode]));
    }
    // The limit is that of the requested mode, even where a denser one would do: 3000 digits at
    // level L in byte mode fail at 2953, though numeric mode holds 7089.
    if (data.size() > kQRCapacity[mode][o.qr_level]) return fail("to much data to encode");
  }
  // zxing-cpp picks the most compact single mode itself; a text that fits the
  // requested mode fits that one too and reads back the same.
  return zxing_encode(ZXing::BarcodeFormat::QRCode, bytes_as_wide(data), std::string(data),
                      "No encoding found to encode " + quoted(data), kQRZxingEcc[o.qr_level]);
}

// Linear codes -------------------------------------------------------------

constexpr std::size_t kCode128MaxLength = 80;

bool is_code128_char(char32_t c) {
  // ASCII and the four function characters FNC1-FNC4 written as U+00F1-U+00F4.
  return c < 128 || (c >= 0xF1 && c <= 0xF4);
}

Result<Barcode> encode_code128(std::string_view data) {
  std::wstring input;
  input.reserve(data.size());
  // A bad character is only noted, so that the loop reaches the end and the length error, which
  // takes precedence, reports the full count.
  bool valid = true;
  for (std::size_t i = 0; i < data.size();) {
    // next_code_point moves i past what it reads; the loop has no step of its own. Lengths here
    // are therefore code points: U+00F1 is two bytes but counts once.
    const char32_t c = next_code_point(data, i);
    valid = valid && is_code128_char(c);
    input.push_back(static_cast<wchar_t>(c));
  }
  if (input.empty() || input.size() > kCode128MaxLength) {
    return fail(fmt::format("content length should be between 1 and {} runes but got {}",
                            kCode128MaxLength, input.size()));
  }
  const std::string failure = quoted(data) + " could not be encoded";
  if (!valid) return fail(failure);
  return zxing_encode(ZXing::BarcodeFormat::Code128, input, std::string(data), failure);
}

Result<Barcode> encode_code39(std::string_view data, const BarcodeOptions& o) {
  std::string symbols;
  if (o.full_ascii_code39) {
    auto extended = code39_full_ascii(data);
    if (!extended) return fail("only ascii strings can be encoded");
    symbols = std::move(*extended);
  } else {
    // The alphabet has no '*', so data cannot contain the start and stop character.
    if (!std::all_of(data.begin(), data.end(),
                     [](char c) { return kCode39Alphabet.find(c) != std::string_view::npos; })) {
      return fail("invalid data! try full ascii mode");
    }
    symbols = data;
  }
  // Computed over the expanded symbols, not the caller's text: in full-ASCII mode "a" becomes
  // "+A", whose values 41 + 10 = 51 leave 8 modulo 43, so '8' is appended. The stored content
  // stays the plain data.
  if (o.include_checksum) symbols.push_back(code39_check_char(symbols));
  return from_modules(std::string(data), code39_modules(symbols));
}

Result<Barcode> encode_ean(std::string_view data) {
  const std::size_t n = data.size();
  // Seven or twelve digits lack their check digit and get one; eight or thirteen must already end
  // in the right one. "1234567" becomes "12345670", while "12345671" fails.
  if (!all_digits(data) || (n != 7 && n != 8 && n != 12 && n != 13)) {
    return fail("invalid ean code data");
  }
  std::string code(data);
  if (n == 7 || n == 12) {
    code.push_back(ean_check_digit(code));
  } else if (ean_check_digit(data.substr(0, n - 1)) != data.back()) {
    return fail("checksum missmatch");
  }
  // After the step above the length can only be 8 or 13, and code, check digit included, becomes
  // the content.
  const auto format = code.size() == 8 ? ZXing::BarcodeFormat::EAN8 : ZXing::BarcodeFormat::EAN13;
  return zxing_encode(format, bytes_as_wide(code), code, "invalid ean code data");
}

Result<Barcode> encode_itf(std::string_view data) {
  // Needed as its own test: an empty text has an even length and passes all_digits.
  if (data.empty()) return fail("content is empty");
  // Counted in bytes, like every length here.
  if (data.size() % 2 != 0) {
    return fail("can only encode even number of digits in interleaved mode");
  }
  // itf_modules uses each character minus '0' as a table index, so nothing but digits may reach
  // it.
  if (!all_digits(data)) return fail("can not encode " + quoted(data));
  return from_modules(std::string(data), itf_modules(data));
}

Result<Barcode> encode(const TypeInfo& type, std::string_view data, const BarcodeOptions& o) {
  switch (type.symbology) {
    case Symbology::QR:
      return encode_qr(data, o);
    case Symbology::DataMatrix:
      // zxing-cpp encodes no empty symbol; say so rather than "too much".
      if (data.empty()) return fail("content is empty");
      return zxing_encode(ZXing::BarcodeFormat::DataMatrix, bytes_as_wide(data), std::string(data),
                          "to much data to encode");
    case Symbology::Code128:
      return encode_code128(data);
    case Symbology::Code39:
      return encode_code39(data, o);
    case Symbology::EAN:
      return encode_ean(data);
    case Symbology::ITF:
      return encode_itf(data);
  }
  // Reached only by a symbology value that no case handles.
  return fail("unsupported barcode type: " + std::string(type.name));
}

Result<> check_size(int width, int height) {
  if (width > kMaxBarcodeSide || height > kMaxBarcodeSide) {
    return fail(fmt::format("barcode size {}x{} exceeds the maximum of {}x{}", width, height,
                            kMaxBarcodeSide, kMaxBarcodeSide));
  }
  return {};
}

}  // namespace

Result<Barcode> generate(std::string_view type, std::string_view data,
                         const BarcodeOptions& options) {
  const TypeInfo* info = find_type(type);
  if (info == nullptr) return fail("unsupported barcode type: " + std::string(type));
  // Surrounding space is trimmed before encoding, so it is neither in the symbol nor counted in
  // lengths, and failure texts quote the trimmed data.
  auto code = encode(*info, trim_space(data), options);
  if (!code) return code;
  // A single positive side is ignored: 300 x 0 returns the code at its natural size.
  if (options.width > 0 && options.height > 0) {
    // The requested size is checked before scaling, so the raster stays within the bound that
    // generate_png's row buffer relies on.
    if (auto ok = check_size(options.width, options.height); !ok) return fail(ok.error());
    auto scaled = is_two_dimensional(info->symbology)
                      ? code->scale_2d(options.width, options.height)
                      : code->scale_1d(options.width, options.height);
    if (!scaled) return fail(scaled.error());
  } else if (auto ok = check_size(code->width(), code->height()); !ok) {
    // The natural size can exceed the bound too. Code 39 takes 13 modules per symbol: 313 symbols
    // plus start and stop make 315 * 13 - 1 = 4094 modules and pass, one more makes 4107 and
    // fails.
    return fail(ok.error());
  }
  return code;
}

}  // namespace vell::barcodes
