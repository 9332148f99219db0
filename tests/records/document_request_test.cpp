#include "records/document_request.h"

#include <gtest/gtest.h>

namespace vell::pdf {
namespace {

TEST(GenerateRequest, OnlyHTMLLeavesEverythingElseEmpty) {
  auto req = json::decode_first<GenerateRequest>(R"({"html":"<p>x</p>"})");
  ASSERT_TRUE(req) << req.error().what();
  EXPECT_EQ(req->HTML, "<p>x</p>");
  EXPECT_EQ(req->Locale, "");
  EXPECT_EQ(req->Timezone, "");
  EXPECT_FALSE(req->Header.ShowDate);
  EXPECT_EQ(req->Header.Title, "");
  EXPECT_FALSE(req->Footer.ShowPageNumbers);
  EXPECT_FALSE(req->Footer.ShowDate);
  EXPECT_EQ(req->Options.Format, "");
  EXPECT_EQ(req->Options.Scale, 0);
  EXPECT_EQ(req->Options.MarginTop, 0);
  EXPECT_EQ(req->Options.MarginLeft, 0);
  EXPECT_EQ(req->OutputHTML, "");
}

TEST(GenerateRequest, EveryFieldIsRead) {
  auto req = json::decode_first<GenerateRequest>(R"({
    "html": "h", "locale": "de-DE", "timezone": "Europe/Berlin",
    "header": {"logo_base64": "data:image/png;base64,AA==", "text": "t", "title": "T",
               "subtitle": "s", "author": "A", "date": "d", "show_date": true,
               "date_format": "datetime", "timezone": "UTC"},
    "footer": {"username": "u", "date": "fd", "show_page_numbers": true,
               "custom_text": "c", "show_date": true, "date_format": "02.01.2006",
               "timezone": "GMT+2"},
    "options": {"format": "A4-landscape", "landscape": true, "print_background": true,
                "scale": 1.5, "margin_top": 1, "margin_bottom": 0.5, "margin_left": 0.25,
                "margin_right": -1, "prefer_css_page_size": true, "tagged": true}})");
  ASSERT_TRUE(req) << req.error().what();
  EXPECT_EQ(req->Locale, "de-DE");
  EXPECT_EQ(req->Timezone, "Europe/Berlin");
  const auto& h = req->Header;
  EXPECT_EQ(h.LogoBase64, "data:image/png;base64,AA==");
  EXPECT_EQ(h.Text, "t");
  EXPECT_EQ(h.Title, "T");
  EXPECT_EQ(h.Subtitle, "s");
  EXPECT_EQ(h.Author, "A");
  EXPECT_EQ(h.Date, "d");
  EXPECT_TRUE(h.ShowDate);
  EXPECT_EQ(h.DateFormat, "datetime");
  EXPECT_EQ(h.Timezone, "UTC");
  const auto& f = req->Footer;
  EXPECT_EQ(f.Username, "u");
  EXPECT_EQ(f.Date, "fd");
  EXPECT_TRUE(f.ShowPageNumbers);
  EXPECT_EQ(f.CustomText, "c");
  EXPECT_TRUE(f.ShowDate);
  EXPECT_EQ(f.DateFormat, "02.01.2006");
  EXPECT_EQ(f.Timezone, "GMT+2");
  const auto& o = req->Options;
  EXPECT_EQ(o.Format, "A4-landscape");
  EXPECT_TRUE(o.Landscape);
  EXPECT_TRUE(o.PrintBackground);
  EXPECT_EQ(o.Scale, 1.5);
  EXPECT_EQ(o.MarginTop, 1.0);
  EXPECT_EQ(o.MarginBottom, 0.5);
  EXPECT_EQ(o.MarginLeft, 0.25);
  EXPECT_EQ(o.MarginRight, -1.0);
  EXPECT_TRUE(o.PreferCSSPageSize);
  EXPECT_TRUE(o.Tagged);
}

TEST(GenerateRequest, KeysMatchWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"upper", R"({"HTML":"x","LOCALE":"fr-FR"})"},
      {"mixed", R"({"hTmL":"x","Locale":"fr-FR"})"},
      {"nested", R"({"html":"x","locale":"fr-FR","Options":{"Landscape":true}})"},
  };
  for (const auto& c : cases) {
    auto req = json::decode_first<GenerateRequest>(c.body);
    ASSERT_TRUE(req) << c.name << ": " << req.error().what();
    EXPECT_EQ(req->HTML, "x") << c.name;
    EXPECT_EQ(req->Locale, "fr-FR") << c.name;
  }
  auto nested =
      json::decode_first<GenerateRequest>(R"({"OPTIONS":{"LANDSCAPE":true,"Margin_Top":2}})");
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->Options.Landscape);
  EXPECT_EQ(nested->Options.MarginTop, 2.0);
}

TEST(GenerateRequest, OutputHTMLIsNeverReadFromJSON) {
  for (const char* key : {"output_html", "OutputHTML", "outputhtml", "outputHTML", "out_html"}) {
    std::string body = std::string(R"({"html":"x",")") + key + R"(":"/tmp/leak.html"})";
    auto req = json::decode_first<GenerateRequest>(body);
    ASSERT_TRUE(req) << key;
    EXPECT_EQ(req->OutputHTML, "") << key;
  }
}

TEST(GenerateRequest, NullLeavesTheEmptyValue) {
  auto req = json::decode_first<GenerateRequest>(
      R"({"html":null,"locale":null,"header":null,"footer":{"show_date":null},
          "options":{"scale":null,"landscape":null,"format":null}})");
  ASSERT_TRUE(req) << req.error().what();
  EXPECT_EQ(req->HTML, "");
  EXPECT_FALSE(req->Footer.ShowDate);
  EXPECT_EQ(req->Options.Scale, 0);
  EXPECT_FALSE(req->Options.Landscape);
}

TEST(GenerateRequest, ZeroMarginIsTheSameAsAbsent) {
  auto req = json::decode_first<GenerateRequest>(R"({"html":"x","options":{"margin_top":0}})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Options.MarginTop, 0);
}

TEST(GenerateRequest, WrongKindsAreDecodingErrors) {
  struct Case {
    const char* name;
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"string for boolean", R"({"html":"x","header":{"show_date":"true"}})",
       R"(json: "header.show_date": expected boolean, got string)"},
      {"landscape", R"({"options":{"landscape":"yes"}})",
       R"(json: "options.landscape": expected boolean, got string)"},
      {"number for text", R"({"html":5})", R"(json: "html": expected string, got number)"},
      {"string for number", R"({"options":{"margin_top":"1"}})",
       R"(json: "options.margin_top": expected number, got string)"},
      {"array for record", R"({"options":[]})", R"(json: "options": expected object, got array)"},
      {"number for boolean", R"({"options":{"print_background":1}})",
       R"(json: "options.print_background": expected boolean, got number)"},
      {"top level array", R"([{"html":"x"}])", R"(json: expected object, got array)"},
      {"folded key path uses field key", R"({"FOOTER":{"Show_Page_Numbers":"no"}})",
       R"(json: "footer.show_page_numbers": expected boolean, got string)"},
  };
  for (const auto& c : cases) {
    auto req = json::decode_first<GenerateRequest>(c.body);
    ASSERT_FALSE(req) << c.name;
    EXPECT_EQ(req.error().what(), c.message) << c.name;
  }
}

TEST(GenerateRequest, NotJSONIsAnError) {
  for (const char* body : {"", "   ", "html=x", "{\"html\":", "{\"html\" \"x\"}"}) {
    EXPECT_FALSE(json::decode_first<GenerateRequest>(body)) << body;
  }
}

}  // namespace
}  // namespace vell::pdf
