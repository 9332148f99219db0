/*
 * Renders HTML tables from requests put together in memory and compares the markup, in most tests
 * down to single spaces. Rows come from JSON text through `row`, columns from `column`, and
 * `build` runs them through a fresh builder and hands back the page text, which `body` can cut
 * down to the data rows. Tests that expect a refusal call `build_table` themselves, because
 * `build` records any error as a test failure. No state is shared between tests.
 */
#include "pdf/tables/table_builder.h"

#include <gtest/gtest.h>

namespace vell::tables {
namespace {

// The full-page comparisons prepend this text, so its spacing is part of the expected output,
// including the two spaces before each rule.
constexpr std::string_view kStyle =
    "<style>  table.zel-table { width: 100%; border-collapse: collapse; }"
    "  .zel-l { text-align: left !important; }"
    "  .zel-c { text-align: center !important; }"
    "  .zel-r { text-align: right !important; }"
    "  .zel-b { font-weight: bold !important; }</style>";

// Wraps the object in a one-row request and decodes that, so a row's values get their types from
// the JSON decoder. EXPECT_TRUE does not stop the test; if decoding left no row behind, `at(0)`
// throws instead of reading past the end.
records::Row row(std::string_view json_object) {
  records::TableDataRequest r;
  auto ok = json::decode_first(std::string("{\"rows\":[") + std::string(json_object) + "]}", r);
  EXPECT_TRUE(ok) << json_object;
  return r.rows.at(0);
}

// Sets the fields most tests need; width, colours, currency and grouping are assigned by the
// caller afterwards. An empty align is expected to render as left.
records::ColumnDefinition column(std::string key, std::string label, std::string align = "",
                                 std::string format = "") {
  records::ColumnDefinition c;
  c.key = std::move(key);
  c.label = std::move(label);
  c.align = std::move(align);
  c.format = std::move(format);
  return c;
}

// Uses the builder's default budget. On an error the test is marked failed and an empty string
// comes back, so the caller's comparison runs without touching a missing value.
std::string build(const records::TableDataRequest& request, std::string locale = "en-US") {
  auto got = new_table_builder(std::move(locale)).build_table(request);
  EXPECT_TRUE(got);
  return got ? *got : "";
}

// The body between <tbody> and </tbody>.
std::string body(const std::string& html) {
  // 7 is the length of "<tbody>". Both tags have to be present, as neither search result is
  // checked.
  auto start = html.find("<tbody>") + 7;
  return html.substr(start, html.find("</tbody>") - start);
}

// One pass through every stage: style block, table tag, header, body. The value 12.5 becomes
// "12,50 €" under de-DE, and "A&B" is escaped.
TEST(BuildTable, WorkedExample) {
  records::TableDataRequest req;
  auto amount = column("amount", "Amount", "right", "currency");
  amount.width = "30%";
  req.columns = {column("name", "Name"), amount};
  req.rows = {row(R"({"name": "A&B", "amount": 12.5})")};
  req.table_style.striped = true;
  req.table_style.header_color = "#eee";
  // The Name column has no width, so its style attribute begins with the space that otherwise
  // separates the colour from the width.
  EXPECT_EQ(build(req, "de-DE"),
            std::string(kStyle) +
                "<table class=\"table zel-table table-striped\">"
                "<thead><tr>"
                "  <th class=\"zel-l\" style=\" background-color: #eee;\">Name</th>"
                "  <th class=\"zel-r\" style=\"width: 30%; background-color: #eee;\">Amount</th>"
                "</tr></thead><tbody><tr>"
                "  <td class=\"zel-l\">A&amp;B</td>"
                "  <td class=\"zel-r\">12,50 €</td>"
                "</tr></tbody></table>");
}

// Without rows the tbody element is still written, only empty. Labels are escaped too, with a
// single quote becoming &#39;.
TEST(BuildTable, FooterAndEmptyBody) {
  records::TableDataRequest req;
  req.columns = {column("a", "A"), column("b", "<B & 'b'>", "center")};
  EXPECT_EQ(build(req), std::string(kStyle) +
                            "<table class=\"table zel-table\"><thead><tr>"
                            "  <th class=\"zel-l\">A</th>"
                            "  <th class=\"zel-c\">&lt;B &amp; &#39;b&#39;&gt;</th>"
                            "</tr></thead><tbody></tbody></table>");

  // The data row has no "b" but still gets a centred, empty cell, so the columns stay lined up.
  // The footer row goes through the same columns, and 3 prints without decimals because "b" has no
  // format.
  req.rows = {row(R"({"a": "x"})")};
  req.footer_rows = {row(R"({"a": "Total", "b": 3})")};
  auto html = build(req);
  EXPECT_TRUE(html.ends_with(
      "<tbody><tr>  <td class=\"zel-l\">x</td>  <td class=\"zel-c\"></td></tr></tbody>"
      "<tfoot><tr>  <td class=\"zel-l\">Total</td>  <td class=\"zel-c\">3</td></tr>"
      "</tfoot></table>"))
      << html;
}

// An empty tfoot is not written, unlike an empty tbody.
TEST(BuildTable, NoFooterSectionWithoutFooterRows) {
  records::TableDataRequest req;
  req.columns = {column("a", "A")};
  req.rows = {row(R"({"a": 1})")};
  EXPECT_EQ(build(req).find("tfoot"), std::string::npos);
}

// Cells follow the column list, not the row's keys: a null and a missing key both give an empty
// cell, and "zzz" has no column and vanishes. An empty label still produces its header cell.
TEST(BuildTable, MissingNullAndUnknownEntries) {
  records::TableDataRequest req;
  req.columns = {column("a", ""), column("b", "B")};
  req.rows = {row(R"({"a": null, "zzz": "ignored"})")};
  auto html = build(req);
  EXPECT_NE(html.find("<thead><tr>  <th class=\"zel-l\"></th>"), std::string::npos);
  EXPECT_EQ(body(html), "<tr>  <td class=\"zel-l\"></td>  <td class=\"zel-l\"></td></tr>");
}

// Each header style value is judged by itself: a refused one drops out and the others stay. When
// none is left, the style attribute is omitted altogether.
TEST(BuildTable, HeaderStyles) {
  struct Case {
    const char* name;
    std::string width, color, text_color;
    const char* want;
  } cases[] = {
      {"nothing", "", "", "", "  <th class=\"zel-l\">L</th>"},
      {"width only", "10%", "", "", "  <th class=\"zel-l\" style=\"width: 10%;\">L</th>"},
      {"text colour only", "", "", "red", "  <th class=\"zel-l\" style=\" color: red;\">L</th>"},
      {"all", "2cm", "#000", "#fff",
       "  <th class=\"zel-l\" style=\"width: 2cm; background-color: #000; color: #fff;\">L</th>"},
      {"colour functions", "calc(100% - 2cm)", "rgb(0, 0, 0)", "hsl(0, 0%, 100%)",
       "  <th class=\"zel-l\" style=\"width: calc(100% - 2cm); background-color: rgb(0, 0, 0); "
       "color: hsl(0, 0%, 100%);\">L</th>"},
      // Values that would end the attribute or the declaration, or load
      // something, are left out.
      {"markup in every value", "10px\"><img src=x onerror=alert(1)>", "red\"><script>",
       "#fff\" onmouseover=\"x", "  <th class=\"zel-l\">L</th>"},
      {"css injection", "1px;background:url(http://x/)", "url(http://x/)", "red}*{color:red",
       "  <th class=\"zel-l\">L</th>"},
      {"one bad among good", "10px", "red;position:fixed", "#fff",
       "  <th class=\"zel-l\" style=\"width: 10px; color: #fff;\">L</th>"},
  };
  // The expected cell is matched together with the row tags around it, so extra markup before or
  // after the cell also fails the case.
  for (const auto& c : cases) {
    records::TableDataRequest req;
    auto col = column("k", "L");
    col.width = c.width;
    req.columns = {col};
    req.table_style.header_color = c.color;
    req.table_style.header_text_color = c.text_color;
    EXPECT_NE(build(req).find(std::string("<thead><tr>") + c.want + "</tr>"), std::string::npos)
        << c.name;
  }
}

// The class order is fixed as striped, bordered, sm, whatever order the flags were set in. A
// header colour leaves the table tag unchanged.
TEST(BuildTable, TableTag) {
  auto b = new_table_builder("");
  records::TableStyleConfig s;
  EXPECT_EQ(b.build_table_tag(s), "<table class=\"table zel-table\">");
  s.compact = true;
  s.striped = true;
  s.header_color = "#eee";
  EXPECT_EQ(b.build_table_tag(s), "<table class=\"table zel-table table-striped table-sm\">");
  s.bordered = true;
  EXPECT_EQ(b.build_table_tag(s),
            "<table class=\"table zel-table table-striped table-bordered table-sm\">");
}

// Matching ignores case but does not trim, and anything unrecognised falls back to left. The last
// entry holds U+0130, the dotted capital I, which has to fold to a plain "i" for the word to count
// as "right".
TEST(BuildTable, AlignClasses) {
  struct Case {
    const char* align;
    const char* want;
  } cases[] = {
      {"", "zel-l"},       {"left", "zel-l"},   {"right", "zel-r"},        {"RIGHT", "zel-r"},
      {"Center", "zel-c"}, {"CENTER", "zel-c"}, {"centre", "zel-l"},       {"middle", "zel-l"},
      {" right", "zel-l"}, {"right ", "zel-l"}, {"r\xC4\xB0ght", "zel-r"},
  };
  for (const auto& c : cases) EXPECT_EQ(TableBuilder::get_align_class(c.align), c.want) << c.align;
}

// An override lasts for its own row: row b is centred and loses the euro sign, row c is back to
// the column's settings, and the header never changes.
TEST(BuildTable, RowOverrides) {
  records::TableDataRequest req;
  auto amount = column("amount", "Amount", "right", "currency");
  req.columns = {column("name", "Name"), amount};
  req.rows = {
      row(R"({"name": "a", "amount": 1.5})"),
      row(R"({"name": "b", "amount": 1.5,
              "columns_override": {"amount": {"align": "center", "format": "number"}}})"),
      row(R"({"name": "c", "amount": 1.5})"),
  };
  auto html = build(req, "de-DE");
  EXPECT_NE(html.find("<th class=\"zel-r\">Amount</th>"), std::string::npos);
  EXPECT_EQ(body(html),
            "<tr>  <td class=\"zel-l\">a</td>  <td class=\"zel-r\">1,50 €</td></tr>"
            "<tr>  <td class=\"zel-l\">b</td>  <td class=\"zel-c\">1,50</td></tr>"
            "<tr>  <td class=\"zel-l\">c</td>  <td class=\"zel-r\">1,50 €</td></tr>");
}

// Overrides that must be ignored: one that is no object, a column entry that is an array, values
// of the wrong type ("true" is a string, 5 a number), the fixed fields label and key, and a column
// that does not exist. Each row therefore prints the barcode defaults, code128 at 4cm by 1.2cm.
TEST(BuildTable, OverridesThatChangeNothing) {
  records::TableDataRequest req;
  auto code = column("code", "Code", "", "barcode");
  req.columns = {code};
  const char* rows[] = {
      R"({"code": "X", "columns_override": "amount"})",
      R"({"code": "X", "columns_override": {"code": ["align", "right"]}})",
      R"({"code": "X", "columns_override": {"code": {"show_text": "true", "align": 5,
                                                     "label": "L", "key": "other"}}})",
      R"({"code": "X", "columns_override": {"elsewhere": {"align": "right"}}})",
  };
  for (const char* r : rows) {
    req.rows = {row(r)};
    EXPECT_EQ(body(build(req)),
              "<tr>  <td class=\"zel-l\"><bar-code type=\"code128\" width=\"4cm\" "
              "height=\"1.2cm\">X</bar-code></td></tr>")
        << r;
  }
}

// Changing the format to qrcode swaps the element as well. A qr-code carries its size in a style
// attribute, where a bar-code has width and height attributes.
TEST(BuildTable, OverrideOfBarcodeAttributes) {
  records::TableDataRequest req;
  req.columns = {column("code", "Code", "", "barcode")};
  req.rows = {row(R"({"code": "X", "columns_override": {"code": {
      "format": "qrcode", "width": "1cm", "height": "1cm", "foreground": "red",
      "background": "blue", "show_text": false}}})")};
  EXPECT_EQ(body(build(req)),
            "<tr>  <td class=\"zel-l\"><qr-code foreground=\"red\" background=\"blue\" "
            "show-text=\"false\" style=\"width:1cm;height:1cm;\">X</qr-code></td></tr>");
}

// A barcode column's attributes come from the request: each is escaped, and
// the sizes a qr-code's style is built from are plain CSS values or left out.
TEST(BuildTable, BarcodeAttributesAddNoMarkup) {
  records::TableDataRequest req;
  req.columns = {column("q", "Q", "", "qrcode"), column("b", "B", "", "barcode")};
  // Both columns get the same values to show the difference. The qr-code loses its style attribute
  // because neither size is a plain CSS value, while the bar-code keeps both sizes as escaped
  // attribute text.
  for (auto& c : req.columns) {
    c.width = "1cm\"><img src=x onerror=alert(1)>";
    c.height = "1cm;background:url(x)";
    c.foreground = "red\" onload=\"x";
    c.background = "<b>";
  }
  req.rows = {row(R"({"q": "<i>Q</i>", "b": "B"})")};
  EXPECT_EQ(body(build(req)),
            "<tr>  <td class=\"zel-l\"><qr-code foreground=\"red&#34; onload=&#34;x\" "
            "background=\"&lt;b&gt;\">&lt;i&gt;Q&lt;/i&gt;</qr-code></td>"
            "  <td class=\"zel-l\"><bar-code type=\"code128\" "
            "width=\"1cm&#34;&gt;&lt;img src=x onerror=alert(1)&gt;\" "
            "height=\"1cm;background:url(x)\" foreground=\"red&#34; onload=&#34;x\" "
            "background=\"&lt;b&gt;\">B</bar-code></td></tr>");
}

// An absent or non-object "columns_override" gives no result at all. In a valid one, entries that
// are not objects are dropped, so "b": 1 is not counted and the size is 1.
TEST(BuildTable, OverrideHelpers) {
  auto b = new_table_builder("");
  EXPECT_FALSE(b.get_overrides(row(R"({"a": 1})")));
  EXPECT_FALSE(b.get_overrides(row(R"({"columns_override": [1]})")));
  auto o = b.get_overrides(row(R"({"columns_override": {"a": {"align": "right"}, "b": 1}})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->size(), 1u);
  auto col = column("a", "A", "left");
  // A null override means the column applies as it is.
  EXPECT_EQ(b.apply_override(col, nullptr).align, "left");
  auto in_force = b.apply_override(col, &o->at("a"));
  EXPECT_EQ(in_force.align, "right");
  EXPECT_EQ(in_force.key, "a");
  EXPECT_EQ(in_force.label, "A");
}

// The first and last occurrence being the same position means the name does not appear a second
// time, as it would if a cell used the class.
TEST(BuildTable, BoldClassOnlyInTheStyleBlock) {
  records::TableDataRequest req;
  req.columns = {column("a", "A", "right", "number")};
  req.rows = {row(R"({"a": 1})")};
  auto html = build(req);
  EXPECT_EQ(html.find("zel-b"), html.rfind("zel-b"));
}

// Every row repeats every column: a few kilobytes of request can ask for a
// table of gigabytes. The builder stops at its budget.
TEST(BuildTable, StopsAtItsBudget) {
  // 1000 columns by 2000 rows make two million cells from rows that hold no data, far beyond the 4
  // MiB passed in.
  records::TableDataRequest req;
  for (int i = 0; i < 1000; ++i) req.columns.push_back(column("k" + std::to_string(i), ""));
  req.rows.assign(2000, records::Row{});  // 52 MB of empty cells
  auto table = new_table_builder("en-US").build_table(req, std::size_t{4} << 20);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().what(), "table exceeds 4 MiB");
  EXPECT_EQ(table.error().kind(), ErrorKind::TooLarge);
  // Within the budget nothing changes.
  req.rows.resize(100);
  auto fits = new_table_builder("en-US").build_table(req, std::size_t{4} << 20);
  ASSERT_TRUE(fits) << fits.error().what();
  // `build` passes no budget, so equality shows that an explicit limit does not alter the output.
  EXPECT_EQ(*fits, build(req));
}

// Checks the count and the last row rather than the whole text. The last amount is 9999 * 1.25 =
// 12498.75, printed without a thousands separator because the column does not ask for grouping.
TEST(BuildTable, TenThousandRows) {
  records::TableDataRequest req;
  req.columns = {column("id", "ID"), column("amount", "Amount", "right", "currency"),
                 column("day", "Day", "", "date")};
  for (int i = 0; i < 10000; ++i) {
    records::Row r;
    r["id"] = json::Value(std::to_string(i));
    r["amount"] = json::Value(i * 1.25);
    r["day"] = json::Value("2024-03-09");
    req.rows.push_back(std::move(r));
  }
  auto html = build(req, "de-DE");
  std::size_t rows = 0;
  for (auto at = html.find("<tr>"); at != std::string::npos; at = html.find("<tr>", at + 1)) ++rows;
  // One more than the data rows, for the header row.
  EXPECT_EQ(rows, 10001u);
  EXPECT_NE(
      html.find(
          "<td class=\"zel-r\">12498,75 €</td>  <td class=\"zel-l\">09.03.2024</td></tr></tbody>"),
      std::string::npos);
}

}  // namespace
}  // namespace vell::tables

namespace vell::tables {
namespace {

// A currency or grouping switches a column to CLDR's forms; a column without
// either keeps the built-in format, also beside one that has them.
TEST(BuildTable, CurrenciesAndGrouping) {
  // The request's currency applies to currency columns that name none, so "price" and "eur" both
  // print dollars here. "fee" names its own, which wins. The code is accepted in lower case.
  records::TableDataRequest req;
  req.currency = "usd";
  req.columns = {column("price", "Price", "", "currency"), column("fee", "Fee", "", "currency"),
                 column("qty", "Qty", "", "number"), column("eur", "Eur", "", "currency"),
                 column("share", "Share", "", "percentage")};
  req.columns[1].currency = "JPY";
  req.columns[1].grouping = true;
  req.columns[2].grouping = true;
  req.columns[4].grouping = true;
  // A row may turn the plain number column into money: in the request's currency.
  req.rows = {row(R"({"price": 1234.5, "fee": 1234.5, "qty": 1234.5, "eur": 1234.5,
                      "share": 12.5})"),
              row(R"({"qty": 5, "columns_override": {"qty": {"format": "currency"}}})")};
  // Only "fee", "qty" and "share" group their digits, so 1234.5 dollars stays "$1234.50". The
  // percentage is the value times 100: 12.5 gives 1,250.00%.
  std::string html = body(build(req, "en-US"));
  EXPECT_NE(html.find(">$1234.50</td>"), std::string::npos) << html;
  // Whole yen, a tie rounded to even as the built-in formats do.
  EXPECT_NE(html.find(">¥1,234</td>"), std::string::npos) << html;
  EXPECT_NE(html.find(">1,234.50</td>"), std::string::npos) << html;
  EXPECT_NE(html.find(">1,250.00%</td>"), std::string::npos) << html;
  EXPECT_NE(html.find(">$5.00</td>"), std::string::npos) << html;

  // Without the request's currency the euro column prints exactly as ever.
  req.currency.clear();
  // Drops the row that turned "qty" into money, leaving the plain row. With no currency from
  // column or request, the built-in euro format is back.
  req.rows.pop_back();
  EXPECT_NE(body(build(req, "en-US")).find(">€1234.50</td>"), std::string::npos);
}

// The bad code sits on a column without a currency format and with no value in the row, and is
// refused all the same. The message names the column by its key, not its label.
TEST(BuildTable, UnknownCurrencyNamesItsColumn) {
  records::TableDataRequest req;
  req.columns = {column("price", "Price", "", "currency"), column("total", "Total")};
  req.columns[1].currency = "XYZ";
  req.rows = {row(R"({"price": 1})")};
  auto got = new_table_builder("en-US").build_table(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().what(), R"(column "total": unknown currency "XYZ")");
  EXPECT_EQ(got.error().kind(), ErrorKind::BadInput);

  // Clears the column's code first so that the request's own is the only bad one left; that
  // message names no column.
  req.columns[1].currency.clear();
  req.currency = "EURO";
  got = new_table_builder("en-US").build_table(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().what(), R"(unknown currency "EURO")");
}

}  // namespace
}  // namespace vell::tables
