// A streaming CSV reader over text already in memory: RFC 4180 records with
// a one-byte separator, read one record at a time without copying the text.
//
// Reading rules: a record ends at a line feed (a carriage return directly
// before it is dropped, any other carriage return is data); the last record
// may lack its line feed; empty lines are skipped; a field starting with a
// double quote is quoted (doubled quotes stand for one, separators and line
// ends inside are data); a quote inside an unquoted field or stray text after
// a closing quote is an error; spaces are kept; the first record fixes the
// field count of all later ones; a byte order mark is data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vell::tables {

class CSVReader {
 public:
  // `separator` is taken as a character code from 0 to 255 (written as its
  // UTF-8 encoding, so bytes from 0x80 on separate on two-byte characters).
  // NUL, carriage return, line feed and the double quote are refused on the
  // first read. The text must outlive the reader.
  CSVReader(std::string_view text, unsigned char separator);

  // Reads the next record into `fields` (its strings are reused). Returns
  // false at the end of the text, or an error whose text is the reading
  // fault ("record on line 3: wrong number of fields", "parse error on line
  // 2, column 4: ...").
  Result<bool> read(std::vector<std::string>& fields);

 private:
  struct Line {
    std::string_view content;  // without the line feed and a CR before it
    bool newline = false;
    bool eof = false;  // nothing was left to read
  };
  Line read_line();

  std::string_view text_;
  std::size_t offset_ = 0;
  std::string separator_;  // the separator's UTF-8 bytes
  bool valid_separator_;
  int line_number_ = 0;  // lines read so far, counted from 1
  std::size_t fields_per_record_ = 0;  // 0 until the first record
};

}  // namespace vell::tables
