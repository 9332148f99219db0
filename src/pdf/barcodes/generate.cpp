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

BarcodeOptions DefaultOptions(std::string_view type) {
  const TypeInfo* info = findType(type);
  if (info == nullptr) info = &kUnknownType;
  BarcodeOptions o;
  o.Width = info->width;
  o.Height = info->height;
  o.ShowText = info->show_text;
  return o;
}

Barcode::Barcode(std::string content, int modules_w, int modules_h,
                 std::vector<std::uint8_t> modules)
    : content_(std::move(content)),
      modules_w_(modules_w),
      modules_h_(modules_h),
      modules_(std::move(modules)),
      width_(modules_w),
      height_(modules_h) {}

int Barcode::module_row(int y) const {
  if (y < offset_y_) return -1;
  const int row = (y - offset_y_) / scale_y_;
  return row < modules_h_ ? row : -1;
}

bool Barcode::dark(int x, int y) const {
  const int row = module_row(y);
  if (row < 0 || x < offset_x_) return false;
  const int col = (x - offset_x_) / scale_x_;
  return col < modules_w_ && module_dark(col, row);
}

Result<> Barcode::scale_2d(int width, int height) {
  const int k = std::min(width / modules_w_, height / modules_h_);
  if (k == 0) {
    return fail(fmt::format("can not scale barcode to an image smaller than {}x{}", modules_w_,
                            modules_h_));
  }
  scale_x_ = scale_y_ = k;
  offset_x_ = (width - k * modules_w_) / 2;
  offset_y_ = (height - k * modules_h_) / 2;
  width_ = width;
  height_ = height;
  return {};
}

Result<> Barcode::scale_1d(int width, int height) {
  const int k = width / modules_w_;
  if (k == 0) {
    return fail(fmt::format("can not scale barcode to an image smaller than {}x1", modules_w_));
  }
  // The one module row spans the full height.
  scale_x_ = k;
  scale_y_ = height;
  offset_x_ = (width - k * modules_w_) / 2;
  offset_y_ = 0;
  width_ = width;
  height_ = height;
  return {};
}

namespace {

std::string quoted(std::string_view data) { return fmt::format("\"{}\"", data); }

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Barcode fromMatrix(std::string content, const ZXing::BitMatrix& m) {
  std::vector<std::uint8_t> modules(static_cast<std::size_t>(m.width()) * m.height());
  auto it = modules.begin();
  for (int y = 0; y < m.height(); ++y) {
    for (int x = 0; x < m.width(); ++x) *it++ = m.get(x, y) ? 1 : 0;
  }
  return Barcode(std::move(content), m.width(), m.height(), std::move(modules));
}

Barcode fromModules(std::string content, std::vector<std::uint8_t> modules) {
  const int w = static_cast<int>(modules.size());
  return Barcode(std::move(content), w, 1, std::move(modules));
}

// zxing-cpp throws on data it cannot encode; `failure` is our text for that.
Result<Barcode> zxingEncode(ZXing::BarcodeFormat format, const std::wstring& input,
                            std::string content, std::string_view failure, int ecc = -1) {
  try {
    ZXing::MultiFormatWriter writer(format);
    writer.setMargin(0);  // the natural module matrix: no quiet zone
    if (ecc >= 0) writer.setEccLevel(ecc);
    const ZXing::BitMatrix matrix = writer.encode(input, 0, 0);
    if (matrix.width() <= 0 || matrix.height() <= 0) return fail(std::string(failure));
    return fromMatrix(std::move(content), matrix);
  } catch (const std::exception&) {
    return fail(std::string(failure));
  }
}

// The bytes of UTF-8 text, one wide character each: zxing-cpp then encodes
// them as they are (byte mode over the UTF-8 text, no ECI segment).
std::wstring bytesAsWide(std::string_view s) {
  std::wstring w(s.size(), L'\0');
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

bool fitsQRMode(std::string_view data, int mode) {
  switch (mode) {
    case kQRModeNumeric:
      return allDigits(data);
    case kQRModeAlphanumeric:
      return std::all_of(data.begin(), data.end(),
                         [](char c) { return kQRAlphanumeric.find(c) != std::string_view::npos; });
    default:
      return true;
  }
}

Result<Barcode> encodeQR(std::string_view data, const BarcodeOptions& o) {
  if (o.QRLevel > kQRLevelH) {
    return fail(fmt::format("unsupported QR error correction level: {}", o.QRLevel));
  }
  if (o.QRMode > kQRModeByte) {
    return fail(fmt::format("unsupported QR encoding mode: {}", o.QRMode));
  }
  int mode = o.QRMode;
  if (mode == kQRModeAuto) {
    // One mode for the whole text: the most compact that can carry it.
    mode = fitsQRMode(data, kQRModeNumeric)        ? kQRModeNumeric
           : fitsQRMode(data, kQRModeAlphanumeric) ? kQRModeAlphanumeric
                                                   : kQRModeByte;
    if (data.size() > kQRCapacity[mode][o.QRLevel]) {
      return fail("No encoding found to encode " + quoted(data));
    }
  } else {
    if (!fitsQRMode(data, mode)) {
      return fail(fmt::format("{} can not be encoded as {}", quoted(data), kQRModeNames[mode]));
    }
    if (data.size() > kQRCapacity[mode][o.QRLevel]) return fail("to much data to encode");
  }
  // zxing-cpp picks the most compact single mode itself; a text that fits the
  // requested mode fits that one too and reads back the same.
  return zxingEncode(ZXing::BarcodeFormat::QRCode, bytesAsWide(data), std::string(data),
                     "No encoding found to encode " + quoted(data), kQRZxingEcc[o.QRLevel]);
}

// Linear codes -------------------------------------------------------------

constexpr std::size_t kCode128MaxLength = 80;

bool isCode128Char(char32_t c) {
  // ASCII and the four function characters FNC1-FNC4 written as U+00F1-U+00F4.
  return c < 128 || (c >= 0xF1 && c <= 0xF4);
}

Result<Barcode> encodeCode128(std::string_view data) {
  std::wstring input;
  input.reserve(data.size());
  bool valid = true;
  for (std::size_t i = 0; i < data.size();) {
    const char32_t c = nextCodePoint(data, i);
    valid = valid && isCode128Char(c);
    input.push_back(static_cast<wchar_t>(c));
  }
  if (input.empty() || input.size() > kCode128MaxLength) {
    return fail(fmt::format("content length should be between 1 and {} runes but got {}",
                            kCode128MaxLength, input.size()));
  }
  const std::string failure = quoted(data) + " could not be encoded";
  if (!valid) return fail(failure);
  return zxingEncode(ZXing::BarcodeFormat::Code128, input, std::string(data), failure);
}

Result<Barcode> encodeCode39(std::string_view data, const BarcodeOptions& o) {
  std::string symbols;
  if (o.FullASCIICode39) {
    auto extended = code39FullAscii(data);
    if (!extended) return fail("only ascii strings can be encoded");
    symbols = std::move(*extended);
  } else {
    if (!std::all_of(data.begin(), data.end(),
                     [](char c) { return kCode39Alphabet.find(c) != std::string_view::npos; })) {
      return fail("invalid data! try full ascii mode");
    }
    symbols = data;
  }
  if (o.IncludeChecksum) symbols.push_back(code39CheckChar(symbols));
  return fromModules(std::string(data), code39Modules(symbols));
}

Result<Barcode> encodeEAN(std::string_view data) {
  const std::size_t n = data.size();
  if (!allDigits(data) || (n != 7 && n != 8 && n != 12 && n != 13)) {
    return fail("invalid ean code data");
  }
  std::string code(data);
  if (n == 7 || n == 12) {
    code.push_back(eanCheckDigit(code));
  } else if (eanCheckDigit(data.substr(0, n - 1)) != data.back()) {
    return fail("checksum missmatch");
  }
  const auto format = code.size() == 8 ? ZXing::BarcodeFormat::EAN8 : ZXing::BarcodeFormat::EAN13;
  return zxingEncode(format, bytesAsWide(code), code, "invalid ean code data");
}

Result<Barcode> encodeITF(std::string_view data) {
  if (data.empty()) return fail("content is empty");
  // Counted in bytes, like every length here.
  if (data.size() % 2 != 0) {
    return fail("can only encode even number of digits in interleaved mode");
  }
  if (!allDigits(data)) return fail("can not encode " + quoted(data));
  return fromModules(std::string(data), itfModules(data));
}

Result<Barcode> encode(const TypeInfo& type, std::string_view data, const BarcodeOptions& o) {
  switch (type.symbology) {
    case Symbology::QR:
      return encodeQR(data, o);
    case Symbology::DataMatrix:
      // zxing-cpp encodes no empty symbol; say so rather than "too much".
      if (data.empty()) return fail("content is empty");
      return zxingEncode(ZXing::BarcodeFormat::DataMatrix, bytesAsWide(data), std::string(data),
                         "to much data to encode");
    case Symbology::Code128:
      return encodeCode128(data);
    case Symbology::Code39:
      return encodeCode39(data, o);
    case Symbology::EAN:
      return encodeEAN(data);
    case Symbology::ITF:
      return encodeITF(data);
  }
  return fail("unsupported barcode type: " + std::string(type.name));
}

Result<> checkSize(int width, int height) {
  if (width > kMaxBarcodeSide || height > kMaxBarcodeSide) {
    return fail(fmt::format("barcode size {}x{} exceeds the maximum of {}x{}", width, height,
                            kMaxBarcodeSide, kMaxBarcodeSide));
  }
  return {};
}

}  // namespace

Result<Barcode> Generate(std::string_view type, std::string_view data,
                         const BarcodeOptions& options) {
  const TypeInfo* info = findType(type);
  if (info == nullptr) return fail("unsupported barcode type: " + std::string(type));
  auto code = encode(*info, trimSpace(data), options);
  if (!code) return code;
  if (options.Width > 0 && options.Height > 0) {
    if (auto ok = checkSize(options.Width, options.Height); !ok) return fail(ok.error());
    auto scaled = isTwoDimensional(info->symbology) ? code->scale_2d(options.Width, options.Height)
                                                    : code->scale_1d(options.Width, options.Height);
    if (!scaled) return fail(scaled.error());
  } else if (auto ok = checkSize(code->width(), code->height()); !ok) {
    return fail(ok.error());
  }
  return code;
}

}  // namespace vell::barcodes
