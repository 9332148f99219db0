// Request records of table documents: a table given as HTML, as column
// definitions with rows of values, or as CSV text, plus the shared column and
// style records. Row values keep their JSON kind (cell formatting depends on
// it), with every number held as a double.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "records/document_request.h"

namespace vell::tables {

using pdf::FooterConfig;
using pdf::HeaderConfig;
using pdf::PageSettings;

struct ColumnDefinition {
  std::string Key;    // the row entry shown; for CSV input a header name
  std::string Label;  // header cell text
  std::string Align;  // "left", "center", "right" (any case); else left
  std::string Width;  // CSS length
  std::string Height;
  std::string Format;  // cell format name; empty: plain text
  std::string Foreground;
  std::string Background;
  std::optional<bool> ShowText;  // absent: the element gets no show-text attribute
};

template <class F>
void json_fields(ColumnDefinition& r, F&& field) {
  field("key", r.Key);
  field("label", r.Label);
  field("align", r.Align);
  field("width", r.Width);
  field("height", r.Height);
  field("format", r.Format);
  field("foreground", r.Foreground);
  field("background", r.Background);
  field("show_text", r.ShowText);
}

// Styling of a table the system builds.
struct TableStyleConfig {
  bool Striped = false;
  bool Bordered = false;
  bool Compact = false;
  std::string HeaderColor;
  std::string HeaderTextColor;
};

template <class F>
void json_fields(TableStyleConfig& r, F&& field) {
  field("striped", r.Striped);
  field("bordered", r.Bordered);
  field("compact", r.Compact);
  field("header_color", r.HeaderColor);
  field("header_text_color", r.HeaderTextColor);
}

// Styling of a table given as HTML. RepeatHeader and RepeatFooter are
// accepted and carried but change nothing.
struct TableStyleOptions {
  bool RepeatHeader = false;
  bool RepeatFooter = false;
  bool Striped = false;
  bool Bordered = false;
  bool Hover = false;
};

template <class F>
void json_fields(TableStyleOptions& r, F&& field) {
  field("repeat_header", r.RepeatHeader);
  field("repeat_footer", r.RepeatFooter);
  field("striped", r.Striped);
  field("bordered", r.Bordered);
  field("hover", r.Hover);
}

// One row: entry key to a generic value (string, double, bool, array, object;
// null counts as no value). The reserved key "columns_override" holds
// per-cell column overrides (see ReadColumnsOverride).
using Row = std::map<std::string, json::Value>;

inline constexpr std::string_view kColumnsOverrideKey = "columns_override";

// The page settings of every table request, all at its top level.
struct TablePageSettings : PageSettings {
  std::string PageFormat;  // "A4" when empty
  bool Landscape = false;
  bool Tagged = false;  // a tagged PDF, as the document option "tagged"
};

template <class F>
void table_page_fields(TablePageSettings& r, F&& field) {
  pdf::page_settings_fields(r, field);
  field("page_format", r.PageFormat);
  field("landscape", r.Landscape);
  field("tagged", r.Tagged);
}

struct TableDataRequest : TablePageSettings {
  std::vector<ColumnDefinition> Columns;
  std::vector<Row> Rows;
  std::vector<Row> FooterRows;  // empty: no footer section
  TableStyleConfig TableStyle;
};

template <class F>
void json_fields(TableDataRequest& r, F&& field) {
  field("columns", r.Columns);
  field("rows", r.Rows);
  field("footer_rows", r.FooterRows);
  field("table_style", r.TableStyle);
  table_page_fields(r, field);
}

struct CSVDataRequest : TablePageSettings {
  std::string CSV;
  std::string Delimiter;  // its first byte separates fields; empty: ","
  std::vector<ColumnDefinition> Columns;
  std::map<std::string, std::string> HeaderMap;  // used only when Columns is empty
  TableStyleConfig TableStyle;
};

template <class F>
void json_fields(CSVDataRequest& r, F&& field) {
  field("csv", r.CSV);
  field("delimiter", r.Delimiter);
  field("columns", r.Columns);
  field("header_map", r.HeaderMap);
  field("table_style", r.TableStyle);
  table_page_fields(r, field);
}

struct TableHTMLRequest : TablePageSettings {
  std::string TableHTML;
  TableStyleOptions TableOptions;
};

template <class F>
void json_fields(TableHTMLRequest& r, F&& field) {
  field("table_html", r.TableHTML);
  field("table_options", r.TableOptions);
  table_page_fields(r, field);
}

// The replacements one row asks for one column. A field is set only when the
// override object held a value of the right kind under its key.
struct ColumnOverride {
  std::optional<std::string> Format;
  std::optional<std::string> Align;
  std::optional<std::string> Width;
  std::optional<std::string> Height;
  std::optional<std::string> Foreground;
  std::optional<std::string> Background;
  std::optional<bool> ShowText;
};

// The row's "columns_override", by column key. None when the row has no such
// entry or it is not an object; entries whose value is not an object are
// skipped, and so are override keys of another name or kind.
std::optional<std::map<std::string, ColumnOverride>> ReadColumnsOverride(const Row& row);

// The column in force for one cell: `column` with the set override fields
// replaced. Key and Label are never changed.
ColumnDefinition ApplyColumnOverride(ColumnDefinition column, const ColumnOverride& o);

}  // namespace vell::tables
