// The table builder: a table data request in, one self-contained HTML
// fragment out (a small style block and the table), written in a single pass
// into one buffer. Cell contents come from the cell formats of this builder:
// locale-aware dates, numbers, money and percentages, qr-code and bar-code
// elements for the custom-element pass, and escaped plain text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "locale/cldr_numbers.h"
#include "locale/formatter.h"
#include "locale/time.h"
#include "records/table_request.h"

namespace vell::tables {

class TableBuilder {
 public:
  explicit TableBuilder(locale::Formatter formatter)
      : formatter_(std::move(formatter)), numbers_(formatter_.locale()) {}

  // The style block and the table: header row from the columns, one body row
  // per row, a footer section only when there are footer rows. Reads
  // Columns, Rows, footer_rows and table_style. Fails only when the table
  // would pass `max_bytes` ("table exceeds N MiB", kind too_large): every
  // row repeats every column, so a small request can ask for a huge table;
  // and when the request or a column names a currency that ISO 4217 does
  // not know (kind bad_input, naming the column). A column without a
  // currency takes the request's.
  Result<std::string> build_table(const records::TableDataRequest& request,
                                  std::size_t max_bytes = SIZE_MAX) const;

  // <table class="table zel-table[ table-striped][ table-bordered][ table-sm]">
  std::string build_table_tag(const records::TableStyleConfig& style) const;
  // "zel-r", "zel-c" or "zel-l" for the lower-cased alignment, compared whole.
  static std::string_view get_align_class(std::string_view align);
  // The row's "columns_override" objects by column key, or none.
  std::optional<std::map<std::string, records::ColumnOverride>> get_overrides(
      const records::Row& row) const;
  // The column in force for one cell of a row; `override` may be null.
  records::ColumnDefinition apply_override(const records::ColumnDefinition& column,
                                           const records::ColumnOverride* override) const;

  // The HTML content of one cell. A null value, like a missing one, and an
  // empty text give an empty cell whatever the format. A column with a
  // currency or grouping writes its numbers as the locale does by CLDR;
  // without, in the built-in formats.
  std::string format_value(const json::Value& value, const records::ColumnDefinition& column) const;
  void append_formatted_value(std::string& out, const json::Value& value,
                              const records::ColumnDefinition& column) const;
  // A text in RFC 3339, date-only or "date time" form; a time without offset
  // is UTC wall clock, an offset is kept.
  std::optional<locale::Time> to_time(const json::Value& value) const;
  // <qr-code [attributes]>content</qr-code>, 2cm wide when no size is given.
  std::string build_qr_code_tag(const json::Value& value,
                                const records::ColumnDefinition& column) const;
  // <bar-code type=".." width=".." height=".." [attributes]>content</bar-code>.
  std::string build_bar_code_tag(std::string_view barcode_type, const json::Value& value,
                                 const records::ColumnDefinition& column) const;

 private:
  void append_row(std::string& out, const records::Row& row,
                  const std::vector<records::ColumnDefinition>& columns) const;
  // The CLDR form of a number cell, or false when the column asks for none
  // (or ICU cannot write it) and the built-in format applies.
  bool append_cldr_number(std::string& out, double n, locale::NumberKind kind,
                          const records::ColumnDefinition& column) const;

  locale::Formatter formatter_;
  // Formatters by style, built on first use: one table, one thread.
  mutable locale::CldrNumbers numbers_;
};

// A builder whose formatter is for `locale`, taken exactly as given.
TableBuilder new_table_builder(std::string locale);

// Appends `name` + `value` + ";" to a style attribute's text, when the
// request's value is a plain CSS value (html::is_plain_css_value). Any other
// value (one that would end the declaration, the attribute or load
// something) is left out with its name, as an empty one is.
void append_style_declaration(std::string& css, std::string_view name, std::string_view value);

}  // namespace vell::tables
