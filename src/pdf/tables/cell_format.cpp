// Cell formats of the table builder: what one body or footer cell shows for
// a value under the format of its column in force.
#include "html/escape.h"
#include "locale/time_layout.h"
#include "pdf/tables/cell_text.h"
#include "pdf/tables/table_builder.h"

namespace vell::tables {

namespace {

enum class CellKind { Date, DateTime, Number, Currency, Percentage, QRCode, BarCode };

// Format names are matched byte for byte; any other name is plain text.
constexpr struct {
  std::string_view name;
  CellKind kind;
  std::string_view barcode_type;
} kCellFormats[] = {
    {"date", CellKind::Date, ""},
    {"datetime", CellKind::DateTime, ""},
    {"number", CellKind::Number, ""},
    {"currency", CellKind::Currency, ""},
    {"percentage", CellKind::Percentage, ""},
    {"qrcode", CellKind::QRCode, ""},
    {"barcode", CellKind::BarCode, "code128"},
    {"barcode-code128", CellKind::BarCode, "code128"},
    {"barcode-code39", CellKind::BarCode, "code39"},
    {"barcode-ean8", CellKind::BarCode, "ean8"},
    {"barcode-ean13", CellKind::BarCode, "ean13"},
    {"barcode-upca", CellKind::BarCode, "upca"},
    {"barcode-itf", CellKind::BarCode, "itf"},
    {"barcode-datamatrix", CellKind::BarCode, "datamatrix"},
    {"barcode-qr", CellKind::BarCode, "qr"},
};

// Every cell currency is the euro; no request field chooses another.
constexpr std::string_view kCellCurrency = "EUR";

void appendEscapedText(std::string& out, const json::Value& value) {
  if (value.is_string()) {
    html::append_escaped(out,
                         std::string_view(value.get_string().data(), value.get_string().size()));
  } else {
    html::append_escaped(out, genericText(value));
  }
}

// Appends ` name="value"` (the space only after an earlier attribute), the
// value escaped.
void appendAttribute(std::string& attrs, std::string_view name, std::string_view value) {
  if (!attrs.empty()) attrs += ' ';
  attrs.append(name).append("=\"");
  html::append_escaped(attrs, value);
  attrs += '"';
}

// Attributes shared by qr-code and bar-code elements, in this order.
void appendColourAttributes(std::string& attrs, const ColumnDefinition& column) {
  auto add = [&](std::string_view name, std::string_view value) {
    appendAttribute(attrs, name, value);
  };
  if (!column.Foreground.empty()) add("foreground", column.Foreground);
  if (!column.Background.empty()) add("background", column.Background);
  if (column.ShowText) add("show-text", *column.ShowText ? "true" : "false");
}

std::string element(std::string_view tag, const std::string& attrs, const json::Value& value) {
  std::string out;
  out.append("<").append(tag);
  if (!attrs.empty()) out.append(" ").append(attrs);
  out += '>';
  appendEscapedText(out, value);
  out.append("</").append(tag).append(">");
  return out;
}

}  // namespace

std::string TableBuilder::formatValue(const json::Value& value,
                                      const ColumnDefinition& column) const {
  std::string out;
  appendFormattedValue(out, value, column);
  return out;
}

void TableBuilder::appendFormattedValue(std::string& out, const json::Value& value,
                                        const ColumnDefinition& column) const {
  if (value.is_null() || (value.is_string() && value.get_string().empty())) return;

  for (const auto& f : kCellFormats) {
    if (f.name != column.Format) continue;
    switch (f.kind) {
      case CellKind::Date:
      case CellKind::DateTime:
        if (auto t = toTime(value)) {
          out +=
              f.kind == CellKind::Date ? formatter_.FormatDate(*t) : formatter_.FormatDateTime(*t);
          return;
        }
        break;
      case CellKind::Number:
      case CellKind::Currency:
      case CellKind::Percentage:
        // Locale numbers hold no markup characters: written unescaped.
        if (auto n = toFloat64(value)) {
          out += f.kind == CellKind::Number     ? formatter_.FormatNumber(*n)
                 : f.kind == CellKind::Currency ? formatter_.FormatCurrency(*n, kCellCurrency)
                                                : formatter_.FormatPercentage(*n);
          return;
        }
        break;
      case CellKind::QRCode:
        out += buildQRCodeTag(value, column);
        return;
      case CellKind::BarCode:
        out += buildBarCodeTag(f.barcode_type, value, column);
        return;
    }
    break;
  }
  appendEscapedText(out, value);
}

std::optional<locale::Time> TableBuilder::toTime(const json::Value& value) const {
  if (!value.is_string()) return std::nullopt;
  std::string_view text(value.get_string().data(), value.get_string().size());
  if (auto t = locale::parse_rfc3339(text)) return t;
  if (auto t = locale::parse_date(text)) return t;
  return locale::parse_date_time(text);
}

std::string TableBuilder::buildQRCodeTag(const json::Value& value,
                                         const ColumnDefinition& column) const {
  std::string width = column.Width;
  const std::string& height = column.Height;
  if (width.empty() && height.empty()) width = "2cm";
  std::string style;
  appendStyleDeclaration(style, "width:", width);
  appendStyleDeclaration(style, "height:", height);

  std::string attrs;
  appendColourAttributes(attrs, column);
  if (!style.empty()) appendAttribute(attrs, "style", style);
  return element("qr-code", attrs, value);
}

std::string TableBuilder::buildBarCodeTag(std::string_view barcode_type, const json::Value& value,
                                          const ColumnDefinition& column) const {
  std::string attrs;
  appendAttribute(attrs, "type", barcode_type);
  appendAttribute(attrs, "width", column.Width.empty() ? "4cm" : column.Width);
  appendAttribute(attrs, "height", column.Height.empty() ? "1.2cm" : column.Height);
  std::string rest;
  appendColourAttributes(rest, column);
  if (!rest.empty()) attrs.append(" ").append(rest);
  return element("bar-code", attrs, value);
}

}  // namespace vell::tables
