/*
 * Feeds parse_data_uri a table of inputs and compares either the media type and decoded bytes or
 * the exact error text. A row's error field picks the branch: empty means the input must parse.
 * The rows also fix how lenient the parser is, ignoring spaces around "base64" and line breaks in
 * the data, but not a prefix in capitals or missing padding.
 */
#include "engine/data_uri.h"

#include <gtest/gtest.h>

namespace vell::engine {
namespace {

TEST(ParseDataURI, Table) {
  struct Row {
    const char* name;
    std::string input;
    std::string media_type;  // when it succeeds
    std::string data;
    std::string error;  // when it fails
  };
  // Positions in decode errors count from the start of the data part: in "a*k=" the star is byte
  // 1, and "aGk" fails at 3, where its padding is due.
  const Row rows[] = {
      {"png", "data:image/png;base64,iVBORw0=", "image/png", "\x89PNG\r", ""},
      {"charset ignored", "data:text/plain;charset=utf-8;base64,aGk=", "text/plain", "hi", ""},
      {"spaces around base64", "data:text/plain; base64 ,aGk=", "text/plain", "hi", ""},
      {"line breaks skipped", "data:text/plain;base64,aG\r\nk=", "text/plain", "hi", ""},
      {"empty media type", "data:;base64,aGk=", "", "hi", ""},
      {"media type untrimmed", "data: image/png ;base64,aGk=", " image/png ", "hi", ""},
      {"a comma in the data part is data", "data:a/b;base64,aGk=,x", "", "",
       "base64 decode failed: illegal base64 data at input byte 4"},
      {"no prefix", "image/png;base64,aGk=", "", "", "invalid data uri prefix"},
      {"prefix in capitals", "DATA:image/png;base64,aGk=", "", "", "invalid data uri prefix"},
      {"no comma", "data:image/png;base64", "", "", "invalid data uri format"},
      {"no semicolon", "data:image/png,aGk=", "", "", "missing mime type or encoding"},
      {"no base64 piece", "data:image/png;charset=utf-8,aGk=", "", "",
       "unsupported encoding (only base64 supported)"},
      {"bad character", "data:image/png;base64,a*k=", "", "",
       "base64 decode failed: illegal base64 data at input byte 1"},
      {"padding missing", "data:image/png;base64,aGk", "", "",
       "base64 decode failed: illegal base64 data at input byte 3"},
  };
  for (const auto& row : rows) {
    auto r = parse_data_uri(row.input);
    if (row.error.empty()) {
      // Must be fatal, since the lines below dereference the result. The message, with its call to
      // error(), is evaluated only on failure.
      ASSERT_TRUE(r) << row.name << ": " << r.error().what();
      EXPECT_EQ(r->media_type, row.media_type) << row.name;
      EXPECT_EQ(r->data, row.data) << row.name;
    } else {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error().what(), row.error) << row.name;
    }
  }
}

}  // namespace
}  // namespace vell::engine
