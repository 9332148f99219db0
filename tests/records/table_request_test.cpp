/*
 * Checks how JSON becomes the three table requests, and what happens to per-row column overrides
 * afterwards. The requests all go through json::decode_first, which refuses a known field of the
 * wrong kind with an error that names its path. Row values are kept as JSON values instead, so an
 * override inside a row is not checked while decoding. read_columns_override later picks it out of
 * the row, dropping what does not fit, and apply_column_override lays the outcome over a column
 * definition.
 */
#include "records/table_request.h"

#include <gtest/gtest.h>

namespace vell::records {
namespace {

// The field is an optional, so an explicit false stays distinct from no setting. Null counts as no
// setting.
TEST(TableDataRequest, ShowTextHasThreeStates) {
  auto req = json::decode_first<TableDataRequest>(R"({"columns":[
      {"key":"a"}, {"key":"b","show_text":true}, {"key":"c","show_text":false},
      {"key":"d","show_text":null}]})");
  ASSERT_TRUE(req) << req.error().what();
  ASSERT_EQ(req->columns.size(), 4u);
  EXPECT_EQ(req->columns[0].show_text, std::nullopt);
  EXPECT_EQ(req->columns[1].show_text, std::optional<bool>(true));
  EXPECT_EQ(req->columns[2].show_text, std::optional<bool>(false));
  EXPECT_EQ(req->columns[3].show_text, std::nullopt);
}

TEST(TableDataRequest, ColumnFieldsAndStyle) {
  auto req = json::decode_first<TableDataRequest>(R"({
    "Columns":[{"key":"amount","label":"Amount","align":"RIGHT","width":"30%","height":"1cm",
                "format":"currency","foreground":"#000","background":"#fff"}],
    "rows":[{"amount":12.5}], "footer_rows":[{"amount":"total"}],
    "locale":"de-DE","timezone":"UTC","page_format":"A4-landscape","landscape":true,
    "tagged":true,
    "table_style":{"striped":true,"bordered":true,"compact":true,"header_color":"#eee",
                   "header_text_color":"red"},
    "header":{"title":"T"},"footer":{"show_page_numbers":true}})");
  ASSERT_TRUE(req) << req.error().what();
  ASSERT_EQ(req->columns.size(), 1u);
  const auto& c = req->columns[0];
  EXPECT_EQ(c.key, "amount");
  EXPECT_EQ(c.label, "Amount");
  // Case is ignored for keys, as "Columns" shows, but values are kept as written: "RIGHT" is not
  // lowered. Widths and heights likewise stay text with their units.
  EXPECT_EQ(c.align, "RIGHT");
  EXPECT_EQ(c.width, "30%");
  EXPECT_EQ(c.height, "1cm");
  EXPECT_EQ(c.format, "currency");
  EXPECT_EQ(c.foreground, "#000");
  EXPECT_EQ(c.background, "#fff");
  EXPECT_EQ(req->rows.size(), 1u);
  EXPECT_EQ(req->footer_rows.size(), 1u);
  EXPECT_EQ(req->locale, "de-DE");
  EXPECT_EQ(req->timezone, "UTC");
  EXPECT_EQ(req->page_format, "A4-landscape");
  EXPECT_TRUE(req->landscape);
  EXPECT_TRUE(req->tagged);
  EXPECT_TRUE(req->table_style.striped);
  EXPECT_TRUE(req->table_style.bordered);
  EXPECT_TRUE(req->table_style.compact);
  EXPECT_EQ(req->table_style.header_color, "#eee");
  EXPECT_EQ(req->table_style.header_text_color, "red");
  EXPECT_EQ(req->header.title, "T");
  EXPECT_TRUE(req->footer.show_page_numbers);
}

TEST(TableDataRequest, RowValuesKeepTheirJSONKind) {
  auto req = json::decode_first<TableDataRequest>(R"({"rows":[{
      "int": 1234567, "big": 9007199254740993, "huge": 18446744073709551616,
      "neg": -3, "real": 0.1, "text": "42", "yes": true, "none": null,
      "list": [1, "a", null], "map": {"b": 2, "a": {"c": 3}}}]})");
  ASSERT_TRUE(req) << req.error().what();
  ASSERT_EQ(req->rows.size(), 1u);
  const Row& row = req->rows[0];
  struct Case {
    const char* key;
    boost::json::kind kind;
  };
  // Numbers become doubles whether or not they were written as integers, so code that reads a cell
  // has one numeric kind to handle. "huge" is 2^64, one more than an unsigned 64-bit integer can
  // hold. The text "42" stays text.
  const Case cases[] = {
      {"int", boost::json::kind::double_},  {"big", boost::json::kind::double_},
      {"huge", boost::json::kind::double_}, {"neg", boost::json::kind::double_},
      {"real", boost::json::kind::double_}, {"text", boost::json::kind::string},
      {"yes", boost::json::kind::bool_},    {"none", boost::json::kind::null},
      {"list", boost::json::kind::array},   {"map", boost::json::kind::object},
  };
  for (const auto& c : cases) {
    // A null cell stays in the row under its key, so "none" must be found here and not be taken
    // for an absent cell.
    ASSERT_TRUE(row.contains(c.key)) << c.key;
    EXPECT_EQ(row.at(c.key).kind(), c.kind) << c.key;
  }
  EXPECT_EQ(row.at("int").get_double(), 1234567.0);
  // The input is 2^53 + 1, which lies halfway between two doubles. Rounding to even gives 2^53, so
  // the last digit changes from 3 to 2.
  EXPECT_EQ(row.at("big").get_double(), 9007199254740992.0);  // beyond 53 bits
  EXPECT_EQ(row.at("neg").get_double(), -3.0);
  EXPECT_EQ(row.at("text").get_string(), "42");
  const auto& list = row.at("list").get_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].is_double());
  EXPECT_TRUE(list[1].is_string());
  EXPECT_TRUE(list[2].is_null());
  // The change to double reaches into nested values as well, here the 3 at map.a.c.
  EXPECT_TRUE(row.at("map").get_object().at("a").get_object().at("c").is_double());
}

// One body serves all three request types. It has no key that any of them reads, so it also shows
// that a request with nothing filled in still decodes.
TEST(TableRequests, OutputHTMLIsNeverReadFromJSON) {
  const char* body = R"({"OutputHTML":"/a","outputhtml":"/b","output_html":"/c"})";
  auto data = json::decode_first<TableDataRequest>(body);
  auto csv = json::decode_first<CSVDataRequest>(body);
  auto html = json::decode_first<TableHTMLRequest>(body);
  ASSERT_TRUE(data && csv && html);
  EXPECT_EQ(data->output_html, "");
  EXPECT_EQ(csv->output_html, "");
  EXPECT_EQ(html->output_html, "");
}

TEST(CSVDataRequest, EveryFieldIsRead) {
  auto req = json::decode_first<CSVDataRequest>(R"({"csv":"a;b\n1;2","delimiter":";",
      "columns":[{"key":"a","label":"A"}],"header_map":{"a":"Alpha","b":"Beta"},
      "locale":"fr-FR","timezone":"GMT-3","table_style":{"striped":true},
      "page_format":"Letter","landscape":true,"tagged":true,"header":{"text":"h"},
      "footer":{"username":"u"}})");
  ASSERT_TRUE(req) << req.error().what();
  // In the raw string above, \n is a backslash and an n. The JSON decoder turns it into the real
  // line break expected here.
  EXPECT_EQ(req->csv, "a;b\n1;2");
  EXPECT_EQ(req->delimiter, ";");
  ASSERT_EQ(req->columns.size(), 1u);
  EXPECT_EQ(req->columns[0].label, "A");
  EXPECT_EQ(req->header_map, (std::map<std::string, std::string>{{"a", "Alpha"}, {"b", "Beta"}}));
  EXPECT_EQ(req->locale, "fr-FR");
  EXPECT_EQ(req->timezone, "GMT-3");
  EXPECT_TRUE(req->table_style.striped);
  EXPECT_EQ(req->page_format, "Letter");
  EXPECT_TRUE(req->landscape);
  EXPECT_TRUE(req->tagged);
  EXPECT_EQ(req->header.text, "h");
  EXPECT_EQ(req->footer.username, "u");
}

TEST(TableHTMLRequest, EveryFieldIsRead) {
  auto req =
      json::decode_first<TableHTMLRequest>(R"({"table_html":"<table></table>","locale":"it-IT",
      "timezone":"Europe/Rome","page_format":"A3","landscape":true,"tagged":true,
      "table_options":{"repeat_header":true,"repeat_footer":true,"striped":true,
                       "bordered":true,"hover":true},"header":{"author":"me"}})");
  ASSERT_TRUE(req) << req.error().what();
  EXPECT_EQ(req->table_html, "<table></table>");
  EXPECT_EQ(req->locale, "it-IT");
  EXPECT_EQ(req->timezone, "Europe/Rome");
  EXPECT_EQ(req->page_format, "A3");
  EXPECT_TRUE(req->landscape);
  EXPECT_TRUE(req->tagged);
  const auto& o = req->table_options;
  // The flags are tested together, so a failure does not tell which one was not read.
  EXPECT_TRUE(o.repeat_header && o.repeat_footer && o.striped && o.bordered && o.hover);
  EXPECT_EQ(req->header.author, "me");
}

TEST(TableRequests, WrongKindsAreDecodingErrors) {
  struct Case {
    const char* name;
    // A plain function pointer lets one table hold decoders for three request types. The lambdas
    // below convert to it only as long as they capture nothing.
    Result<> (*decode)(std::string_view);
    const char* body;
    const char* message;
  };
  auto data = [](std::string_view b) -> Result<> {
    auto r = json::decode_first<TableDataRequest>(b);
    // The decoded record is dropped and only success or the error is passed on, which gives the
    // three decoders the same signature.
    return r ? Result<>{} : fail(r.error());
  };
  auto csv = [](std::string_view b) -> Result<> {
    auto r = json::decode_first<CSVDataRequest>(b);
    return r ? Result<>{} : fail(r.error());
  };
  auto html = [](std::string_view b) -> Result<> {
    auto r = json::decode_first<TableHTMLRequest>(b);
    return r ? Result<>{} : fail(r.error());
  };
  // Paths count list items from 0, so the second column is columns[1], and they use a map's own
  // keys, as in header_map.b. For a folded key the path shows the field's spelling: "HOVER" is
  // reported as table_options.hover.
  const Case cases[] = {
      {"landscape string", data, R"({"landscape":"true"})",
       R"(json: "landscape": expected boolean, got string)"},
      {"label object", data, R"({"columns":[{"key":"a"},{"label":{}}]})",
       R"(json: "columns[1].label": expected string, got object)"},
      {"show_text string", data, R"({"columns":[{"show_text":"true"}]})",
       R"(json: "columns[0].show_text": expected boolean, got string)"},
      {"rows not a list", data, R"({"rows":{"a":1}})",
       R"(json: "rows": expected array, got object)"},
      {"row not an object", data, R"({"rows":[{"a":1},[1]]})",
       R"(json: "rows[1]": expected object, got array)"},
      {"header_map number", csv, R"({"header_map":{"a":"A","b":2}})",
       R"(json: "header_map.b": expected string, got number)"},
      {"delimiter number", csv, R"({"delimiter":59})",
       R"(json: "delimiter": expected string, got number)"},
      {"table_options list", html, R"({"table_options":[true]})",
       R"(json: "table_options": expected object, got array)"},
      {"hover string", html, R"({"Table_Options":{"HOVER":"1"}})",
       R"(json: "table_options.hover": expected boolean, got string)"},
  };
  for (const auto& c : cases) {
    auto r = c.decode(c.body);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().what(), c.message) << c.name;
  }
}

// Overrides are read leniently: a value of the wrong kind is left unset and raises no error,
// unlike the fields of the request itself.
TEST(ColumnsOverride, ReadsOnlyObjectsAndValuesOfTheRightKind) {
  auto req = json::decode_first<TableDataRequest>(R"({"rows":[
      {"a":1,"columns_override":{"amount":{"align":"center","format":"number",
          "width":"1cm","height":"2cm","foreground":"red","background":"blue",
          "show_text":false,"label":"X","key":"y"},
        "list":[1],"text":"x","wrong":{"show_text":"true","format":5,"Align":"right"}}},
      {"columns_override":"nope"},
      {"columns_override":[{"amount":{}}]},
      {"a":2}]})");
  ASSERT_TRUE(req) << req.error().what();
  ASSERT_EQ(req->rows.size(), 4u);

  auto o = read_columns_override(req->rows[0]);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->size(), 2u);  // "list" and "text" are skipped
  const auto& amount = o->at("amount");
  EXPECT_EQ(amount.align, "center");
  EXPECT_EQ(amount.format, "number");
  EXPECT_EQ(amount.show_text, std::optional<bool>(false));
  // An entry that is an object is kept even if nothing in it is usable, which is why the size
  // above is 2 and not 1.
  const auto& wrong = o->at("wrong");
  // "Align" holds valid text but is not read: keys inside an override must match exactly, unlike
  // request keys.
  EXPECT_FALSE(wrong.show_text || wrong.format || wrong.align);

  // Text, a list and a missing key in place of the override object all give an empty result.
  EXPECT_FALSE(read_columns_override(req->rows[1]));
  EXPECT_FALSE(read_columns_override(req->rows[2]));
  EXPECT_FALSE(read_columns_override(req->rows[3]));

  ColumnDefinition col;
  col.key = "amount";
  col.label = "Amount";
  col.align = "right";
  col.width = "30%";
  col.format = "currency";
  col.show_text = true;
  auto in_force = apply_column_override(col, amount);
  // The override's "key":"y" and "label":"X" have no effect. Both values come from the column.
  EXPECT_EQ(in_force.key, "amount");
  EXPECT_EQ(in_force.label, "Amount");
  EXPECT_EQ(in_force.align, "center");
  EXPECT_EQ(in_force.format, "number");
  EXPECT_EQ(in_force.width, "1cm");
  EXPECT_EQ(in_force.height, "2cm");
  EXPECT_EQ(in_force.foreground, "red");
  EXPECT_EQ(in_force.background, "blue");
  // An override counts when it is set, not when it is true, so false replaces the column's true.
  EXPECT_EQ(in_force.show_text, std::optional<bool>(false));

  // The column still has its own values after the first call, since the result is returned
  // separately. Unset fields leave them in force.
  auto untouched = apply_column_override(col, wrong);
  EXPECT_EQ(untouched.align, "right");
  EXPECT_EQ(untouched.format, "currency");
  EXPECT_EQ(untouched.show_text, std::optional<bool>(true));
}

}  // namespace
}  // namespace vell::records
