// CSV table requests: the text read record by record and converted into a
// table request, whose table is then built as the CSV endpoint builds it.
//
// Input: the delimiter text (its first byte counts, as in a request), NUL,
// the request's columns one per line as "key" or "key=format", NUL, the CSV.
//
// Invariants: records written back as CSV (every field quoted) read as the
// same records (but for a carriage return before a line feed, which reading
// drops); a converted request has one row per record after the header.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "pdf/tables/csv_reader.h"
#include "pdf/tables/csv_table.h"
#include "pdf/tables/table_builder.h"

namespace {

using namespace vell;
using tables::CSVReader;
using Records = std::vector<std::vector<std::string>>;

// The records of `text`, or none on a reading error.
std::optional<Records> read_all(std::string_view text, unsigned char separator) {
  CSVReader reader(text, separator);
  Records records;
  std::vector<std::string> fields;
  while (true) {
    auto more = reader.read(fields);
    if (!more) return std::nullopt;
    if (!*more) return records;
    records.push_back(fields);
  }
}

std::string write_all(const Records& records, unsigned char separator) {
  // The separator as the reader takes it: a character code, UTF-8 encoded.
  std::string sep;
  if (separator < 0x80) {
    sep.push_back(static_cast<char>(separator));
  } else {
    sep.push_back(static_cast<char>(0xC0 | separator >> 6));
    sep.push_back(static_cast<char>(0x80 | (separator & 0x3F)));
  }
  std::string out;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += sep;
      out += '"';
      for (char c : record[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

// What a field written quoted reads back as: a line end inside quotes is
// read like any other, its carriage return before the line feed dropped.
Records as_read_back(Records records) {
  for (auto& record : records) {
    for (auto& field : record) {
      std::string out;
      for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\r' && i + 1 < field.size() && field[i + 1] == '\n') continue;
        out += field[i];
      }
      field = std::move(out);
    }
  }
  return records;
}

std::vector<records::ColumnDefinition> columns_of(std::string_view spec) {
  std::vector<records::ColumnDefinition> columns;
  while (!spec.empty()) {
    auto nl = spec.find('\n');
    std::string_view line = spec.substr(0, nl);
    spec = nl == std::string_view::npos ? std::string_view() : spec.substr(nl + 1);
    auto eq = line.find('=');
    records::ColumnDefinition c;
    c.key = std::string(line.substr(0, eq));
    c.label = c.key;
    if (eq != std::string_view::npos) c.format = std::string(line.substr(eq + 1));
    columns.push_back(std::move(c));
  }
  return columns;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  records::CSVDataRequest req;
  req.delimiter = std::string(in.part());
  req.columns = columns_of(in.part());
  req.csv = std::string(in.rest());
  req.locale = "de-DE";

  unsigned char separator =
      req.delimiter.empty() ? ',' : static_cast<unsigned char>(req.delimiter.front());
  auto records = read_all(req.csv, separator);
  if (records) {
    auto again = read_all(write_all(*records, separator), separator);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == as_read_back(*records));
  }

  auto table_req = tables::transform_csv_to_table_request(req);
  if (!table_req) return 0;
  FUZZ_CHECK(records.has_value() && !records->empty());
  FUZZ_CHECK(table_req->rows.size() == records->size() - 1);
  auto table = tables::new_table_builder(table_req->locale).build_table(*table_req);
  FUZZ_CHECK(table.has_value());
  return 0;
}
