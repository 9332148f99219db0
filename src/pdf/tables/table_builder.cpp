/*
 * Builds a complete HTML table as one string. build_table first settles the currency code of each
 * column, then writes the style block, the header row and the body and footer rows. append_row
 * works out which column definition is in force for each cell and passes it with the value to
 * append_formatted_value. They all append to the same buffer, whose size is compared with the
 * limit after each row.
 */
#include "pdf/tables/table_builder.h"

#include <fmt/format.h>

#include <algorithm>

#include "html/escape.h"
#include "pdf/tables/cell_text.h"

namespace vell::tables {

namespace {

// The zel- class names must agree with those that get_align_class and build_table_tag hand out.
constexpr std::string_view kStyleBlock =
    "<style>"
    "  table.zel-table { width: 100%; border-collapse: collapse; }"
    "  .zel-l { text-align: left !important; }"
    "  .zel-c { text-align: center !important; }"
    "  .zel-r { text-align: right !important; }"
    "  .zel-b { font-weight: bold !important; }"
    "</style>";

// "left" needs no entry: it gets the default class, as does any unknown word.
constexpr struct {
  std::string_view align;
  std::string_view cls;
} kAlignClasses[] = {{"right", "zel-r"}, {"center", "zel-c"}};
constexpr std::string_view kDefaultAlignClass = "zel-l";

// A rough size of one written cell, so that the buffer seldom grows.
constexpr std::size_t kCellSizeGuess = 40;
// What may be reserved ahead; a larger table grows as it is written.
constexpr std::size_t kMaxReserve = std::size_t{64} << 20;

// A null that outlives every call, so append_row can refer to it when a row lacks a column's key.
const json::Value kNoValue;

}  // namespace

// The name is written as given and must bring its own colon: "width:" with "2cm" gives
// "width:2cm;". A value that is empty or not plain CSS drops the whole declaration, which lets
// build_table write the result into a style attribute without escaping.
void append_style_declaration(std::string& css, std::string_view name, std::string_view value) {
  if (value.empty() || !html::is_plain_css_value(value)) return;
  css.append(name).append(value).append(";");
}

TableBuilder new_table_builder(std::string locale) {
  return TableBuilder(locale::new_formatter(std::move(locale)));
}

std::string TableBuilder::build_table_tag(const records::TableStyleConfig& style) const {
  std::string classes = "table zel-table";
  if (style.striped) classes += " table-striped";
  if (style.bordered) classes += " table-bordered";
  if (style.compact) classes += " table-sm";
  return "<table class=\"" + classes + "\">";
}

// Matches in any letter case, so "CENTER" gives zel-c. The view returned points to constants and
// stays valid; the request's own text does not reach the class attribute.
std::string_view TableBuilder::get_align_class(std::string_view align) {
  auto folded = fold_for_ascii_match(align);
  for (const auto& a : kAlignClasses) {
    if (folded == a.align) return a.cls;
  }
  return kDefaultAlignClass;
}

std::optional<std::map<std::string, records::ColumnOverride>> TableBuilder::get_overrides(
    const records::Row& row) const {
  return records::read_columns_override(row);
}

// Returns a copy, so an override holds for the one row it came with and the shared column stays
// unchanged.
records::ColumnDefinition TableBuilder::apply_override(
    const records::ColumnDefinition& column, const records::ColumnOverride* override) const {
  if (override == nullptr) return column;
  return records::apply_column_override(column, *override);
}

namespace {

// The columns with the request's currency where they name none, every code
// checked and in upper case.
Result<std::vector<records::ColumnDefinition>> columns_with_currency(
    const records::TableDataRequest& request) {
  std::string fallback;
  if (!request.currency.empty()) {
    // The request's code is checked even if every column names its own, so an unknown one fails
    // the table either way.
    auto known = locale::known_currency(request.currency);
    if (!known) {
      return fail(fmt::format("unknown currency {}", json::quote(request.currency)),
                  ErrorKind::BadInput);
    }
    fallback = std::move(*known);
  }
  std::vector<records::ColumnDefinition> columns = request.columns;
  for (auto& column : columns) {
    if (column.currency.empty()) {
      // Stays empty if the request names no currency either; currency cells then fall back to
      // kCellCurrency.
      column.currency = fallback;
      continue;
    }
    auto known = locale::known_currency(column.currency);
    if (!known) {
      return fail(fmt::format("column {}: unknown currency {}", json::quote(column.key),
                              json::quote(column.currency)),
                  ErrorKind::BadInput);
    }
    column.currency = std::move(*known);
  }
  return columns;
}

}  // namespace

Result<std::string> TableBuilder::build_table(const records::TableDataRequest& request,
                                              std::size_t max_bytes) const {
  // Done before anything is written, so an unknown currency fails without the work of a table.
  // `columns` below refers into this result.
  auto checked = columns_with_currency(request);
  if (!checked) return fail(checked.error());
  const auto& columns = *checked;
  std::string out;
  // Rows times columns can be far more than a request should get: the guess
  // is capped, and the size checked after every row.
  const double guess = static_cast<double>(request.rows.size() + request.footer_rows.size() + 1) *
                       static_cast<double>(columns.size() + 1) * kCellSizeGuess;
  // The minimum is taken in floating point, before the cast, so a huge product cannot overflow.
  // 1000 rows without footers and 9 columns give 1001 * 10 * 40 = 400400 bytes.
  out.reserve(static_cast<std::size_t>(
      std::min({guess, static_cast<double>(max_bytes), static_cast<double>(kMaxReserve)})));
  auto over = [&] {
    // Whole MiB, rounded down: a limit of 1.5 MiB is reported as 1.
    return Error(fmt::format("table exceeds {} MiB", max_bytes >> 20), ErrorKind::TooLarge);
  };

  out += kStyleBlock;
  out += build_table_tag(request.table_style);
  out += "<thead><tr>";
  const auto& style = request.table_style;
  for (const auto& column : columns) {
    std::string css;
    append_style_declaration(css, "width: ", column.width);
    // The names from the second on start with a space, which separates the declarations: "width:
    // 2cm; color: red;".
    append_style_declaration(css, " background-color: ", style.header_color);
    append_style_declaration(css, " color: ", style.header_text_color);
    out.append("  <th class=\"").append(get_align_class(column.align)).append("\"");
    if (!css.empty()) out.append(" style=\"").append(css).append("\"");
    out += '>';
    html::append_escaped(out, column.label);
    out += "</th>";
  }
  out += "</tr></thead>";

  out += "<tbody>";
  for (const auto& row : request.rows) {
    append_row(out, row, columns);
    // Tested once the row is written, so the buffer may pass the limit by one row before the table
    // is given up.
    if (out.size() > max_bytes) return fail(over());
  }
  out += "</tbody>";
  // Without footer rows no tfoot is written, whereas the tbody is there even for an empty table.
  if (!request.footer_rows.empty()) {
    out += "<tfoot>";
    for (const auto& row : request.footer_rows) {
      append_row(out, row, columns);
      if (out.size() > max_bytes) return fail(over());
    }
    out += "</tfoot>";
  }
  out += "</table>";
  return out;
}

void TableBuilder::append_row(std::string& out, const records::Row& row,
                              const std::vector<records::ColumnDefinition>& columns) const {
  out += "<tr>";
  // Read once for the row, then looked up by key for each column.
  const auto overrides = get_overrides(row);
  for (const auto& column : columns) {
    // Most rows have no overrides: the column itself is in force, uncopied.
    std::optional<records::ColumnDefinition> overridden;
    if (overrides) {
      if (auto it = overrides->find(column.key); it != overrides->end()) {
        overridden = apply_override(column, &it->second);
      }
    }
    // Refers either to this cell's own overridden copy or to the shared column; both live until
    // the cell is written.
    const records::ColumnDefinition& in_force = overridden ? *overridden : column;
    // Looked up by the key of the original column, so an override changes how a cell looks but not
    // which value it shows.
    auto entry = row.find(column.key);
    // A missing key counts as null and still gets its empty td, which keeps later cells under
    // their headers.
    const json::Value& value = entry != row.end() ? entry->second : kNoValue;

    out.append("  <td class=\"").append(get_align_class(in_force.align)).append("\">");
    append_formatted_value(out, value, in_force);
    out += "</td>";
  }
  out += "</tr>";
}

}  // namespace vell::tables
