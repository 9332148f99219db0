#include "pdf/tables/csv_table.h"

#include <gtest/gtest.h>

namespace vell::tables {
namespace {

CSVDataRequest csv(std::string text, std::string delimiter = "") {
  CSVDataRequest r;
  r.CSV = std::move(text);
  r.Delimiter = std::move(delimiter);
  return r;
}

ColumnDefinition column(std::string key, std::string label = "", std::string format = "") {
  ColumnDefinition c;
  c.Key = std::move(key);
  c.Label = std::move(label);
  c.Format = std::move(format);
  return c;
}

std::string cell(const Row& row, const std::string& key) {
  auto it = row.find(key);
  if (it == row.end()) return "<missing>";
  EXPECT_TRUE(it->second.is_string()) << key;
  return std::string(it->second.get_string());
}

TEST(TransformCSV, ColumnsFromHeaders) {
  auto got = transformCSVToTableRequest(csv("a;b\n1;2\n", ";"));
  ASSERT_TRUE(got) << got.error().what();
  ASSERT_EQ(got->Columns.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& c = got->Columns[i];
    EXPECT_EQ(c.Key, i == 0 ? "a" : "b");
    EXPECT_EQ(c.Label, c.Key);
    EXPECT_EQ(c.Align, "left");
    EXPECT_TRUE(c.Width.empty() && c.Format.empty() && !c.ShowText.has_value());
  }
  ASSERT_EQ(got->Rows.size(), 1u);
  EXPECT_EQ(cell(got->Rows[0], "a"), "1");
  EXPECT_EQ(cell(got->Rows[0], "b"), "2");
  EXPECT_TRUE(got->FooterRows.empty());
}

TEST(TransformCSV, HeaderMapLabelsOnlyWithoutColumns) {
  auto req = csv("a,b,c\n1,2,3\n");
  req.HeaderMap = {{"a", "Alpha"}, {"c", ""}, {"zz", "unused"}};
  auto got = transformCSVToTableRequest(req);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Columns.size(), 3u);
  EXPECT_EQ(got->Columns[0].Label, "Alpha");
  EXPECT_EQ(got->Columns[1].Label, "b");
  EXPECT_EQ(got->Columns[2].Label, "");  // an empty mapping is still a mapping

  req.Columns = {column("b", "Bee")};
  got = transformCSVToTableRequest(req);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Columns.size(), 1u);
  EXPECT_EQ(got->Columns[0].Label, "Bee");
}

TEST(TransformCSV, GivenColumnsKeepTheirFieldsAndPickValues) {
  auto req = csv("name,amount,note\nx,12.5,n1\ny,\"12,5\",n2\n");
  auto amount = column("amount", "Amount", "number");
  amount.Align = "right";
  amount.ShowText = false;
  req.Columns = {amount, column("name", "Name")};
  auto got = transformCSVToTableRequest(req);
  ASSERT_TRUE(got) << got.error().what();
  ASSERT_EQ(got->Columns.size(), 2u);
  EXPECT_EQ(got->Columns[0].Format, "number");
  EXPECT_EQ(got->Columns[0].Align, "right");
  EXPECT_EQ(got->Columns[0].ShowText, false);
  ASSERT_EQ(got->Rows.size(), 2u);
  EXPECT_EQ(cell(got->Rows[1], "amount"), "12,5");
  EXPECT_EQ(cell(got->Rows[1], "name"), "y");
  EXPECT_EQ(got->Rows[1].count("note"), 0u);
}

TEST(TransformCSV, HeaderOnlyGivesNoRows) {
  auto got = transformCSVToTableRequest(csv("a,b\n"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Columns.size(), 2u);
  EXPECT_TRUE(got->Rows.empty());
}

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
    auto got = transformCSVToTableRequest(csv(c.text));
    ASSERT_TRUE(got) << c.name;
    ASSERT_EQ(got->Rows.size(), 1u) << c.name;
    EXPECT_EQ(cell(got->Rows[0], c.key), c.want) << c.name;
  }
}

TEST(TransformCSV, DelimiterUsesOnlyItsFirstByte) {
  auto got = transformCSVToTableRequest(csv("a;b;;c\n", ";;"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Columns.size(), 4u);

  got = transformCSVToTableRequest(csv("a\tb\n", "\t"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Columns.size(), 2u);

  // The section sign's first byte stands for U+00C2, so the text only splits there.
  got = transformCSVToTableRequest(csv("a\xC2\xA7" "b\xC3\x82" "c\n", "\xC2\xA7"));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Columns.size(), 2u);
  EXPECT_EQ(got->Columns[0].Key, "a\xC2\xA7" "b");
}

TEST(TransformCSV, ByteOrderMarkBelongsToTheFirstHeader) {
  auto req = csv("\xEF\xBB\xBFid,v\n1,2\n");
  auto got = transformCSVToTableRequest(req);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Columns[0].Label, "\xEF\xBB\xBFid");

  req.Columns = {column("id")};
  got = transformCSVToTableRequest(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().what(), "column key 'id' not found in CSV headers");
}

TEST(TransformCSV, CarriesTheRequestFields) {
  auto req = csv("a\n1\n");
  req.Locale = "de-DE";
  req.Timezone = "Europe/Berlin";
  req.TableStyle.Striped = true;
  req.PageFormat = "Letter";
  req.Landscape = true;
  req.OutputHTML = "/tmp/out.html";
  req.Header.Title = "T";
  auto got = transformCSVToTableRequest(req);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Locale, "de-DE");
  EXPECT_EQ(got->Timezone, "Europe/Berlin");
  EXPECT_TRUE(got->TableStyle.Striped);
  EXPECT_EQ(got->PageFormat, "Letter");
  EXPECT_TRUE(got->Landscape);
  EXPECT_EQ(got->OutputHTML, "/tmp/out.html");
  EXPECT_EQ(got->Header.Title, "T");

  got = transformCSVToTableRequest(csv("a\n1\n"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Locale, "");  // defaults are put in later
  EXPECT_EQ(got->PageFormat, "");
}

TEST(TransformCSV, Errors) {
  struct Case {
    const char* name;
    CSVDataRequest request;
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
    auto got = transformCSVToTableRequest(c.request);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().what(), c.want) << c.name;
  }
}

TEST(TransformCSV, UnknownColumnKeyFailsEvenIfOthersMatch) {
  auto req = csv("a,b\n1,2\n");
  req.Columns = {column("a"), column("c"), column("d")};
  auto got = transformCSVToTableRequest(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().what(), "column key 'c' not found in CSV headers");
}

}  // namespace
}  // namespace vell::tables
