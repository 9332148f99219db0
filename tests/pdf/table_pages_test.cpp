// Cutting a long table into one table per page: finding the builder's
// table in a page, reading its layout from a snapshot, where the pages
// break, and the page put back together. The real browser prints such
// pages in table_documents_test.
#include "pdf/table_pages.h"

#include <gtest/gtest.h>

#include <string>

namespace vell::pdf {
namespace {

// Shared by the search and assembly tests. With a style before the table, three rows, a foot and a
// newline after it, it gives each part of the markup distinct text, so a part cut at the wrong
// place shows up in the comparison.
constexpr std::string_view kPage =
    "<html><body><style>x</style><table class=\"table table-striped\">"
    "<thead><tr><th>A</th><th>B</th></tr></thead>"
    "<tbody><tr><td>1</td><td>a</td></tr><tr><td>2</td><td>b</td></tr>"
    "<tr><td>3</td><td>c</td></tr></tbody>"
    "<tfoot><tr><td>Sum</td><td>6</td></tr></tfoot></table>\n</body></html>";

TEST(TablePages, FindsTheBuildersTable) {
  auto m = find_table_markup(kPage);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->before, "<html><body><style>x</style>");
  EXPECT_EQ(m->table_tag, "<table class=\"table table-striped\">");
  EXPECT_EQ(m->head, "<thead><tr><th>A</th><th>B</th></tr></thead>");
  ASSERT_EQ(m->rows.size(), 3u);
  EXPECT_EQ(m->rows[2], "<tr><td>3</td><td>c</td></tr>");
  EXPECT_EQ(m->foot, "<tfoot><tr><td>Sum</td><td>6</td></tr></tfoot>");
  EXPECT_EQ(m->after, "\n</body></html>");

  // A foot is optional, and an empty head or an empty row still counts as present: this table is
  // found with one row and an empty foot.
  auto no_foot = find_table_markup("<table><thead></thead><tbody><tr></tr></tbody></table>");
  ASSERT_TRUE(no_foot);
  EXPECT_TRUE(no_foot->foot.empty());
  EXPECT_EQ(no_foot->rows.size(), 1u);
}

// Each page misses the accepted shape by one detail, such as a second table or a single space
// between two rows. The search then returns nothing rather than a partial result, so a caller
// never gets rows taken from a table it can't rebuild exactly.
TEST(TablePages, LeavesOtherPagesAlone) {
  const struct {
    const char* name;
    std::string page;
  } cases[] = {
      {"no table", "<p>text</p>"},
      {"two tables", std::string(kPage) + "<table></table>"},
      {"no head", "<table><tbody><tr></tr></tbody></table>"},
      {"no body", "<table><thead></thead></table>"},
      {"row in a row", "<table><thead></thead><tbody><tr><tr></tr></tbody></table>"},
      {"text between rows", "<table><thead></thead><tbody><tr></tr> <tr></tr></tbody></table>"},
      {"unclosed body", "<table><thead></thead><tbody><tr></tr></table>"},
      {"more after the foot", "<table><thead></thead><tbody></tbody><tfoot></tfoot><p></table>"},
  };
  for (const auto& c : cases) EXPECT_FALSE(find_table_markup(c.page)) << c.name;
}

// Row i spans 25 + 10i to 35 + 10i, so the rows touch and the last ends at 125. The foot is left
// unset for the cutting cases to fill in.
TableLayout ten_rows() {
  TableLayout l;
  l.table_top = 20;
  l.body_top = 25;  // heads 5 high
  l.column_widths = {60.5, 39.5};
  for (int i = 0; i < 10; ++i) l.rows.push_back({25.0 + 10 * i, 35.0 + 10 * i});
  return l;
}

// Flattens the cuts to one string to compare. Ranges are half-open: "0-2 2-6 " means rows 0 and 1,
// then rows 2 to 5. Each cut leaves a trailing space, which the expected strings carry too, and a
// refused cut reads "none".
std::string cuts_of(const std::optional<std::vector<TablePageCut>>& cuts) {
  if (!cuts) return "none";
  std::string out;
  for (const auto& c : *cuts) {
    out += std::to_string(c.first) + "-" + std::to_string(c.last) + (c.foot ? "+foot" : "") + " ";
  }
  return out;
}

// At 50.5 the last page holds 5 of heads, 40 of rows and a foot of 5, 50 in all; a foot of 10
// makes 55, too much for 50, and moves to a page without rows, written 10-10. An exact fit is
// refused: 5 + 40 fills 45 to the edge, so a row moves on, while 45.04 leaves enough to spare. At
// 14 even heads and one row, 15, don't fit. At 30 later pages would work, but the first needs 35,
// so the whole cut fails.
TEST(TablePages, CutsWhereRowsFillThePage) {
  // 50 pixels a page: the first page has 20 above the table and 5 of heads,
  // so two rows; every other page 5 of heads and four rows.
  const struct {
    const char* name;
    std::optional<TableLayout::Span> foot;
    double page;
    std::string want;
  } cases[] = {
      {"no foot", std::nullopt, 50, "0-2 2-6 6-10 "},
      {"foot after the last row", TableLayout::Span{125, 130}, 50.5, "0-2 2-6 6-10+foot "},
      {"foot on a page of its own", TableLayout::Span{125, 135}, 50, "0-2 2-6 6-10 10-10+foot "},
      {"rows ending at the foot of the room", std::nullopt, 45.04, "0-2 2-6 6-10 "},
      {"rows ending within the slack", std::nullopt, 45, "0-1 1-4 4-7 7-10 "},
      {"a page too short for one row", std::nullopt, 14, "none"},
      {"the first row not on the first page", std::nullopt, 30, "none"},
  };
  for (const auto& c : cases) {
    TableLayout l = ten_rows();
    l.foot = c.foot;
    EXPECT_EQ(cuts_of(cut_table_pages(l, c.page)), c.want) << c.name;
  }
}

// The layout supplies nothing but column widths here; its rows stay empty, as row text comes from
// the markup and the ranges from the cuts. Widths are repeated in a colgroup per table because,
// under fixed layout, separate tables would otherwise not keep the same columns. The last cut
// starts at index 3, also odd, yet gets no hidden row because it has no body rows to stripe.
TEST(TablePages, PutsThePagesTogether) {
  auto m = find_table_markup(kPage);
  ASSERT_TRUE(m);
  TableLayout l;
  l.column_widths = {60.5, 39.5};
  std::vector<TablePageCut> cuts = {{0, 1, false}, {1, 3, false}, {3, 3, true}};
  const std::string table =
      "<table class=\"table table-striped\"><colgroup>"
      "<col style=\"width:60.5px\"><col style=\"width:39.5px\"></colgroup>"
      "<thead><tr><th>A</th><th>B</th></tr></thead>";
  // The second page starts on row 2, which a hidden row keeps an even one.
  EXPECT_EQ(assemble_table_pages(*m, l, cuts),
            "<html><body><style>x</style>"
            "<style>table{table-layout:fixed}table+table{break-before:page}</style>" +
                table + "<tbody><tr><td>1</td><td>a</td></tr></tbody></table>" + table +
                "<tbody><tr hidden></tr><tr><td>2</td><td>b</td></tr><tr><td>3</td><td>c</td></tr>"
                "</tbody></table>" +
                table + "<tbody></tbody><tfoot><tr><td>Sum</td><td>6</td></tr></tfoot></table>" +
                "\n</body></html>");
}

// A snapshot of <table><thead><tr><th><th></thead><tbody><tr><tr></tbody>
// <tfoot><tr></tfoot></table> in the protocol's form, as the reply that
// carries it; `second_row` is the second body row's box.
std::string snapshot_reply(std::string_view second_row) {
  // Names are indexes into strings, so 3 is TR, and parentIndex gives the tree: nodes 7 and 8 are
  // rows under the TBODY at 6. Layout entries run parallel to nodeIndex, which skips the document
  // node, so bounds entry 7 belongs to node 8. A box is left, top, width, height. Changing one
  // array means changing its partners.
  return R"({"id":7,"result":{"documents": [{"documentURL": 1,
      "nodes": {"parentIndex": [-1, 0, 1, 2, 3, 3, 1, 6, 6, 1, 9],
                "nodeType": [9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
                "nodeName": [0, 1, 2, 3, 4, 4, 5, 3, 3, 6, 3],
                "attributes": [[], [7, 8], [], [], [], [], [], [], [], [], []]},
      "layout": {"nodeIndex": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
                 "styles": [[], [], [], [], [], [], [], [], [], []],
                 "bounds": [[0, 8, 100, 60], [0, 8.5, 100, 10], [0, 8.5, 100, 10],
                            [0, 8.5, 60.25, 10], [60.25, 8.5, 39.75, 10], [0, 18.5, 100, 40],
                            [0, 18.5, 100, 20], )" +
         std::string(second_row) + R"(, [0, 58.5, 100, 9.5], [0, 58.5, 100, 9.5]],
                 "text": [-1, -1, -1, -1, -1, -1, -1, -1, -1, -1]},
      "textBoxes": {"layoutIndex": [], "bounds": [], "start": [], "length": []}}],
    "strings": ["#document", "TABLE", "THEAD", "TR", "TH", "TBODY", "TFOOT", "class", "table"]},
    "sessionId": "S"})";
}

// Bottoms are derived as top plus height: the second row ends at 38.5 + 20 = 58.5 and the foot at
// 58.5 + 9.5 = 68. Column widths come from the two TH boxes, and fractions must survive.
TEST(TablePages, ReadsTheTableFromASnapshot) {
  auto l = read_table_layout(snapshot_reply("[0, 38.5, 100, 20]"));
  ASSERT_TRUE(l) << l.error().what();
  EXPECT_EQ(l->table_top, 8);
  EXPECT_EQ(l->body_top, 18.5);
  EXPECT_EQ(l->column_widths, (std::vector<double>{60.25, 39.75}));
  ASSERT_EQ(l->rows.size(), 2u);
  EXPECT_EQ(l->rows[1].top, 38.5);
  EXPECT_EQ(l->rows[1].bottom, 58.5);
  ASSERT_TRUE(l->foot);
  EXPECT_EQ(l->foot->bottom, 68);

  // The result alone reads the same.
  const std::string reply = snapshot_reply("[0, 38.5, 100, 20]");
  // Slices the result object out of the reply, from its opening brace to just before the comma
  // ahead of sessionId. The reply is kept in a named string because the view passed on points into
  // it.
  const auto result = reply.find("{\"documents\"");
  const auto end = reply.rfind(",\n    \"sessionId\"");
  auto alone = read_table_layout(std::string_view(reply).substr(result, end - result));
  ASSERT_TRUE(alone) << alone.error().what();
  EXPECT_EQ(alone->rows.size(), 2u);

  // A negative height, a row starting at 10 although the one before starts at 18.5, and boxes that
  // aren't exactly four numbers all make the whole read fail, instead of yielding a layout with
  // one bad row.
  for (const auto* bad :
       {"[0, 38.5, 100, -1]", "[0, 10, 100, 20]", "[0, 38.5, 100]", "[0, \"x\", 100, 20]",
        "[0, 38.5, null, 20]", "[0, 38.5, 100, 20, 1]", "{}", "7"}) {
    EXPECT_FALSE(read_table_layout(snapshot_reply(bad))) << bad;
  }
  // The last input is well-formed JSON whose indexes point outside their arrays: name 7 of one
  // string, parent 99 and layout node 5 of two nodes. They must be bounds-checked before use.
  for (const auto* bad : {"", "{", "[]", R"({"strings": [], "documents": []})",
                          R"({"strings": ["TABLE"], "documents": [{
      "nodes": {"nodeName": [0, 7], "parentIndex": [-1, 99]},
      "layout": {"nodeIndex": [0, 5], "bounds": [[0, 0, 1, 1], [0, 0, 1, 1]]}}]})"}) {
    EXPECT_FALSE(read_table_layout(bad)) << bad;
  }
}

// Sizes are CSS pixels, 96 to the inch: A4 is 210 mm wide, and 210 / 25.4 * 96 is about 793.70,
// hence the tolerance. Letter is 8.5 by 11 inches, exactly 816 by 1056, and the flag swaps the
// sides. Names match in any case, but orientation has to come through the flag, not the name.
TEST(TablePages, PageBoxesOfCSSKeywords) {
  auto a4 = css_page_box("A4", false);
  ASSERT_TRUE(a4);
  EXPECT_NEAR(a4->width, 793.70, 0.01);
  EXPECT_NEAR(a4->height, 1122.52, 0.01);
  auto letter = css_page_box("LETTER", true);
  ASSERT_TRUE(letter);
  EXPECT_EQ(letter->width, 1056);
  EXPECT_EQ(letter->height, 816);
  EXPECT_FALSE(css_page_box("A4 landscape", false));
  EXPECT_FALSE(css_page_box("Tabloid", false));
}

}  // namespace
}  // namespace vell::pdf
