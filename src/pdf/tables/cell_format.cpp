// Cell formats of the table builder: what one body or footer cell shows for
// a value under the format of its column in force.
#include "html/escape.h"
#include "locale/time_layout.h"
#include "pdf/tables/cell_text.h"
#include "pdf/tables/table_builder.h"

namespace vell::tables {

namespace {

// Groups the format names by how their value is read and written. append_formatted_value switches
// over these kinds without a default, so a new kind that gets no case there leaves the switch and
// its cells show as plain escaped text.
enum class CellKind { Date, DateTime, Number, Currency, Percentage, QRCode, BarCode };

// Format names are matched byte for byte; any other name is plain text.
constexpr struct {
  std::string_view name;
  CellKind kind;
  // Read for BarCode entries alone and empty in the others. "barcode" and "barcode-code128" carry
  // the same type, so both names give the same tag.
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

// The currency of "currency" cells whose column and request name none.
constexpr std::string_view kCellCurrency = "EUR";

// A string is escaped straight from its own storage; any other value is first put into generic
// text and then escaped as a whole, so markup inside a nested list item is escaped as well.
void append_escaped_text(std::string& out, const json::Value& value) {
  if (value.is_string()) {
    html::append_escaped(out,
                         std::string_view(value.get_string().data(), value.get_string().size()));
  } else {
    html::append_escaped(out, generic_text(value));
  }
}

// Appends ` name="value"` (the space only after an earlier attribute), the
// value escaped.
void append_attribute(std::string& attrs, std::string_view name, std::string_view value) {
  if (!attrs.empty()) attrs += ' ';
  attrs.append(name).append("=\"");
  html::append_escaped(attrs, value);
  attrs += '"';
}

// Attributes shared by qr-code and bar-code elements, in this order.
void append_colour_attributes(std::string& attrs, const records::ColumnDefinition& column) {
  auto add = [&](std::string_view name, std::string_view value) {
    append_attribute(attrs, name, value);
  };
  if (!column.foreground.empty()) add("foreground", column.foreground);
  if (!column.background.empty()) add("background", column.background);
  // An unset show_text writes no attribute, while a set false writes show-text="false", so the tag
  // keeps the two apart.
  if (column.show_text) add("show-text", *column.show_text ? "true" : "false");
}

// The tag name and attrs go in as they stand, so attrs must already be escaped, as
// append_attribute leaves them. Only the value is escaped here.
std::string element(std::string_view tag, const std::string& attrs, const json::Value& value) {
  std::string out;
  out.append("<").append(tag);
  if (!attrs.empty()) out.append(" ").append(attrs);
  out += '>';
  append_escaped_text(out, value);
  out.append("</").append(tag).append(">");
  return out;
}

}  // namespace

std::string TableBuilder::format_value(const json::Value& value,
                                       const records::ColumnDefinition& column) const {
  std::string out;
  append_formatted_value(out, value, column);
  return out;
}

// Finds the entry for the column's format and writes the value its way. A date or number format
// whose value does not convert falls back to escaped text: "abc" in a "number" column shows as
// abc. The code formats convert nothing and take whatever value is left after the empty check.
void TableBuilder::append_formatted_value(std::string& out, const json::Value& value,
                                          const records::ColumnDefinition& column) const {
  // Must come before the format lookup: a null in a "qrcode" column would otherwise become a code
  // holding the text <nil>. Here it leaves the cell empty.
  if (value.is_null() || (value.is_string() && value.get_string().empty())) return;

  for (const auto& f : kCellFormats) {
    if (f.name != column.format) continue;
    switch (f.kind) {
      case CellKind::Date:
      case CellKind::DateTime:
        // Only texts can be read as a time, so a JSON number in a "date" column ends up as its
        // digits.
        if (auto t = to_time(value)) {
          out += f.kind == CellKind::Date ? formatter_.format_date(*t)
                                          : formatter_.format_date_time(*t);
          return;
        }
        break;
      case CellKind::Number:
      case CellKind::Currency:
      case CellKind::Percentage:
        // Numeric texts count as numbers too: "1e3" is formatted as 1000, while "12,5" fails to
        // parse and is shown as written.
        if (auto n = to_float64(value)) {
          const auto kind = f.kind == CellKind::Number     ? locale::NumberKind::Number
                            : f.kind == CellKind::Currency ? locale::NumberKind::Currency
                                                           : locale::NumberKind::Percent;
          // False means that CLDR formatting was not called for or gave no text. Nothing has been
          // appended then, so the built-in format below can still write the cell.
          if (append_cldr_number(out, *n, kind, column)) return;
          // The built-in formats hold no markup characters: written unescaped.
          out += f.kind == CellKind::Number     ? formatter_.format_number(*n)
                 : f.kind == CellKind::Currency
                     ? formatter_.format_currency(
                           *n, column.currency.empty() ? kCellCurrency : column.currency)
                                                : formatter_.format_percentage(*n);
          return;
        }
        break;
      case CellKind::QRCode:
        // The tag comes back complete with its value escaped; escaping it again here would turn
        // the markup itself into text.
        out += build_qr_code_tag(value, column);
        return;
      case CellKind::BarCode:
        out += build_bar_code_tag(f.barcode_type, value, column);
        return;
    }
    // Reached when the value did not convert. The names in the table are unique, so no later entry
    // could match and the search ends here.
    break;
  }
  append_escaped_text(out, value);
}

// Appends the number in CLDR form and returns true, or returns false with `out` untouched so that
// the caller can use the built-in format.
bool TableBuilder::append_cldr_number(std::string& out, double n, locale::NumberKind kind,
                                      const records::ColumnDefinition& column) const {
  // The kind is tested as well because build_table fills the request's currency into every column
  // that names none. A plain number column may thus carry a code, which must not by itself switch
  // it to CLDR formatting.
  const bool money = kind == locale::NumberKind::Currency && !column.currency.empty();
  if (!money && !column.grouping) return false;
  // A currency cell with grouping but no code is still in euros.
  locale::NumberStyle style{kind, "", column.grouping};
  if (kind == locale::NumberKind::Currency) {
    style.currency = money ? column.currency : std::string(kCellCurrency);
  }
  std::string text = numbers_.format(n, style);
  if (text.empty()) return false;
  // CLDR data is text from outside this program: escaped like any.
  html::append_escaped(out, text);
  return true;
}

// Tries the three parsers in turn and takes the first that succeeds; a text that none of them
// reads, like a value that is no text, gives nullopt.
std::optional<locale::Time> TableBuilder::to_time(const json::Value& value) const {
  if (!value.is_string()) return std::nullopt;
  std::string_view text(value.get_string().data(), value.get_string().size());
  if (auto t = locale::parse_rfc3339(text)) return t;
  if (auto t = locale::parse_date(text)) return t;
  return locale::parse_date_time(text);
}

std::string TableBuilder::build_qr_code_tag(const json::Value& value,
                                            const records::ColumnDefinition& column) const {
  std::string width = column.width;
  const std::string& height = column.height;
  // The default applies only when both sizes are missing. With just a height of 3cm the style is
  // "height:3cm;" and no width is made up.
  if (width.empty() && height.empty()) width = "2cm";
  std::string style;
  // The default is chosen before this check, so a width that is not a plain CSS value is dropped
  // without 2cm taking its place.
  append_style_declaration(style, "width:", width);
  append_style_declaration(style, "height:", height);

  std::string attrs;
  append_colour_attributes(attrs, column);
  if (!style.empty()) append_attribute(attrs, "style", style);
  return element("qr-code", attrs, value);
}

// Unlike the QR code, sizes go into attributes of their own and each has its own default: a width
// of 3cm without a height gives width="3cm" height="1.2cm".
std::string TableBuilder::build_bar_code_tag(std::string_view barcode_type,
                                             const json::Value& value,
                                             const records::ColumnDefinition& column) const {
  std::string attrs;
  append_attribute(attrs, "type", barcode_type);
  append_attribute(attrs, "width", column.width.empty() ? "4cm" : column.width);
  append_attribute(attrs, "height", column.height.empty() ? "1.2cm" : column.height);
  std::string rest;
  append_colour_attributes(rest, column);
  // append_attribute puts no space before the first attribute of an empty string, so the joining
  // space is added here, and only if there is something to join.
  if (!rest.empty()) attrs.append(" ").append(rest);
  return element("bar-code", attrs, value);
}

}  // namespace vell::tables
