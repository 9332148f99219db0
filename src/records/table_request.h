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

namespace vell::records {

struct ColumnDefinition {
  std::string key;    // the row entry shown; for CSV input a header name
  std::string label;  // header cell text
  std::string align;  // "left", "center", "right" (any case); else left
  std::string width;  // CSS length
  std::string height;
  std::string format;  // cell format name; empty: plain text
  std::string foreground;
  std::string background;
  std::optional<bool> show_text;  // absent: the element gets no show-text attribute
  // ISO 4217 code of "currency" cells; empty: the request's, else the euro
  // in the built-in format. Naming one writes money as the locale does.
  std::string currency;
  // Digit grouping of number, currency and percentage cells, the locale's way.
  bool grouping = false;
};

template <class F>
void json_fields(ColumnDefinition& r, F&& field) {
  field("key", r.key);
  field("label", r.label);
  field("align", r.align);
  field("width", r.width);
  field("height", r.height);
  field("format", r.format);
  field("foreground", r.foreground);
  field("background", r.background);
  field("show_text", r.show_text);
  field("currency", r.currency);
  field("grouping", r.grouping);
}

// Styling of a table the system builds.
struct TableStyleConfig {
  bool striped = false;
  bool bordered = false;
  bool compact = false;
  std::string header_color;
  std::string header_text_color;
};

template <class F>
void json_fields(TableStyleConfig& r, F&& field) {
  field("striped", r.striped);
  field("bordered", r.bordered);
  field("compact", r.compact);
  field("header_color", r.header_color);
  field("header_text_color", r.header_text_color);
}

// Styling of a table given as HTML. repeat_header and repeat_footer are
// accepted and carried but change nothing.
struct TableStyleOptions {
  bool repeat_header = false;
  bool repeat_footer = false;
  bool striped = false;
  bool bordered = false;
  bool hover = false;
};

template <class F>
void json_fields(TableStyleOptions& r, F&& field) {
  field("repeat_header", r.repeat_header);
  field("repeat_footer", r.repeat_footer);
  field("striped", r.striped);
  field("bordered", r.bordered);
  field("hover", r.hover);
}

// One row: entry key to a generic value (string, double, bool, array, object;
// null counts as no value). The reserved key "columns_override" holds
// per-cell column overrides (see read_columns_override).
using Row = std::map<std::string, json::Value>;

inline constexpr std::string_view kColumnsOverrideKey = "columns_override";

// The page settings of every table request, all at its top level.
struct TablePageSettings : PageSettings {
  std::string page_format;  // "A4" when empty
  bool landscape = false;
  bool tagged = false;  // a tagged PDF, as the document option "tagged"
};

template <class F>
void table_page_fields(TablePageSettings& r, F&& field) {
  page_settings_fields(r, field);
  field("page_format", r.page_format);
  field("landscape", r.landscape);
  field("tagged", r.tagged);
}

struct TableDataRequest : TablePageSettings {
  std::vector<ColumnDefinition> columns;
  std::vector<Row> rows;
  std::vector<Row> footer_rows;  // empty: no footer section
  TableStyleConfig table_style;
  std::string currency;  // of the columns that name none
};

template <class F>
void json_fields(TableDataRequest& r, F&& field) {
  field("columns", r.columns);
  field("rows", r.rows);
  field("footer_rows", r.footer_rows);
  field("table_style", r.table_style);
  field("currency", r.currency);
  table_page_fields(r, field);
}

struct CSVDataRequest : TablePageSettings {
  std::string csv;
  std::string delimiter;  // its first byte separates fields; empty: ","
  std::vector<ColumnDefinition> columns;
  std::map<std::string, std::string> header_map;  // used only when Columns is empty
  TableStyleConfig table_style;
  std::string currency;  // of the columns that name none
};

template <class F>
void json_fields(CSVDataRequest& r, F&& field) {
  field("csv", r.csv);
  field("delimiter", r.delimiter);
  field("columns", r.columns);
  field("header_map", r.header_map);
  field("table_style", r.table_style);
  field("currency", r.currency);
  table_page_fields(r, field);
}

struct TableHTMLRequest : TablePageSettings {
  std::string table_html;
  TableStyleOptions table_options;
};

template <class F>
void json_fields(TableHTMLRequest& r, F&& field) {
  field("table_html", r.table_html);
  field("table_options", r.table_options);
  table_page_fields(r, field);
}

// The replacements one row asks for one column. A field is set only when the
// override object held a value of the right kind under its key.
struct ColumnOverride {
  std::optional<std::string> format;
  std::optional<std::string> align;
  std::optional<std::string> width;
  std::optional<std::string> height;
  std::optional<std::string> foreground;
  std::optional<std::string> background;
  std::optional<bool> show_text;
};

// The row's "columns_override", by column key. None when the row has no such
// entry or it is not an object; entries whose value is not an object are
// skipped, and so are override keys of another name or kind.
std::optional<std::map<std::string, ColumnOverride>> read_columns_override(const Row& row);

// The column in force for one cell: `column` with the set override fields
// replaced. Key and Label are never changed.
ColumnDefinition apply_column_override(ColumnDefinition column, const ColumnOverride& o);

}  // namespace vell::records
