// End-to-end tests of the "pdf" object: every render endpoint of the real
// server finishes what it printed (properties, pages, encryption,
// compression), refuses page ranges beyond the end, and keeps passwords out
// of its log.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "e2e/http_client.h"
#include "support/pdf.h"

namespace {

using e2e::call;
using e2e::Reply;
using testsupport::run;
using testsupport::RunResult;
using testsupport::TempDir;

// Posts request bodies to one real server and examines the answers, the PDFs with command line
// tools and the refusals byte for byte. The server is static state shared by the suite's tests: it
// starts before the first one, must be ready at the start of each and is stopped after the last. A
// PDF reply passes from post() to tool(), which hands it to pdfinfo, pdftotext or qpdf as a file,
// and field() picks single values out of what pdfinfo printed.
class FinishingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Debug level: the most the service ever writes about a request.
    server = std::make_unique<e2e::ServerProcess>(
        e2e::Env{{"BROWSER_POOL_SIZE", "1"}, {"LOG_LEVEL", "debug"}});
  }
  static void TearDownTestSuite() { server.reset(); }
  // A fatal failure here makes GoogleTest skip the test body, so no request is sent to a server
  // that never came up.
  void SetUp() override { ASSERT_TRUE(server->ready()) << server->log(); }

  static Reply post(const std::string& path, const std::string& body) {
    return call(server->port(), "POST", path, body);
  }

  // Static because GoogleTest builds a new fixture object for each test; a plain member would
  // start a server and its browser every time.
  static std::unique_ptr<e2e::ServerProcess> server;
};

std::unique_ptr<e2e::ServerProcess> FinishingTest::server;

// Runs a command line tool on the PDF bytes, which are written to a temporary file whose path goes
// last. Options must therefore already be in argv, and argv must not be empty because its first
// entry is read. pdftotext also gets "-", which sends the text to standard output instead of to a
// file beside the PDF.
RunResult tool(std::vector<std::string> argv, const std::string& pdf) {
  TempDir dir;
  testsupport::write_file(dir / "doc.pdf", pdf);
  argv.push_back((dir / "doc.pdf").string());
  if (argv[0] == "pdftotext") argv.push_back("-");
  return run(argv);
}

// The value of one "Name:   value" line of pdfinfo, or an empty string when there is no such line.
// The name must stand at the start of a line, and it goes into the regular expression unescaped,
// so it has to be free of special characters.
std::string field(const std::string& pdfinfo, const std::string& name) {
  std::smatch m;
  if (std::regex_search(pdfinfo, m, std::regex("(?:^|\n)" + name + ":\\s+([^\n]*)"))) return m[1];
  return {};
}

// Three pages of a document: "Seite eins", "Seite zwei", "Seite drei".
const std::string kThreePages = R"(<p>Seite eins</p><p style=\"break-before:page\">Seite zwei</p>)"
                                R"(<p style=\"break-before:page\">Seite drei</p>)";

TEST_F(FinishingTest, EveryEndpointFinishesWhatItPrints) {
  // A bare member without outer braces, so that the same settings can be spliced into each
  // endpoint's body after a comma.
  const std::string pdf =
      R"("pdf": {"metadata": {"title": "Prüfbericht – Q3 «2024»", "keywords": "audit, Köln",
                              "creator": "ACME Audit"},
                 "pages": "2-", "compress": true, "linearize": true,
                 "encrypt": {"user_password": "open-Sesame-7", "owner_password": "Owner-9",
                             "permissions": ["print_high_quality", "copy"]}})";
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    // The exact number of pages left after "2-", or 0 where the layout decides it. The three-page
    // document keeps pages 2 and 3, hence 2.
    int pages;
    std::string text;  // on the pages kept
  };
  // The first row stands outside the loop so that each later one can bring its own leading comma;
  // together they make 120 rows, enough to run past one page.
  std::string rows = R"({"n": "row 1"})";
  for (int i = 2; i <= 120; ++i) rows += R"(, {"n": "row )" + std::to_string(i) + "\"}";
  const Case cases[] = {
      {"document", "/api/v1/pdf/generate", R"({"html": ")" + kThreePages + "\", " + pdf + "}", 2,
       "Seite zwei"},
      {"table data", "/api/v1/pdf/table/data",
       R"({"columns": [{"key": "n", "label": "Name"}], "rows": [)" + rows + "], " + pdf + "}", 0,
       "row 120"},
      {"csv", "/api/v1/pdf/table/csv",
       R"({"csv": "n\n)" +
           [] {
             std::string csv;
             // The doubled backslash puts the two characters \n into the body, which is the JSON
             // escape; a raw line break is not allowed inside a JSON string.
             for (int i = 1; i <= 120; ++i) csv += "line " + std::to_string(i) + "\\n";
             return csv;
           }() +
           "\", " + pdf + "}",
       0, "line 120"},
      {"table html", "/api/v1/pdf/table/html",
       R"({"table_html": ")" +
           [] {
             std::string html = "<table>";
             for (int i = 1; i <= 120; ++i)
               html += "<tr><td>cell " + std::to_string(i) + "</td></tr>";
             return html + "</table>";
           }() +
           "\", " + pdf + "}",
       0, "cell 120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = post(c.path, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/pdf");
    // Opening without a password has to fail, otherwise the checks below would pass on a file that
    // was never locked.
    EXPECT_NE(tool({"pdfinfo"}, r.body).status, 0) << "closed without the password";
    auto info = tool({"pdfinfo", "-upw", "open-Sesame-7"}, r.body);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(field(info.out, "Title"), "Prüfbericht – Q3 «2024»");
    EXPECT_EQ(field(info.out, "Keywords"), "audit, Köln");
    EXPECT_EQ(field(info.out, "Creator"), "ACME Audit");
    EXPECT_EQ(field(info.out, "Optimized"), "yes");
    // Printing and copying were asked for and are granted; changing and adding notes were not
    // listed and must be denied.
    EXPECT_EQ(field(info.out, "Encrypted"),
              "yes (print:yes copy:yes change:no addNotes:no algorithm:AES-256)");
    // The tables print two pages or more; "2-" keeps all but the first.
    const int pages = std::stoi(field(info.out, "Pages"));
    if (c.pages) {
      EXPECT_EQ(pages, c.pages);
    } else {
      EXPECT_GE(pages, 1);
    }
    // For the tables the text sought is the last of the 120 rows, so it also shows that the end of
    // the document survived the page selection.
    std::string text = tool({"pdftotext", "-upw", "open-Sesame-7"}, r.body).out;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    auto check = tool({"qpdf", "--check", "--password=open-Sesame-7"}, r.body);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
  // The log says encryption was asked, and nothing more of it.
  EXPECT_TRUE(server->wait_log("PDF finished"));
  // Copied once, after the wait for the finishing record, so that the checks below all look at the
  // same text.
  const std::string log = server->log();
  EXPECT_NE(log.find("encrypted=true"), std::string::npos);
  for (const char* secret : {"open-Sesame-7", "Owner-9"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(FinishingTest, WhatCannotBeFinishedIsTheCallersFault) {
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    // Compared with the raw reply and not with parsed JSON, so quotes inside a message stay
    // written as \" in these raw strings.
    std::string message;
  };
  // Each body breaks one rule. In "2,5-6" page 2 exists, yet the missing 5-6 refuses the whole
  // request, and the message counts from that range's first page, 5. The password of 128 bytes is
  // one over the limit of 127.
  const Case cases[] = {
      {"a page beyond the end", "/api/v1/pdf/generate",
       R"({"html": ")" + kThreePages + R"(", "pdf": {"pages": "2,5-6"}})",
       R"(PDF generation failed: page range \"5-6\" is beyond the end of the document, which )"
       R"(has fewer than 5 pages)"},
      {"every page beyond the end", "/api/v1/pdf/table/data",
       R"({"columns": [{"key": "n"}], "rows": [{"n": 1}], "pdf": {"pages": "4"}})",
       R"(PDF generation failed: page range \"4\" is beyond the end of the document, which has )"
       R"(fewer than 4 pages)"},
      {"not a range", "/api/v1/pdf/table/csv", R"({"csv": "a\n1\n", "pdf": {"pages": "two"}})",
       R"(PDF generation failed: invalid \"pdf.pages\": page range \"two\" is not N, N-M or N- )"
       R"(with pages from 1 to 100000)"},
      {"an unknown permission", "/api/v1/pdf/generate",
       R"({"html": "x", "pdf": {"encrypt": {"permissions": ["print", "sing"]}}})",
       R"(PDF generation failed: unknown permission \"sing\" in \"pdf.encrypt.permissions\")"},
      {"a password too long", "/api/v1/pdf/generate",
       R"({"html": "x", "pdf": {"encrypt": {"user_password": ")" + std::string(128, 'x') +
           R"("}}})",
       R"(PDF generation failed: invalid \"pdf.encrypt.user_password\": a password is longer )"
       R"(than 127 bytes)"},
      {"a pdf object of the wrong kind", "/api/v1/pdf/table/data",
       R"({"columns": [{"key": "n"}], "rows": [{"n": 1}], "pdf": {"compress": "yes"}})",
       R"(Invalid request body: json: \"pdf.compress\": expected boolean, got string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = post(c.path, c.body);
    EXPECT_EQ(r.status, 400);
    // The whole body must match, including the line break that ends it.
    EXPECT_EQ(r.body, R"({"error":"Bad Request","message":")" + c.message + "\"}\n");
  }
}

TEST_F(FinishingTest, CompressionMakesTheReportSmaller) {
  std::string report = testsupport::read_file(std::string(VELL_SOURCE_DIR) +
                                              "/examples/table/data/sales-report.json");
  // The last character, leaving out one final line break, must be the closing brace of the
  // report's object; the insertion below relies on it.
  ASSERT_EQ(report.back() == '\n' ? report[report.size() - 2] : report.back(), '}');
  Reply plain = post("/api/v1/pdf/table/data", report);
  // Puts the member just before the last brace, so {"a": 1} becomes {"a": 1, "pdf": {"compress":
  // true}}. The plain report has to be posted before this changes the string.
  report.insert(report.rfind('}'), R"(, "pdf": {"compress": true})");
  Reply small = post("/api/v1/pdf/table/data", report);
  ASSERT_EQ(plain.status, 200) << plain.body;
  ASSERT_EQ(small.status, 200) << small.body;
  EXPECT_LT(small.body.size(), plain.body.size());
  auto check = tool({"qpdf", "--check"}, small.body);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // Equal text shows that the smaller file did not get small by losing content.
  EXPECT_EQ(testsupport::pdf_text(small.body), testsupport::pdf_text(plain.body));
}

}  // namespace
