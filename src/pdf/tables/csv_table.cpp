/*
 * Converts CSV text to a table request in a single pass over the records. The header record gives
 * each name its field position, the columns are settled from the request or from the headers, and
 * each later record becomes a row keyed by column. An estimate of the memory used grows along with
 * the rows and stops the conversion once it passes the limit.
 */
#include "pdf/tables/csv_table.h"

#include <fmt/format.h>

#include <unordered_map>

#include "pdf/tables/csv_reader.h"

namespace vell::tables {

Result<records::TableDataRequest> transform_csv_to_table_request(
    const records::CSVDataRequest& request, std::size_t max_bytes) {
  // Only the first byte counts, as a character code of its own.
  unsigned char separator =
      request.delimiter.empty() ? ',' : static_cast<unsigned char>(request.delimiter.front());
  CSVReader reader(request.csv, separator);

  std::vector<std::string> headers;
  auto got = reader.read(headers);
  if (!got) return fail_wrap("failed to read CSV header", got.error());
  // The text is empty or holds nothing but blank lines.
  if (!*got) return fail_wrap("failed to read CSV header", Error("EOF"));

  std::unordered_map<std::string, std::size_t> index;  // a repeated header: the later wins
  for (std::size_t i = 0; i < headers.size(); ++i) index.insert_or_assign(headers[i], i);

  records::TableDataRequest out;
  if (!request.columns.empty()) {
    for (const auto& column : request.columns) {
      // Checked here so that index.at below finds every key and cannot throw.
      if (!index.contains(column.key)) {
        return fail("column key '" + column.key + "' not found in CSV headers");
      }
    }
    out.columns = request.columns;
  } else {
    out.columns.reserve(headers.size());
    for (const auto& header : headers) {
      records::ColumnDefinition column;
      column.key = header;
      auto label = request.header_map.find(header);
      column.label = label != request.header_map.end() ? label->second : header;
      column.align = "left";
      out.columns.push_back(std::move(column));
    }
  }

  // Each column's field position, looked up once rather than per row.
  std::vector<std::size_t> positions;
  positions.reserve(out.columns.size());
  // With headers a,b,a the positions are 2, 1, 2: both columns named a show the third field.
  for (const auto& column : out.columns) positions.push_back(index.at(column.key));

  std::vector<std::string> record;
  std::size_t cost = 0;
  for (;;) {
    auto more = reader.read(record);
    if (!more) return fail_wrap("failed to read CSV row", more.error());
    if (!*more) break;
    records::Row row;
    cost += kCSVRowCost;
    for (std::size_t c = 0; c < out.columns.size(); ++c) {
      if (positions[c] < record.size()) {
        const std::string& value = record[positions[c]];
        // With kCSVRowCost, a row of id "7" and name "Ann" counts 64 + (96+2+1) + (96+4+3) = 266.
        cost += kCSVCellCost + out.columns[c].key.size() + value.size();
        row.insert_or_assign(out.columns[c].key, json::Value(value));
      }
    }
    // The sum runs over all rows so far and is tested before the row is stored, so at most one row
    // is built beyond the limit.
    if (cost > max_bytes) {
      return fail(Error(fmt::format("table exceeds {} MiB", max_bytes >> 20), ErrorKind::TooLarge));
    }
    out.rows.push_back(std::move(row));
  }

  // Assigning through the base copies only the page settings and leaves the columns and rows built
  // above alone.
  static_cast<records::TablePageSettings&>(out) = request;
  out.currency = request.currency;
  out.table_style = request.table_style;
  return out;
}

}  // namespace vell::tables
