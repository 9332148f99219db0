#include "pdf/tables/csv_table.h"

#include <unordered_map>

#include "pdf/tables/csv_reader.h"

namespace vell::tables {

Result<TableDataRequest> transformCSVToTableRequest(const CSVDataRequest& request) {
  // Only the first byte counts, as a character code of its own.
  unsigned char separator = request.Delimiter.empty()
                                ? ','
                                : static_cast<unsigned char>(request.Delimiter.front());
  CSVReader reader(request.CSV, separator);

  std::vector<std::string> headers;
  auto got = reader.Read(headers);
  if (!got) return fail_wrap("failed to read CSV header", got.error());
  if (!*got) return fail_wrap("failed to read CSV header", Error("EOF"));

  std::unordered_map<std::string, std::size_t> index;  // a repeated header: the later wins
  for (std::size_t i = 0; i < headers.size(); ++i) index.insert_or_assign(headers[i], i);

  TableDataRequest out;
  if (!request.Columns.empty()) {
    for (const auto& column : request.Columns) {
      if (!index.contains(column.Key)) {
        return fail("column key '" + column.Key + "' not found in CSV headers");
      }
    }
    out.Columns = request.Columns;
  } else {
    out.Columns.reserve(headers.size());
    for (const auto& header : headers) {
      ColumnDefinition column;
      column.Key = header;
      auto label = request.HeaderMap.find(header);
      column.Label = label != request.HeaderMap.end() ? label->second : header;
      column.Align = "left";
      out.Columns.push_back(std::move(column));
    }
  }

  // Each column's field position, looked up once rather than per row.
  std::vector<std::size_t> positions;
  positions.reserve(out.Columns.size());
  for (const auto& column : out.Columns) positions.push_back(index.at(column.Key));

  std::vector<std::string> record;
  for (;;) {
    auto more = reader.Read(record);
    if (!more) return fail_wrap("failed to read CSV row", more.error());
    if (!*more) break;
    Row row;
    for (std::size_t c = 0; c < out.Columns.size(); ++c) {
      if (positions[c] < record.size()) {
        row.insert_or_assign(out.Columns[c].Key, json::Value(record[positions[c]]));
      }
    }
    out.Rows.push_back(std::move(row));
  }

  static_cast<TablePageSettings&>(out) = request;
  out.TableStyle = request.TableStyle;
  return out;
}

}  // namespace vell::tables
