/*
 * Checks the conversion of a CSV request into a table request. The first record supplies the
 * column keys, and each later record becomes a row that maps keys to text. Columns given in the
 * request choose and order what is shown; without them, columns are derived from the headers. One
 * error fails the whole conversion, including a row limit by memory budget that applies while the
 * text is being read.
 */
#include "pdf/tables/csv_table.h"

#include <gtest/gtest.h>

namespace vell::tables {
namespace {

// An empty delimiter stands for the comma, which most tests here rely on.
records::CSVDataRequest csv(std::string text, std::string delimiter = "") {
  records::CSVDataRequest r;
  r.csv = std::move(text);
  r.delimiter = std::move(delimiter);
  return r;
}

records::ColumnDefinition column(std::string key, std::string label = "", std::string format = "") {
  records::ColumnDefinition c;
  c.key = std::move(key);
  c.label = std::move(label);
  c.format = std::move(format);
  return c;
}

// The marker for an absent key keeps it apart from an empty cell, which is a valid value. The
// string check holds CSV values to text: "1" must not turn into a number at this stage. It is an
// EXPECT because gtest's ASSERT macros can only be used in functions that return void.
std::string cell(const records::Row& row, const std::string& key) {
  auto it = row.find(key);
  if (it == row.end()) return "<missing>";
  EXPECT_TRUE(it->second.is_string()) << key;
  return std::string(it->second.get_string());
}

TEST(TransformCSV, ColumnsFromHeaders) {
  auto got = transform_csv_to_table_request(csv("a;b\n1;2\n", ";"));
  ASSERT_TRUE(got) << got.error().what();
  ASSERT_EQ(got->columns.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& c = got->columns[i];
    EXPECT_EQ(c.key, i == 0 ? "a" : "b");
    EXPECT_EQ(c.label, c.key);
    EXPECT_EQ(c.align, "left");
    // show_text has to stay unset rather than false, because the formatter writes an attribute for
    // false but none for unset.
    EXPECT_TRUE(c.width.empty() && c.format.empty() && !c.show_text.has_value());
  }
  ASSERT_EQ(got->rows.size(), 1u);
  EXPECT_EQ(cell(got->rows[0], "a"), "1");
  EXPECT_EQ(cell(got->rows[0], "b"), "2");
  EXPECT_TRUE(got->footer_rows.empty());
}

// A header without a mapping, here b, uses its own name as label, and a mapping for a header that
// does not occur is ignored without an error.
TEST(TransformCSV, HeaderMapLabelsOnlyWithoutColumns) {
  auto req = csv("a,b,c\n1,2,3\n");
  req.header_map = {{"a", "Alpha"}, {"c", ""}, {"zz", "unused"}};
  auto got = transform_csv_to_table_request(req);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->columns.size(), 3u);
  EXPECT_EQ(got->columns[0].label, "Alpha");
  EXPECT_EQ(got->columns[1].label, "b");
  EXPECT_EQ(got->columns[2].label, "");  // an empty mapping is still a mapping

  // The header map is still set in this second request, so the result shows that given columns
  // take precedence over it.
  req.columns = {column("b", "Bee")};
  got = transform_csv_to_table_request(req);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->columns.size(), 1u);
  EXPECT_EQ(got->columns[0].label, "Bee");
}

// The column order follows the request, not the CSV, and the unlisted note never reaches the rows.
// The quoted "12,5" stays a single field and is carried over unchanged: the number format is
// passed along with the column, not applied here.
TEST(TransformCSV, GivenColumnsKeepTheirFieldsAndPickValues) {
  auto req = csv("name,amount,note\nx,12.5,n1\ny,\"12,5\",n2\n");
  auto amount = column("amount", "Amount", "number");
  amount.align = "right";
  amount.show_text = false;
  req.columns = {amount, column("name", "Name")};
  auto got = transform_csv_to_table_request(req);
  ASSERT_TRUE(got) << got.error().what();
  ASSERT_EQ(got->columns.size(), 2u);
  EXPECT_EQ(got->columns[0].format, "number");
  EXPECT_EQ(got->columns[0].align, "right");
  EXPECT_EQ(got->columns[0].show_text, false);
  ASSERT_EQ(got->rows.size(), 2u);
  EXPECT_EQ(cell(got->rows[1], "amount"), "12,5");
  EXPECT_EQ(cell(got->rows[1], "name"), "y");
  EXPECT_EQ(got->rows[1].count("note"), 0u);
}

// The header record does not count as a row, and a table without data is no error.
TEST(TransformCSV, HeaderOnlyGivesNoRows) {
  auto got = transform_csv_to_table_request(csv("a,b\n"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->columns.size(), 2u);
  EXPECT_TRUE(got->rows.empty());
}

// Rows are keyed by header name, so with a repeated header the value at the later position
// replaces the earlier one: a,a over 1,2 leaves only 2.
TEST(TransformCSV, CellOfTheOneRow) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    const char* want;
  } cases[] = {
      {"repeated header shows the later position", "a,a\n1,2\n", "a", "2"},
      {"empty field is an empty text", "a,b\n,\n", "b", ""},
      {"quoted separator and line break stay one cell", "a,b\n\"x,\ny\",2\n", "a", "x,\ny"},
  };
  for (const auto& c : cases) {
    auto got = transform_csv_to_table_request(csv(c.text));
    ASSERT_TRUE(got) << c.name;
    ASSERT_EQ(got->rows.size(), 1u) << c.name;
    EXPECT_EQ(cell(got->rows[0], c.key), c.want) << c.name;
  }
}

TEST(TransformCSV, DelimiterUsesOnlyItsFirstByte) {
  // Cut to its first byte, ";;" splits at every semicolon into a, b, an empty header and c.
  // Splitting at the full two characters would give only two columns.
  auto got = transform_csv_to_table_request(csv("a;b;;c\n", ";;"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->columns.size(), 4u);

  got = transform_csv_to_table_request(csv("a\tb\n", "\t"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->columns.size(), 2u);

  // The section sign's first byte stands for U+00C2, so the text only splits there.
  got =
      transform_csv_to_table_request(csv("a\xC2\xA7"
                                         "b\xC3\x82"
                                         "c\n",
                                         "\xC2\xA7"));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->columns.size(), 2u);
  EXPECT_EQ(got->columns[0].key,
            "a\xC2\xA7"
            "b");
}

// The three mark bytes are not stripped, so the first key is the mark plus id. Derived columns
// still work, but a request that names the column id finds no such header.
TEST(TransformCSV, ByteOrderMarkBelongsToTheFirstHeader) {
  auto req = csv("\xEF\xBB\xBFid,v\n1,2\n");
  auto got = transform_csv_to_table_request(req);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->columns[0].label, "\xEF\xBB\xBFid");

  req.columns = {column("id")};
  got = transform_csv_to_table_request(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().what(), "column key 'id' not found in CSV headers");
}

// Settings that have nothing to do with the CSV text must pass through unchanged. The second half
// checks that fields left empty stay empty instead of being filled in by the conversion.
TEST(TransformCSV, CarriesTheRequestFields) {
  auto req = csv("a\n1\n");
  req.locale = "de-DE";
  req.timezone = "Europe/Berlin";
  req.table_style.striped = true;
  req.page_format = "Letter";
  req.landscape = true;
  req.output_html = "/tmp/out.html";
  req.header.title = "T";
  auto got = transform_csv_to_table_request(req);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->locale, "de-DE");
  EXPECT_EQ(got->timezone, "Europe/Berlin");
  EXPECT_TRUE(got->table_style.striped);
  EXPECT_EQ(got->page_format, "Letter");
  EXPECT_TRUE(got->landscape);
  EXPECT_EQ(got->output_html, "/tmp/out.html");
  EXPECT_EQ(got->header.title, "T");

  got = transform_csv_to_table_request(csv("a\n1\n"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->locale, "");  // defaults are put in later
  EXPECT_EQ(got->page_format, "");
}

TEST(TransformCSV, Errors) {
  struct Case {
    const char* name;
    records::CSVDataRequest request;
    const char* want;
  } cases[] = {
      {"empty text", csv(""), "failed to read CSV header: EOF"},
      {"only line breaks", csv("\n\n"), "failed to read CSV header: EOF"},
      {"forbidden separator", csv("a\"b", "\""),
       "failed to read CSV header: csv: invalid field or comment delimiter"},
      {"header parse error", csv("a\"b\n"),
       "failed to read CSV header: parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"short second data record", csv("a,b\n1,2\n3\n4,5\n"),
       "failed to read CSV row: record on line 3: wrong number of fields"},
      {"fault in the last record", csv("a,b\n1,2\n\"3,4"),
       "failed to read CSV row: parse error on line 3, column 5: extraneous or missing \" in "
       "quoted-field"},
  };
  for (auto& c : cases) {
    auto got = transform_csv_to_table_request(c.request);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().what(), c.want) << c.name;
  }
}

// Keys are checked in the order of the requested columns, so the message names c and d is not
// mentioned. The matching column a does not save the request.
TEST(TransformCSV, UnknownColumnKeyFailsEvenIfOthersMatch) {
  auto req = csv("a,b\n1,2\n");
  req.columns = {column("a"), column("c"), column("d")};
  auto got = transform_csv_to_table_request(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().what(), "column key 'c' not found in CSV headers");
}

}  // namespace
}  // namespace vell::tables

// A table that the budget refuses is refused while its text is read: the
// rows it would have cost are never built.
TEST(TransformCSVBudget, RowsAreCountedWhileRead) {
  constexpr std::size_t kBudget = std::size_t{40} << 20;
  vell::records::CSVDataRequest req;
  req.csv = "n\n";
  // The text comes to about 3 million bytes, far below the budget of 41943040. The refusal must
  // therefore come from the cost counted for the built rows, which passes the budget once a row
  // counts for more than about 42 bytes.
  for (int i = 0; i < 1'000'000; ++i) req.csv += "12\n";
  auto refused = vell::tables::transform_csv_to_table_request(req, kBudget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what(), std::string("table exceeds 40 MiB"));
  EXPECT_EQ(refused.error().kind(), vell::ErrorKind::TooLarge);

  // Rows within it convert as before; without a budget every row does.
  req.csv.resize(2 + 3 * 99'999);
  // The cut keeps the 2 header bytes and 3 bytes for each row, so it ends exactly after a whole
  // row. These 99,999 rows fit only while one is charged at most about 419 bytes; raising the
  // charge per row beyond that makes this half fail.
  auto fits = vell::tables::transform_csv_to_table_request(req, kBudget);
  ASSERT_TRUE(fits) << fits.error().what();
  EXPECT_EQ(fits->rows.size(), 99'999u);
}
