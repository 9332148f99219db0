// What a render left out reaches the caller: the X-Render-Warnings header,
// the 422 of a strict request, and paper names the document endpoint now
// shares with the table endpoints. Real server, real browser.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>

#include "e2e/http_client.h"
#include "support/pdf.h"

namespace {

using e2e::call;
using e2e::Reply;

// The tests share one server with one browser. It is static because the framework makes a new
// fixture object for each test, and its log therefore runs on from test to test.
class WarningsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<e2e::ServerProcess>(e2e::Env{{"BROWSER_POOL_SIZE", "1"}});
  }
  // Ends the server with the suite instead of leaving it to the destruction of statics at program
  // exit.
  static void TearDownTestSuite() { server.reset(); }
  // A fatal failure here skips the test body, so no request goes to a server that did not come up.
  void SetUp() override { ASSERT_TRUE(server->ready()) << server->log(); }

  static Reply post(const std::string& path, const std::string& body) {
    return call(server->port(), "POST", path, body);
  }

  static std::unique_ptr<e2e::ServerProcess> server;
};

// Null until SetUpTestSuite runs; SetUp and post dereference it without a check.
std::unique_ptr<e2e::ServerProcess> WarningsTest::server;

constexpr const char* kGenerate = "/api/v1/pdf/generate";
constexpr const char* kTableData = "/api/v1/pdf/table/data";

// Without "strict" a render that leaves something out still answers 200 with a PDF, and only the
// header tells of it.
TEST_F(WarningsTest, EachCauseHasItsCode) {
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    const char* header;  // "" for none
  };
  // The number in the header counts what was left out, not the codes: "optons" and "header.titel"
  // give "2; unknown-key", with the code named once. In the last case the image stands first in
  // the body, yet its code comes last, after those of the keys and the paper.
  const Case cases[] = {
      {"nothing left out", kGenerate, R"({"html": "<p>x</p>"})", ""},
      {"refused image", kGenerate,
       R"({"html": "<p>x</p><img src=\"https://example.com/logo.png\">"})", "1; blocked-url"},
      {"EAN that does not encode", kTableData,
       R"({"columns": [{"key": "c", "format": "barcode-ean13"}], "rows": [{"c": "12"}]})",
       "1; code-not-drawn"},
      {"misspelt keys", kGenerate, R"({"html": "<p>x</p>", "optons": {}, "header": {"titel": "T"}})",
       "2; unknown-key"},
      {"unknown zone", kGenerate,
       R"({"html": "<p>x</p>", "timezone": "Mars/Olympus", "footer": {"show_date": true}})",
       "1; unknown-zone"},
      {"unknown paper", kGenerate, R"({"html": "<p>x</p>", "options": {"format": "A7"}})",
       "1; unknown-paper"},
      {"unknown table paper", kTableData,
       R"({"columns": [{"key": "c"}], "rows": [{"c": "x"}], "page_format": "Folio"})",
       "1; unknown-paper"},
      {"several", kGenerate,
       R"({"html": "<img src=\"https://example.com/a.png\">", "optons": {},
           "options": {"format": "A7"}})",
       "3; unknown-key, unknown-paper, blocked-url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = post(c.path, c.body);
    // Leaves the whole test, not just this case, so the cases after a failing one do not run.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("X-Render-Warnings"), c.header);
    EXPECT_TRUE(r.body.starts_with("%PDF-"));
  }
  // The same list in the log, with what was left out.
  EXPECT_TRUE(server->wait_log("Render left content out warnings=\"2; unknown-key\" "
                               "details=\"unknown-key: optons; unknown-key: header.titel\""))
      << server->log();
}

// The 422 carries the same header as a 200 would, plus a JSON body that names each warning with
// its detail.
TEST_F(WarningsTest, StrictTurnsWarningsInto422) {
  struct Case {
    const char* name;
    std::string body;
    const char* code;
    const char* detail;
  };
  // Each body must cause exactly one warning, because the checks below expect a count of 1 and an
  // array of one element.
  const Case cases[] = {
      // Known before a browser is asked for.
      {"misspelt key", R"({"html": "<p>x</p>", "strict": true, "optons": {}})", "unknown-key",
       "optons"},
      {"unknown paper", R"({"html": "<p>x</p>", "strict": true, "options": {"format": "A7"}})",
       "unknown-paper", "A7"},
      // Known only once the page loads.
      {"refused image",
       R"({"html": "<img src=\"https://example.com/logo.png\">", "strict": true})",
       "blocked-url", "https://example.com/logo.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = post(kGenerate, c.body);
    ASSERT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The std::string is needed, since two C strings cannot be joined with +.
    EXPECT_EQ(r.header("X-Render-Warnings"), std::string("1; ") + c.code);
    // The parsed value is a temporary, so auto without a reference keeps an object that outlives
    // this statement. Malformed JSON or a missing key throws, which the framework reports as a
    // failure.
    auto body = boost::json::parse(r.body).as_object();
    EXPECT_EQ(body.at("error").as_string(), "Unprocessable Entity");
    EXPECT_NE(std::string(body.at("message").as_string()).find(c.code), std::string::npos);
    auto warnings = body.at("warnings").as_array();
    // Must stop the test on a mismatch, as indexing an empty array below would be undefined.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].at("code").as_string(), c.code);
    EXPECT_EQ(warnings[0].at("detail").as_string(), c.detail);
  }
  // A strict request that leaves nothing out prints.
  Reply fine = post(kGenerate, R"({"html": "<p>x</p>", "strict": true})");
  EXPECT_EQ(fine.status, 200);
  EXPECT_FALSE(fine.has("X-Render-Warnings"));
  // Table endpoints too.
  Reply table = post(kTableData, R"({"columns": [{"key": "c", "format": "barcode-ean13"}],
                                     "rows": [{"c": "12"}], "strict": true})");
  // The same table without "strict" gives 200 and "1; code-not-drawn" in the first test, so the
  // flag alone makes the difference.
  EXPECT_EQ(table.status, 422) << table.body;
}

// The document endpoint knows the paper names the table endpoints print.
TEST_F(WarningsTest, DocumentPaperNames) {
  struct Case {
    const char* format;
    // In points, 72 to the inch: A3 is 297 mm wide, and 297 / 25.4 * 72 = 841.89.
    double width_pt, height_pt;
  };
  // Names match in lower case too, and "landscape" after a hyphen or a space swaps the sides:
  // Legal is 612 by 1008, "legal-landscape" 1008 by 612.
  const Case cases[] = {
      {"A3", 841.89, 1190.55},
      {"Legal", 612, 1008},
      {"legal-landscape", 1008, 612},
      {"A5 landscape", 595.28, 419.53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The name is put into the JSON unescaped, so a format in the table must not hold a quote or a
    // backslash.
    Reply r = post(kGenerate, std::string(R"({"html": "<p>x</p>", "options": {"format": ")") +
                                  c.format + "\"}}");
    ASSERT_EQ(r.status, 200) << r.body;
    // Shows that the name was recognised; an unknown one such as "A7" also prints with 200, but
    // sets this header.
    EXPECT_FALSE(r.has("X-Render-Warnings"));
    auto info = testsupport::pdf_info(r.body);
    ASSERT_TRUE(info);
    // One point of tolerance, about 0.35 mm, takes up rounding in the page size.
    EXPECT_NEAR(info->width_pt, c.width_pt, 1);
    EXPECT_NEAR(info->height_pt, c.height_pt, 1);
  }
}

}  // namespace
