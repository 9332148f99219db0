// The barcode types: the one table naming every symbology with its default
// size and whether its text is shown by default. default_options and Generate
// both read it.
#pragma once

#include <array>
#include <string_view>

namespace vell::barcodes {

enum class Symbology { QR, DataMatrix, Code128, Code39, EAN, ITF };

struct TypeInfo {
  std::string_view name;
  Symbology symbology;
  int width;
  int height;
  bool show_text;
};

// The EAN names share one encoder (it picks EAN-8 or EAN-13 by length) and
// differ only in their default size.
inline constexpr std::array<TypeInfo, 8> kBarcodeTypes{{
    {"qr", Symbology::QR, 256, 256, false},
    {"datamatrix", Symbology::DataMatrix, 256, 256, false},
    {"code128", Symbology::Code128, 600, 150, true},
    {"code39", Symbology::Code39, 600, 150, true},
    {"ean8", Symbology::EAN, 320, 150, true},
    {"ean13", Symbology::EAN, 450, 150, true},
    {"upca", Symbology::EAN, 450, 150, true},
    {"itf", Symbology::ITF, 600, 150, true},
}};

// Size and text flag for names outside the table.
inline constexpr TypeInfo kUnknownType{"", Symbology::Code128, 600, 150, true};

// The exact (case-sensitive) name's row, or nullptr.
constexpr const TypeInfo* find_type(std::string_view name) {
  for (const TypeInfo& t : kBarcodeTypes) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

constexpr bool is_two_dimensional(Symbology s) {
  return s == Symbology::QR || s == Symbology::DataMatrix;
}

}  // namespace vell::barcodes
