/*
 * Checks how JSON text becomes a GenerateRequest. Each test hands a body to json::decode_first,
 * makes sure the result holds a value or an error, and only then reads the fields or the message.
 * The ASSERT lines matter for that order: they end the test before an empty result is read
 * through. Between them the tests fix the values of absent and null keys, the matching of key
 * names, the error wording and the optional pdf object. No state is shared, so the tests can run
 * in any order.
 */
#include "records/document_request.h"

#include <gtest/gtest.h>

namespace vell::records {
namespace {

// The header, footer and options can be read although the body names none of them, because they
// are plain members and not optionals. An absent scale is 0, not 1, so code that uses the request
// has to treat 0 as "not given".
TEST(GenerateRequest, OnlyHTMLLeavesEverythingElseEmpty) {
  auto req = json::decode_first<GenerateRequest>(R"({"html":"<p>x</p>"})");
  ASSERT_TRUE(req) << req.error().what();
  EXPECT_EQ(req->html, "<p>x</p>");
  EXPECT_EQ(req->locale, "");
  EXPECT_EQ(req->timezone, "");
  EXPECT_FALSE(req->header.show_date);
  EXPECT_EQ(req->header.title, "");
  EXPECT_FALSE(req->footer.show_page_numbers);
  EXPECT_FALSE(req->footer.show_date);
  EXPECT_EQ(req->options.format, "");
  EXPECT_EQ(req->options.scale, 0);
  EXPECT_EQ(req->options.margin_top, 0);
  EXPECT_EQ(req->options.margin_left, 0);
  EXPECT_EQ(req->output_html, "");
}

// The sample values differ from the empty ones, so a key that is not read shows up as a failure.
// Values that share a name differ too: the date is "d" in the header and "fd" in the footer, and
// the three time zones are all different, which exposes a value stored in the wrong section.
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
  EXPECT_EQ(req->locale, "de-DE");
  EXPECT_EQ(req->timezone, "Europe/Berlin");
  const auto& h = req->header;
  EXPECT_EQ(h.logo_base64, "data:image/png;base64,AA==");
  EXPECT_EQ(h.text, "t");
  EXPECT_EQ(h.title, "T");
  EXPECT_EQ(h.subtitle, "s");
  EXPECT_EQ(h.author, "A");
  EXPECT_EQ(h.date, "d");
  EXPECT_TRUE(h.show_date);
  EXPECT_EQ(h.date_format, "datetime");
  EXPECT_EQ(h.timezone, "UTC");
  const auto& f = req->footer;
  EXPECT_EQ(f.username, "u");
  EXPECT_EQ(f.date, "fd");
  EXPECT_TRUE(f.show_page_numbers);
  EXPECT_EQ(f.custom_text, "c");
  EXPECT_TRUE(f.show_date);
  EXPECT_EQ(f.date_format, "02.01.2006");
  EXPECT_EQ(f.timezone, "GMT+2");
  const auto& o = req->options;
  // The format stays one piece of text: decoding does not split off "-landscape", and the
  // landscape flag is a separate key.
  EXPECT_EQ(o.format, "A4-landscape");
  EXPECT_TRUE(o.landscape);
  EXPECT_TRUE(o.print_background);
  // Exact comparison of doubles works here because 1.5, 0.5 and 0.25 have exact binary forms.
  EXPECT_EQ(o.scale, 1.5);
  EXPECT_EQ(o.margin_top, 1.0);
  EXPECT_EQ(o.margin_bottom, 0.5);
  EXPECT_EQ(o.margin_left, 0.25);
  // A negative margin decodes without complaint: decoding checks the kind of a value, not its
  // range.
  EXPECT_EQ(o.margin_right, -1.0);
  EXPECT_TRUE(o.prefer_css_page_size);
  EXPECT_TRUE(o.tagged);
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
    EXPECT_EQ(req->html, "x") << c.name;
    EXPECT_EQ(req->locale, "fr-FR") << c.name;
  }
  // Folding applies at both levels, the object's key and the keys inside it. Underscores still
  // count: "Margin_Top" matches margin_top by case alone.
  auto nested =
      json::decode_first<GenerateRequest>(R"({"OPTIONS":{"LANDSCAPE":true,"Margin_Top":2}})");
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->options.landscape);
  EXPECT_EQ(nested->options.margin_top, 2.0);
}

TEST(GenerateRequest, OutputHTMLIsNeverReadFromJSON) {
  // Spellings with and without the underscore are tried because folding case alone would not make
  // "OutputHTML" equal to "output_html".
  for (const char* key : {"output_html", "OutputHTML", "outputhtml", "outputHTML", "out_html"}) {
    std::string body = std::string(R"({"html":"x",")") + key + R"(":"/tmp/leak.html"})";
    auto req = json::decode_first<GenerateRequest>(body);
    // The key is passed over like an unknown one, so the request still decodes instead of being
    // refused.
    ASSERT_TRUE(req) << key;
    EXPECT_EQ(req->output_html, "") << key;
  }
}

// Null is accepted for text, objects, booleans and numbers alike and is not a wrong kind. It acts
// as if the key were absent.
TEST(GenerateRequest, NullLeavesTheEmptyValue) {
  auto req = json::decode_first<GenerateRequest>(
      R"({"html":null,"locale":null,"header":null,"footer":{"show_date":null},
          "options":{"scale":null,"landscape":null,"format":null}})");
  ASSERT_TRUE(req) << req.error().what();
  EXPECT_EQ(req->html, "");
  EXPECT_FALSE(req->footer.show_date);
  EXPECT_EQ(req->options.scale, 0);
  EXPECT_FALSE(req->options.landscape);
}

// Both spellings give 0, so a reader of the record cannot tell an explicit zero margin from a
// missing one.
TEST(GenerateRequest, ZeroMarginIsTheSameAsAbsent) {
  auto req = json::decode_first<GenerateRequest>(R"({"html":"x","options":{"margin_top":0}})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->options.margin_top, 0);
}

// Nothing is converted between kinds: "true" and 1 are not booleans, and "1" is not a number. The
// message gives the dotted path, the expected kind and the kind found. A wrong kind at the top
// level has no path, so that part is left out.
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
    // The whole message is compared, so a change of wording in the decoder fails here.
    EXPECT_EQ(req.error().what(), c.message) << c.name;
  }
}

// The bodies are empty, blank, not JSON at all, cut off after a colon, and lacking the colon. Only
// the failure is fixed, not its message.
TEST(GenerateRequest, NotJSONIsAnError) {
  for (const char* body : {"", "   ", "html=x", "{\"html\":", "{\"html\" \"x\"}"}) {
    EXPECT_FALSE(json::decode_first<GenerateRequest>(body)) << body;
  }
}

// The finishing object: absent or null asks for nothing, every key is read,
// and a permission list that is absent differs from an empty one.
TEST(GenerateRequest, ThePdfObjectIsReadWithTheSameRules) {
  for (const char* body : {R"({"html":"h"})", R"({"html":"h","pdf":null})"}) {
    auto req = json::decode_first<GenerateRequest>(body);
    ASSERT_TRUE(req);
    EXPECT_FALSE(req->pdf) << body;
  }
  auto req = json::decode_first<GenerateRequest>(R"({"html":"h","PDF":{
    "metadata":{"title":"T","author":"A","subject":"S","keywords":"K","creator":"C"},
    "pages":"1-3,5","compress":true,"Linearize":true,
    "encrypt":{"user_password":"u","owner_password":"o","permissions":["print","copy"]}}})");
  ASSERT_TRUE(req) << req.error().what();
  ASSERT_TRUE(req->pdf);
  const auto& p = *req->pdf;
  EXPECT_EQ(p.metadata.title, "T");
  EXPECT_EQ(p.metadata.author, "A");
  EXPECT_EQ(p.metadata.subject, "S");
  EXPECT_EQ(p.metadata.keywords, "K");
  EXPECT_EQ(p.metadata.creator, "C");
  EXPECT_EQ(p.pages, "1-3,5");
  EXPECT_TRUE(p.compress);
  EXPECT_TRUE(p.linearize);
  ASSERT_TRUE(p.encrypt);
  EXPECT_EQ(p.encrypt->user_password, "u");
  EXPECT_EQ(p.encrypt->owner_password, "o");
  EXPECT_EQ(p.encrypt->permissions, (std::vector<std::string>{"print", "copy"}));
  // The range "1-3,5" lands in pdf.pages alone and is not copied into the options.
  EXPECT_EQ(req->options.page_ranges, "") << "never read from JSON";

  auto none = json::decode_first<GenerateRequest>(R"({"pdf":{"encrypt":{"permissions":[]}}})");
  // The chain goes from the outside in, so no empty optional is read through.
  ASSERT_TRUE(none && none->pdf && none->pdf->encrypt);
  // An optional equals a vector only when it holds one, so an absent list would fail this
  // comparison.
  EXPECT_EQ(none->pdf->encrypt->permissions, std::vector<std::string>{});
  auto all = json::decode_first<GenerateRequest>(R"({"pdf":{"encrypt":{}}})");
  ASSERT_TRUE(all && all->pdf && all->pdf->encrypt);
  EXPECT_FALSE(all->pdf->encrypt->permissions);

  struct Row {
    const char* body;
    const char* error;
  };
  // The rows hold fragments that are searched for in the message, so the "got ..." ending is not
  // fixed here.
  const Row bad[] = {
      {R"({"pdf":true})", "\"pdf\": expected object"},
      {R"({"pdf":{"compress":"yes"}})", "\"pdf.compress\": expected boolean"},
      {R"({"pdf":{"encrypt":{"permissions":"print"}}})", "\"pdf.encrypt.permissions\""},
      {R"({"pdf":{"pages":5}})", "\"pdf.pages\": expected string"},
  };
  for (const auto& row : bad) {
    auto r = json::decode_first<GenerateRequest>(row.body);
    ASSERT_FALSE(r) << row.body;
    EXPECT_NE(r.error().what().find(row.error), std::string::npos) << r.error().what();
  }
}

}  // namespace
}  // namespace vell::records
