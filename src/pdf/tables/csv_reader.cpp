/*
 * Splits CSV text into records, moving strictly forward. read_line cuts off one physical line as a
 * view into the text, and read() builds a record from it, fetching further lines while a quoted
 * field stays open. The offset, the line number and the field count set by the first record carry
 * over from one call to the next.
 */
#include "pdf/tables/csv_reader.h"

#include <fmt/format.h>

namespace vell::tables {

namespace {

constexpr std::string_view kErrInvalidDelim = "csv: invalid field or comment delimiter";
constexpr std::string_view kErrBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kErrQuote = "extraneous or missing \" in quoted-field";
constexpr std::string_view kErrFieldCount = "wrong number of fields";

// Codes below 0x80 are a single byte; the rest split into two, so 0xA7 becomes C2 A7.
std::string utf8_encode(unsigned char code) {
  if (code < 0x80) return std::string(1, static_cast<char>(code));
  return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
}

bool valid_separator(unsigned char c) { return c != 0 && c != '"' && c != '\r' && c != '\n'; }

// The record's first line is named as well when the fault lies on a later
// line of the same record (a quoted field spanning lines).
Error parse_error(int record_line, int line, std::size_t column, std::string_view what) {
  if (record_line != line) {
    return Error(fmt::format("record on line {}; parse error on line {}, column {}: {}",
                             record_line, line, column, what));
  }
  return Error(fmt::format("parse error on line {}, column {}: {}", line, column, what));
}

}  // namespace

CSVReader::CSVReader(std::string_view text, unsigned char separator)
    : text_(text),
      separator_(utf8_encode(separator)),
      valid_separator_(valid_separator(separator)) {}

CSVReader::Line CSVReader::read_line() {
  Line l;
  // Counted even when nothing is left to read, which is why read() keeps line_of_field for a fault
  // at the end of the text.
  ++line_number_;
  if (offset_ >= text_.size()) {
    l.eof = true;
    return l;
  }
  auto nl = text_.find('\n', offset_);
  if (nl == std::string_view::npos) {
    l.content = text_.substr(offset_);
    offset_ = text_.size();
    return l;
  }
  l.content = text_.substr(offset_, nl - offset_);
  l.newline = true;
  offset_ = nl + 1;
  if (l.content.ends_with('\r')) l.content.remove_suffix(1);
  return l;
}

Result<bool> CSVReader::read(std::vector<std::string>& fields) {
  if (!valid_separator_) return fail(std::string(kErrInvalidDelim));

  Line line;
  do {
    // Only blank lines between records are skipped here. One inside a quoted field is fetched by
    // the inner loop and kept as data.
    line = read_line();
    if (line.eof) return false;
  } while (line.content.empty());  // an empty line is no record

  const int record_line = line_number_;
  int line_of_field = line_number_;  // where a quoted field currently reads
  std::size_t column = 1;
  std::size_t count = 0;
  // Hands out the strings of the previous record again. Adding one may move the others, so a
  // returned reference holds only until the next call.
  auto next_field = [&]() -> std::string& {
    if (count == fields.size()) fields.emplace_back();
    auto& f = fields[count++];
    f.clear();
    return f;
  };

  std::string_view rest = line.content;
  // A separator at the end leaves `rest` empty with `more` still true, so the next pass adds an
  // empty field: "a,b," gives three fields.
  for (bool more = true; more;) {
    if (rest.empty() || rest.front() != '"') {
      auto sep = rest.find(separator_);
      auto field = rest.substr(0, sep);
      if (auto q = field.find('"'); q != std::string_view::npos) {
        return fail(parse_error(record_line, line_number_, column + q, kErrBareQuote));
      }
      next_field().assign(field);
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + separator_.size());
      column += sep + separator_.size();
      continue;
    }

    auto& field = next_field();
    rest.remove_prefix(1);
    column += 1;
    for (;;) {
      // For "a""b",c the first pass takes a and the doubled quote, the second takes b and meets
      // the separator, which gives the field a"b.
      auto q = rest.find('"');
      if (q != std::string_view::npos) {
        field.append(rest.substr(0, q));
        rest.remove_prefix(q + 1);
        column += q + 1;
        if (rest.starts_with('"')) {  // a doubled quote stands for one
          field += '"';
          rest.remove_prefix(1);
          column += 1;
        } else if (rest.starts_with(separator_)) {
          rest.remove_prefix(separator_.size());
          column += separator_.size();
          break;
        } else if (rest.empty()) {
          more = false;
          break;
        } else {
          // `column` already stands behind the quote, so one is taken off to point at it: for "a"x
          // the fault is at column 3.
          return fail(parse_error(record_line, line_number_, column - 1, kErrQuote));
        }
      } else if (!rest.empty() || line.newline) {
        // The field goes on over the line end.
        field.append(rest);
        // read_line has removed the line end, so it is put back as a bare line feed; a CR LF
        // inside quotes thus becomes LF.
        if (line.newline) field += '\n';
        column += rest.size() + (line.newline ? 1 : 0);
        line = read_line();
        // At the end of the text line and column stay where the last line ended, and the next pass
        // reports the missing quote there: "abc without a closing quote fails at column 5.
        if (!line.eof) {
          ++line_of_field;
          column = 1;
        }
        rest = line.content;
      } else {
        return fail(parse_error(record_line, line_of_field, column, kErrQuote));
      }
    }
  }

  // Drops strings left over from a longer earlier content of `fields`.
  fields.resize(count);
  // Zero can mean "no record yet" because a line that is not empty yields at least one field.
  if (fields_per_record_ == 0) {
    fields_per_record_ = count;
  } else if (count != fields_per_record_) {
    return fail(fmt::format("record on line {}: {}", record_line, kErrFieldCount));
  }
  return true;
}

}  // namespace vell::tables
