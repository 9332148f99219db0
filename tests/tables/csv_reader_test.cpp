/*
 * Drives the CSV reader over small texts and compares either the complete list of records or the
 * exact error message. A helper reads record after record until the end or the first error, and
 * the two table tests each expect one of these outcomes. The first record sets the number of
 * fields that the later ones must have. Messages are compared in full, so their line and column
 * numbers are part of what is checked.
 */
#include "pdf/tables/csv_reader.h"

#include <gtest/gtest.h>

#include <variant>

namespace vell::tables {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Every record up to the end, or the first reading error's text.
std::variant<Records, std::string> read_all(std::string_view text, unsigned char sep = ',') {
  CSVReader reader(text, sep);
  Records out;
  std::vector<std::string> fields;
  for (;;) {
    // A read has three outcomes: an error, false at the end of the text, or true with the fields
    // filled in. The error must be tested first, since the inner bool exists only without one.
    // Records read before an error are discarded here.
    auto more = reader.read(fields);
    if (!more) return more.error().what();
    if (!*more) return out;
    out.push_back(fields);
  }
}

// Outside quotes a line ends at LF or CRLF, and a CR without LF is data. Inside quotes a CRLF is
// stored as a single LF. Empty lines yield no record, yet a line holding just a separator yields
// two empty fields.
TEST(CSVReader, Records) {
  struct Case {
    const char* name;
    std::string_view text;
    unsigned char sep;
    Records want;
  } cases[] = {
      {"simple", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"last record without line feed", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
      {"crlf", "a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"lone cr is data", "a\rb,c\n", ',', {{"a\rb", "c"}}},
      {"cr at the end of the text is data", "a,b\n1,2\r", ',', {{"a", "b"}, {"1", "2\r"}}},
      {"empty lines skipped", "\na,b\n\n\r\n1,2\n\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"empty text", "", ',', {}},
      {"only empty lines", "\n\r\n\n", ',', {}},
      {"quoted separator and line break", "a,b\n\"x,\r\ny\",2\n", ',', {{"a", "b"}, {"x,\ny", "2"}}},
      {"doubled quote", "\"a\"\"b\",c", ',', {{"a\"b", "c"}}},
      {"empty quoted field last", "a,\"\"", ',', {{"a", ""}}},
      {"quoted field at the end of a line", "\"a\"\n\"b\"\n", ',', {{"a"}, {"b"}}},
      {"trailing separator", "a,\n,", ',', {{"a", ""}, {"", ""}}},
      {"spaces kept", " a , b \n", ',', {{" a ", " b "}}},
      {"byte order mark kept", "\xEF\xBB\xBF" "a,b", ',', {{"\xEF\xBB\xBF" "a", "b"}}},
      {"semicolon", "a;b\n1;2", ';', {{"a", "b"}, {"1", "2"}}},
      {"tab", "a\tb,c", '\t', {{"a", "b,c"}}},
      // 0xC2 separates on U+00C2 (bytes C3 82), not on the section sign C2 A7.
      {"high byte is its own character", "x\xC3\x82y\xC2\xA7z", 0xC2, {{"x", "y\xC2\xA7z"}}},
      {"quoted field before a two-byte separator", "\"a\"\xC3\x82" "b", 0xC2, {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    auto got = read_all(c.text, c.sep);
    // The streamed message is evaluated only when the assertion fails, and then the variant does
    // hold the string, so std::get cannot throw here.
    ASSERT_TRUE(std::holds_alternative<Records>(got)) << c.name << ": " << std::get<std::string>(got);
    EXPECT_EQ(std::get<Records>(got), c.want) << c.name;
  }
}

// Lines and columns count from 1, and skipped empty lines count as lines. For a misplaced quote
// the column is that of the quote itself; for an unterminated field it is one past the last
// character, so a,"bc with 5 characters reports column 6. If the record began on an earlier line
// than the fault, the message names both lines.
TEST(CSVReader, ErrorTexts) {
  struct Case {
    const char* name;
    std::string_view text;
    unsigned char sep;
    const char* want;
  } cases[] = {
      {"nul separator", "a", 0, "csv: invalid field or comment delimiter"},
      {"cr separator", "a", '\r', "csv: invalid field or comment delimiter"},
      {"lf separator", "a", '\n', "csv: invalid field or comment delimiter"},
      {"quote separator", "a", '"', "csv: invalid field or comment delimiter"},
      {"fewer fields", "a,b\n1,2\n3\n", ',', "record on line 3: wrong number of fields"},
      {"more fields", "a,b\n1,2,3\n", ',', "record on line 2: wrong number of fields"},
      {"skipped lines still count", "a,b\n\n\n1\n", ',', "record on line 4: wrong number of fields"},
      {"bare quote", "a,b\nc\"d,e", ',', "parse error on line 2, column 2: bare \" in non-quoted-field"},
      {"space before quote", "a, \"b\"", ',', "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"trailing bare quote", "\"a word\",b\"", ',',
       "parse error on line 1, column 11: bare \" in non-quoted-field"},
      {"text after closing quote", "\"a \"word\",\"b\"", ',',
       "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"unterminated at end of text", "a,\"bc", ',',
       "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
      {"unterminated before line feed", "\"abc\n", ',',
       "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
      {"fault on a later line of the record", "a,\"b\nc\"d,e", ',',
       "record on line 1; parse error on line 2, column 2: extraneous or missing \" in quoted-field"},
      {"unterminated over lines", "a,b\n\"d\n\n,e", ',',
       "record on line 2; parse error on line 4, column 3: extraneous or missing \" in quoted-field"},
      {"bare quote after a multi-line field", "a,b\n\"x\ny\",c\"d", ',',
       "record on line 2; parse error on line 3, column 5: bare \" in non-quoted-field"},
  };
  for (const auto& c : cases) {
    auto got = read_all(c.text, c.sep);
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.name;
    EXPECT_EQ(std::get<std::string>(got), c.want) << c.name;
  }
}

TEST(CSVReader, InvalidSeparatorFailsEveryRead) {
  CSVReader reader("a,b", 0);
  std::vector<std::string> fields;
  // This tests the result for an error, not the bool inside it: an end of text would also stop a
  // caller, but would pass as a success. The constructor reports nothing, so a bad separator shows
  // up only on reading, and a second read must not get past it.
  EXPECT_FALSE(reader.read(fields));
  EXPECT_FALSE(reader.read(fields));
}

}  // namespace
}  // namespace vell::tables
