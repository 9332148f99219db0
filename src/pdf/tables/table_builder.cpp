#include "pdf/tables/table_builder.h"

#include <fmt/format.h>

#include <algorithm>

#include "html/escape.h"
#include "pdf/tables/cell_text.h"

namespace vell::tables {

namespace {

constexpr std::string_view kStyleBlock =
    "<style>"
    "  table.zel-table { width: 100%; border-collapse: collapse; }"
    "  .zel-l { text-align: left !important; }"
    "  .zel-c { text-align: center !important; }"
    "  .zel-r { text-align: right !important; }"
    "  .zel-b { font-weight: bold !important; }"
    "</style>";

constexpr struct {
  std::string_view align;
  std::string_view cls;
} kAlignClasses[] = {{"right", "zel-r"}, {"center", "zel-c"}};
constexpr std::string_view kDefaultAlignClass = "zel-l";

// A rough size of one written cell, so that the buffer seldom grows.
constexpr std::size_t kCellSizeGuess = 40;
// What may be reserved ahead; a larger table grows as it is written.
constexpr std::size_t kMaxReserve = std::size_t{64} << 20;

const json::Value kNoValue;

}  // namespace

void appendStyleDeclaration(std::string& css, std::string_view name, std::string_view value) {
  if (value.empty() || !html::is_plain_css_value(value)) return;
  css.append(name).append(value).append(";");
}

TableBuilder NewTableBuilder(std::string locale) {
  return TableBuilder(locale::NewFormatter(std::move(locale)));
}

std::string TableBuilder::buildTableTag(const TableStyleConfig& style) const {
  std::string classes = "table zel-table";
  if (style.Striped) classes += " table-striped";
  if (style.Bordered) classes += " table-bordered";
  if (style.Compact) classes += " table-sm";
  return "<table class=\"" + classes + "\">";
}

std::string_view TableBuilder::getAlignClass(std::string_view align) {
  auto folded = foldForASCIIMatch(align);
  for (const auto& a : kAlignClasses) {
    if (folded == a.align) return a.cls;
  }
  return kDefaultAlignClass;
}

std::optional<std::map<std::string, ColumnOverride>> TableBuilder::getOverrides(
    const Row& row) const {
  return ReadColumnsOverride(row);
}

ColumnDefinition TableBuilder::applyOverride(const ColumnDefinition& column,
                                             const ColumnOverride* override) const {
  if (override == nullptr) return column;
  return ApplyColumnOverride(column, *override);
}

Result<std::string> TableBuilder::BuildTable(const TableDataRequest& request,
                                             std::size_t maxBytes) const {
  const auto& columns = request.Columns;
  std::string out;
  // Rows times columns can be far more than a request should get: the guess
  // is capped, and the size checked after every row.
  const double guess = static_cast<double>(request.Rows.size() + request.FooterRows.size() + 1) *
                       static_cast<double>(columns.size() + 1) * kCellSizeGuess;
  out.reserve(static_cast<std::size_t>(
      std::min({guess, static_cast<double>(maxBytes), static_cast<double>(kMaxReserve)})));
  auto over = [&] {
    return Error(fmt::format("table exceeds {} MiB", maxBytes >> 20), ErrorKind::too_large);
  };

  out += kStyleBlock;
  out += buildTableTag(request.TableStyle);
  out += "<thead><tr>";
  const auto& style = request.TableStyle;
  for (const auto& column : columns) {
    std::string css;
    appendStyleDeclaration(css, "width: ", column.Width);
    appendStyleDeclaration(css, " background-color: ", style.HeaderColor);
    appendStyleDeclaration(css, " color: ", style.HeaderTextColor);
    out.append("  <th class=\"").append(getAlignClass(column.Align)).append("\"");
    if (!css.empty()) out.append(" style=\"").append(css).append("\"");
    out += '>';
    html::append_escaped(out, column.Label);
    out += "</th>";
  }
  out += "</tr></thead>";

  out += "<tbody>";
  for (const auto& row : request.Rows) {
    appendRow(out, row, request);
    if (out.size() > maxBytes) return fail(over());
  }
  out += "</tbody>";
  if (!request.FooterRows.empty()) {
    out += "<tfoot>";
    for (const auto& row : request.FooterRows) {
      appendRow(out, row, request);
      if (out.size() > maxBytes) return fail(over());
    }
    out += "</tfoot>";
  }
  out += "</table>";
  return out;
}

void TableBuilder::appendRow(std::string& out, const Row& row,
                             const TableDataRequest& request) const {
  out += "<tr>";
  const auto overrides = getOverrides(row);
  for (const auto& column : request.Columns) {
    // Most rows have no overrides: the column itself is in force, uncopied.
    std::optional<ColumnDefinition> overridden;
    if (overrides) {
      if (auto it = overrides->find(column.Key); it != overrides->end()) {
        overridden = applyOverride(column, &it->second);
      }
    }
    const ColumnDefinition& in_force = overridden ? *overridden : column;
    auto entry = row.find(column.Key);
    const json::Value& value = entry != row.end() ? entry->second : kNoValue;

    out.append("  <td class=\"").append(getAlignClass(in_force.Align)).append("\">");
    appendFormattedValue(out, value, in_force);
    out += "</td>";
  }
  out += "</tr>";
}

}  // namespace vell::tables
