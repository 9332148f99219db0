// End-to-end tests of `server`: routing, CORS, the request log, and the
// document, table and barcode endpoints over real HTTP with real browsers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "core/version.h"
#include "e2e/http_client.h"
#include "support/pdf.h"

namespace {

using e2e::call;
using e2e::Reply;

// Runs one real server process for the whole suite, sends it requests over HTTP and judges it by
// its replies, its log and its metrics. Setup starts the process and each test of the fixture
// first confirms that it is ready; the post helper and the port accessor then aim requests at it.
// The log and the counters are shared state that grows from test to test, so checks look for a
// distinctive id or text, or compare a count taken before with one taken after. Expected failures
// are compared with exact JSON bytes, while PDFs are read back as text, page size or pixels. The
// origin test at the end starts a process of its own because it needs a different environment.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The body limit of 2000 bytes is shared by the whole fixture. It is low enough for a
    // 5000-character document to exceed it cheaply, and any other body sent here has to stay under
    // it or it gets a 413 instead of the answer under test. The pool size of 2 is also what the
    // health check expects to read back.
    server = std::make_unique<e2e::ServerProcess>(
        e2e::Env{{"BROWSER_POOL_SIZE", "2"}, {"MAX_CONTENT_SIZE", "2000"}});
  }
  // Ends the process object while the suite is being torn down, rather than leaving it to static
  // destruction at program exit.
  static void TearDownTestSuite() { server.reset(); }

  // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not start
  // yields its log instead of a run of failed connections.
  void SetUp() override { ASSERT_TRUE(server->ready()) << server->log(); }

  static int port() { return server->port(); }
  static Reply post(const std::string& path, const std::string& body,
                    const e2e::Headers& headers = {}) {
    return call(port(), "POST", path, body, headers);
  }

  // Static because GoogleTest builds a new fixture object for each test, while the process has to
  // outlive them all and is created from a static function.
  static std::unique_ptr<e2e::ServerProcess> server;
};

// Holds null until SetUpTestSuite runs, so nothing may use the helpers during static
// initialisation.
std::unique_ptr<e2e::ServerProcess> ServerTest::server;

// Builds the full expected body, with its key order and closing newline. Nothing is escaped here:
// a message that contains quotes must be passed with its JSON backslashes already in place, which
// is why the expected messages below carry \" inside raw strings.
std::string error_body(const std::string& error, const std::string& message) {
  return R"({"error":")" + error + R"(","message":")" + message + "\"}\n";
}

// The log checks at the end depend on requests made earlier in this test: the health calls with id
// abc, the POST to /health and the calls to /nope. Removing one of those calls breaks a check far
// below it.
TEST_F(ServerTest, RoutingHealthCorsAndRequestLog) {
  // Serving starts with the first browser; the second joins a moment later.
  Reply health;
  // Polls up to 200 times with 50 ms between tries, so about 10 seconds plus the time of the
  // calls. Running out of tries is not reported here; the body match below fails instead, because
  // it demands two available browsers.
  for (int i = 0; i < 200; ++i) {
    health = call(port(), "GET", "/health", std::nullopt, {{"X-Request-Id", "abc"}});
    if (health.body.find("\"available\":2") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("Content-Type"), "application/json");
  // regex_match has to cover the whole body, so an added field, a changed key order or a missing
  // final newline fails. Only the uptime may vary: it must start with a digit and end in "s", as
  // "1.5s" does.
  EXPECT_TRUE(std::regex_match(
      health.body,
      std::regex(R"(\{"status":"healthy","browser_pool":\{"available":2,"closed":false,"size":2\},)"
                 R"("uptime":"[0-9][0-9.hmsµn]*s"\}\n)")))
      << health.body;

  Reply missing = call(port(), "GET", "/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  // Paths match exactly.
  EXPECT_EQ(call(port(), "GET", "/health/").status, 404);

  struct MethodCase {
    const char* name;
    const char* method;
    const char* path;
    const char* allow;
  };
  // These paths exist but do not take the method, which must give 405 with the permitted method
  // rather than 404. The HEAD case shows that HEAD is not accepted in place of GET.
  for (const MethodCase& c : {MethodCase{"post health", "POST", "/health", "GET"},
                              MethodCase{"get generate", "GET", "/api/v1/pdf/generate", "POST"},
                              MethodCase{"head health", "HEAD", "/health", "GET"},
                              MethodCase{"post barcode", "POST", "/api/v1/pdf/barcode", "GET"}}) {
    SCOPED_TRACE(c.name);
    // Only the POST cases carry a body. The explicit optional gives both branches of the
    // conditional a common type, which a plain string literal and nullopt do not have.
    Reply r = call(port(), c.method, c.path, std::string(c.method) == "POST"
                                                 ? std::optional<std::string>("{}")
                                                 : std::nullopt);
    EXPECT_EQ(r.status, 405);
    // Comparing the list of values, not just one value, also fails if the header is sent twice.
    EXPECT_EQ(r.values("Allow"), std::vector<std::string>{c.allow});
    EXPECT_EQ(r.body, "");
  }

  // A preflight the default origin list allows.
  Reply allowed = call(port(), "OPTIONS", "/api/v1/pdf/generate", std::nullopt,
                       {{"Origin", "https://app.example"},
                        {"Access-Control-Request-Method", "post"},
                        {"Access-Control-Request-Headers", "content-type, x-csrf-token"}});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, "");
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "*");
  // The request asked for "post" in lower case and the answer names the method in upper case. The
  // header names on the next line are likewise returned with capitals, whatever case the client
  // used.
  EXPECT_EQ(allowed.header("Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(allowed.header("Access-Control-Allow-Headers"), "Content-Type, X-Csrf-Token");
  EXPECT_EQ(allowed.header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(allowed.header("Access-Control-Max-Age"), "300");
  // The answer depends on these three request headers, so a cache must not reuse it for a request
  // in which they differ. The comparison fixes their order as well.
  EXPECT_EQ(allowed.values("Vary"),
            (std::vector<std::string>{"Origin", "Access-Control-Request-Method",
                                      "Access-Control-Request-Headers"}));

  // PUT is not an allowed method: answered, but without permission.
  Reply refused = call(port(), "OPTIONS", "/api/v1/pdf/generate", std::nullopt,
                       {{"Origin", "https://app.example"},
                        {"Access-Control-Request-Method", "PUT"}});
  // The status does not tell a refused preflight from an allowed one. A browser learns of the
  // refusal from the missing headers, so their absence is what has to be checked. Vary stays
  // complete, since the refusal depends on the same request headers.
  EXPECT_EQ(refused.status, 200);
  EXPECT_FALSE(refused.has("Access-Control-Allow-Origin"));
  EXPECT_FALSE(refused.has("Access-Control-Allow-Methods"));
  EXPECT_EQ(refused.values("Vary").size(), 3u);

  // An ordinary cross-origin request sees the exposed headers.
  Reply cross = call(port(), "GET", "/health", std::nullopt, {{"Origin", "https://app.example"}});
  EXPECT_EQ(cross.status, 200);
  EXPECT_EQ(cross.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(cross.header("Access-Control-Expose-Headers"), "Link, X-Generation-Time-Ms");
  EXPECT_EQ(cross.values("Vary"), std::vector<std::string>{"Origin"});

  call(port(), "GET", "/nope?q=1");
  ASSERT_TRUE(server->wait_log("path=/nope status=404"));
  std::string log = server->log();
  EXPECT_NE(log.find("Starting PDF Service version=" + std::string(vell::kVersion)), std::string::npos);
  EXPECT_NE(log.find("INF Request handled method=GET path=/health status=200 duration="),
            std::string::npos);
  EXPECT_NE(log.find("method=POST path=/health status=405"), std::string::npos);
  // The newline fixes the id as the last field of the record and as a whole value, so a longer id
  // that merely starts with abc does not match.
  EXPECT_NE(log.find("request_id=abc\n"), std::string::npos);
  // Generated ids: host name, "/", ten letters and digits, "-", a six-digit counter.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(path=/nope status=404 duration=[0-9.]+ request_id=[^ /]+/[A-Za-z0-9]{10}-[0-9]{6}\n)")))
      << log;
}

TEST_F(ServerTest, DocumentEndpoint) {
  struct BadCase {
    const char* name;
    std::string body;
    std::string message;
  };
  for (const BadCase& c : {BadCase{"empty html", R"({"html": ""})", "HTML content is required"},
                           BadCase{"null", "null", "HTML content is required"},
                           // The fixed message first, then the field or the place.
                           BadCase{"empty body", "",
                                   "Invalid request body: json: unexpected end of JSON input"},
                           BadCase{"html a number", R"({"html": 5})",
                                   R"(Invalid request body: json: \"html\": expected string, )"
                                   "got number"},
                           BadCase{"nested field", "{\"html\": \"x\",\n \"options\": {\"landscape\": \"yes\"}}",
                                   R"(Invalid request body: json: \"options.landscape\": )"
                                   "expected boolean, got string"},
                           BadCase{"not json", "<p>",
                                   "Invalid request body: json: syntax error at line 1, column 1"},
                           BadCase{"missing comma", "{\"html\": \"x\"\n \"locale\": \"de-DE\"}",
                                   "Invalid request body: json: syntax error at line 2, column 2"}}) {
    SCOPED_TRACE(c.name);
    Reply r = post("/api/v1/pdf/generate", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, error_body("Bad Request", c.message));
  }

  // Letter size, header and footer; text after the JSON value is ignored.
  std::string body = R"({"html": "<h1>Quarterly figures</h1>",
    "header": {"title": "Header Title Here"},
    "footer": {"custom_text": "Footer Words Here"},
    "options": {"format": "Letter"}} trailing words)";
  // The forwarding header lists two addresses, and the log check below expects the first of them
  // as the source.
  Reply r = post("/api/v1/pdf/generate", body, {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"document.pdf\"");
  // Digits only: a fraction or a unit in the value would fail the match.
  EXPECT_TRUE(std::regex_match(r.header("X-Generation-Time-Ms"), std::regex("[0-9]+")))
      << r.header("X-Generation-Time-Ms");
  ASSERT_TRUE(r.body.starts_with("%PDF-"));
  auto info = testsupport::pdf_info(r.body);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pages, 1);
  // PDF sizes are in points, 72 to the inch: Letter is 8.5 x 72 = 612 wide and 11 x 72 = 792 high.
  // One point of tolerance absorbs rounding.
  EXPECT_NEAR(info->width_pt, 612, 1);
  EXPECT_NEAR(info->height_pt, 792, 1);
  std::string text = testsupport::pdf_text(r.body);
  EXPECT_NE(text.find("Quarterly figures"), std::string::npos) << text;
  EXPECT_NE(text.find("Header Title Here"), std::string::npos) << text;
  EXPECT_NE(text.find("Footer Words Here"), std::string::npos) << text;
  // The real client address from X-Forwarded-For is the render's source.
  EXPECT_TRUE(server->wait_log("PDF Generation Finished source=203.0.113.7 "));

  // The A4 default.
  Reply a4 = post("/api/v1/pdf/generate", R"({"html": "<p>x</p>"})");
  ASSERT_EQ(a4.status, 200);
  info = testsupport::pdf_info(a4.body);
  ASSERT_TRUE(info);
  // A4 is 210 by 297 mm, and 210 / 25.4 x 72 is about 595.3, 297 / 25.4 x 72 about 841.9.
  EXPECT_NEAR(info->width_pt, 595, 1);
  EXPECT_NEAR(info->height_pt, 842, 1);
}

TEST_F(ServerTest, BackgroundsFollowPrintBackground) {
  // A red square on page 1, drawn at 20 dpi: about 60 x 60 red pixels when
  // backgrounds print, none otherwise.
  const std::string square =
      R"(<div style=\"background:#ff0000;width:300px;height:300px\">x</div>)";
  struct Case {
    const char* name;
    std::string options;
    bool printed;
  };
  // The absent case expects the same result as false, which pins the default for documents:
  // backgrounds are left out unless asked for.
  for (const Case& c : {Case{"false", R"(, "options": {"print_background": false})", false},
                        Case{"true", R"(, "options": {"print_background": true})", true},
                        Case{"absent", "", false}}) {
    SCOPED_TRACE(c.name);
    // The markup goes straight into a JSON string, so its quotes already carry backslashes. The
    // options text brings its own leading comma, so leaving it empty still gives a valid object.
    Reply r = post("/api/v1/pdf/generate", R"({"html": ")" + square + "\"" + c.options + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    auto page = testsupport::pdf_raster(r.body, 1, 20);
    ASSERT_TRUE(page);
    int red = page->count(testsupport::reddish);
    if (c.printed) {
      // CSS counts 96 px to the inch, so 300 px at 20 dpi is 300 / 96 x 20 = 62.5 pixels a side,
      // about 3900 in all. The threshold of 2500 leaves room for blended edges and for the letter
      // drawn on the square.
      EXPECT_GT(red, 2500);
    } else {
      EXPECT_EQ(red, 0);
    }
  }

  // Table pages always print backgrounds: a red header and grey stripes.
  std::string rows;
  // Puts a comma before each row except the first, as JSON allows none after the last.
  for (int i = 0; i < 20; ++i) rows += std::string(i ? "," : "") + R"({"n": "row"})";
  Reply table = post("/api/v1/pdf/table/data",
                     R"({"columns": [{"key": "n", "label": "Name"}], "rows": [)" + rows +
                         R"(], "table_style": {"striped": true, "header_color": "#ff0000"}})");
  ASSERT_EQ(table.status, 200) << table.body;
  auto page = testsupport::pdf_raster(table.body, 1, 20);
  ASSERT_TRUE(page);
  EXPECT_GT(page->count(testsupport::reddish), 300);
  // Counts pixels close to the stripe grey, whose red channel is 0xf2 = 242, so 239 to 245 passes.
  // A tolerance of 3 absorbs rendering differences and still keeps out white, which is 13 away at
  // 255.
  int stripes = page->count([](int r, int g, int b) {
    return std::abs(r - 0xf2) <= 3 && std::abs(g - 0xf4) <= 3 && std::abs(b - 0xf6) <= 3;
  });
  EXPECT_GT(stripes, 2000);
}

// "tagged" asks for an accessible PDF: a structure tree ("Tagged: yes"), an
// outline from the headings, the header's title and the locale's language.
// Untagged stays the default, for documents and for every kind of table.
TEST_F(ServerTest, TaggedPDFOnRequest) {
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    bool tagged;
  };
  const std::string doc = R"("html": "<h1>Rechnung</h1><p>Text</p><h2>Posten</h2>",
      "locale": "de-DE", "header": {"title": "Rechnung 42"})";
  const std::string data = R"("columns": [{"key": "n", "label": "Name"}], "rows": [{"n": "a"}],
      "locale": "fr-FR", "header": {"title": "Liste"})";
  // The shared fragments have no outer braces, so each case can add its own tagged field before
  // closing the object. The field sits inside options for a document but at the top level for the
  // table endpoints.
  const Case cases[] = {
      {"document", "/api/v1/pdf/generate", "{" + doc + R"(, "options": {"tagged": true}})", true},
      {"document, default", "/api/v1/pdf/generate", "{" + doc + "}", false},
      {"document, false", "/api/v1/pdf/generate", "{" + doc + R"(, "options": {"tagged": false}})",
       false},
      {"table data", "/api/v1/pdf/table/data", "{" + data + R"(, "tagged": true})", true},
      {"table data, default", "/api/v1/pdf/table/data", "{" + data + "}", false},
      {"csv", "/api/v1/pdf/table/csv",
       R"({"csv": "a\n1\n", "locale": "fr-FR", "header": {"title": "Liste"}, "tagged": true})",
       true},
      {"table html", "/api/v1/pdf/table/html",
       R"({"table_html": "<table><tr><td>1</td></tr></table>", "locale": "fr-FR",
           "header": {"title": "Liste"}, "tagged": true})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = post(c.path, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    auto info = testsupport::pdf_info(r.body);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tagged, c.tagged);
    const bool document = std::string(c.path).ends_with("generate");
    // Checked before untagged cases are skipped, because the title must reach the PDF whether or
    // not it is tagged.
    EXPECT_EQ(info->title, document ? "Rechnung 42" : "Liste");
    if (!c.tagged) continue;
    // Looks in the raw bytes of the PDF, so the check relies on the language entry being stored
    // uncompressed. The same holds for the outline below, which is sought only in the document
    // case, whose body has the h1 and h2 headings.
    EXPECT_NE(r.body.find(document ? "/Lang (de-DE)" : "/Lang (fr-FR)"), std::string::npos);
    if (document) {
      EXPECT_NE(r.body.find("/Outlines"), std::string::npos);
    }
  }
}

TEST_F(ServerTest, UnpairedSurrogateEscapesPrintAsReplacementCharacter) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    std::string text;
  };
  for (const Case& c : {
           Case{"document", "/api/v1/pdf/generate", R"({"html":"<p>Cut emoji a\ud83d</p>"})",
                "Cut emoji a" + fffd},
           Case{"table data", "/api/v1/pdf/table/data",
                R"({"columns":[{"key":"a"}],"rows":[{"a":"Cut cell \ud800"}]})",
                "Cut cell " + fffd},
       }) {
    SCOPED_TRACE(c.name);
    Reply r = post(c.path, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string text = testsupport::pdf_text(r.body);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST_F(ServerTest, RepliesNameTheRequestAndTheClientsMistake) {
  // The client's id comes back; without one, ours does; an unusable one is replaced.
  Reply given = call(port(), "GET", "/health", std::nullopt, {{"X-Request-Id", "order-77"}});
  EXPECT_EQ(given.header("X-Request-Id"), "order-77");
  // A generated id is a name without spaces or slashes, a slash, ten letters or digits, a hyphen
  // and a counter. The counter is allowed to grow beyond six digits here.
  std::regex generated(R"([^ /]+/[A-Za-z0-9]{10}-[0-9]{6,})");
  // In turn: no id at all, one of 300 characters and one containing a space. Each must be answered
  // with a generated id, and the request itself still gets its ordinary 404.
  for (const auto& headers : {e2e::Headers{}, e2e::Headers{{"X-Request-Id", std::string(300, 'a')}},
                              e2e::Headers{{"X-Request-Id", "two words"}}}) {
    Reply r = call(port(), "GET", "/nope", std::nullopt, headers);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(std::regex_match(r.header("X-Request-Id"), generated)) << r.header("X-Request-Id");
  }

  // A template that does not parse is the client's mistake, and says where.
  Reply bad = post("/api/v1/pdf/generate", R"({"html": "<p>{{.Header.Title</p>"})",
                   {{"X-Request-Id", "tmpl-1"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.header("X-Request-Id"), "tmpl-1");
  EXPECT_TRUE(bad.body.starts_with(R"({"error":"Bad Request","message":"PDF generation failed: )"
                                   R"(template build failed: failed to parse content template: )"))
      << bad.body;
  // Every record of that request names it.
  ASSERT_TRUE(server->wait_log("Failed to generate PDF"));
  // Kept in a named string because the match results below point into it and are read after the
  // search.
  std::string log = server->log();
  std::smatch failed, finished;
  // A dot does not match a newline, so each match is one whole record. The search returns the
  // first such record in the shared log, so this holds only while no earlier request to this
  // server has failed to render. Tests that provoke render failures belong after this one.
  ASSERT_TRUE(std::regex_search(log, failed, std::regex("ERR Failed to generate PDF .*\n")));
  EXPECT_NE(failed.str().find(" kind=bad_input "), std::string::npos) << failed.str();
  EXPECT_TRUE(failed.str().ends_with(" request_id=tmpl-1\n")) << failed.str();
  ASSERT_TRUE(std::regex_search(log, finished, std::regex("ERR PDF Generation Finished .*\n")));
  EXPECT_TRUE(finished.str().ends_with(" request_id=tmpl-1\n")) << finished.str();
}

// Mistakes in the request are answered 400 with the reason, before a
// browser is asked, and counted as the client's.
TEST_F(ServerTest, ClientMistakesAreBadRequestsThatSayWhy) {
  // 520 nested elements go past the limit of 512, yet at three bytes each they take 1560 bytes,
  // which keeps the request under the fixture's 2000-byte limit and lets it reach the nesting
  // check.
  const std::string deep_table = "<table><tr><td>" + [] {
    std::string s;
    for (int i = 0; i < 520; ++i) s += "<b>";
    return s;
  }() + "x</td></tr></table>";
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    std::string message;  // the reply's message starts with this
  };
  // Taken in inches, A4 is 8.27 by 11.69. Side margins of 5 and 4 add up to 9, more than the
  // width. In landscape the height is 8.27, and 4 + 4.27 uses exactly all of it, so a remainder of
  // zero is refused too; the same margins would fit in portrait.
  const Case cases[] = {
      {"scale above 2", "/api/v1/pdf/generate", R"({"html": "<p>x</p>", "options": {"scale": 5}})",
       "PDF generation failed: invalid print options: options.scale 5 is outside 0.1 to 2"},
      {"scale below 0.1", "/api/v1/pdf/generate",
       R"({"html": "<p>x</p>", "options": {"scale": 0.05}})",
       "PDF generation failed: invalid print options: options.scale 0.05 is outside 0.1 to 2"},
      {"negative margin", "/api/v1/pdf/generate",
       R"({"html": "<p>x</p>", "options": {"margin_top": -1}})",
       "PDF generation failed: invalid print options: options.margin_top -1 is negative"},
      {"no width left", "/api/v1/pdf/generate",
       R"({"html": "<p>x</p>", "options": {"margin_left": 5, "margin_right": 4}})",
       "PDF generation failed: invalid print options: options.margin_left 5 and "
       "options.margin_right 4 leave no room"},
      {"no height left in landscape", "/api/v1/pdf/generate",
       R"({"html": "<p>x</p>", "options": {"format": "A4-landscape", "margin_top": 4,)"
       R"( "margin_bottom": 4.27}})",
       "PDF generation failed: invalid print options: options.margin_top 4 and "
       "options.margin_bottom 4.27 leave no room"},
      {"recursive template", "/api/v1/pdf/generate",
       R"({"html": "{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}"})",
       "PDF generation failed: template build failed: "},
      {"table HTML too deep", "/api/v1/pdf/table/html",
       R"({"table_html": ")" + deep_table + R"("})",
       "PDF generation failed: invalid table HTML: html nests deeper than 512 elements"},
  };
  // Failures counted for a route and kind so far.
  auto failures = [](const std::string& route, const std::string& kind) {
    const std::string metrics = call(port(), "GET", "/metrics").body;
    std::smatch m;
    // Braces have a meaning in a regex, so they are escaped once for the regex and once more for
    // the C++ literal.
    const std::regex sample("vell_render_failures_total\\{route=\"" + route + "\",kind=\"" + kind +
                            "\"\\} ([0-9]+)\n");
    // Gives -1 when no such sample is listed. The starting count for bad input has to be a real
    // one: from -1, six new failures would read 6 where 5 is expected.
    return std::regex_search(metrics, m, sample) ? std::stoi(m[1]) : -1;
  };
  // Both counts are taken before the loop because earlier tests on the same server may already
  // have raised them.
  const int internal_before = failures("/api/v1/pdf/generate", "internal");
  const int bad_before = failures("/api/v1/pdf/generate", "bad_input");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = post(c.path, c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(r.body.starts_with(R"({"error":"Bad Request","message":")" + c.message)) << r.body;
    // The recursion is named for what it is, not as something too large.
    if (std::string(c.name) == "recursive template") {
      // The prefix compared above is common to template failures in general, so the cause has to
      // be looked for separately.
      EXPECT_NE(r.body.find("exceeded maximum template depth"), std::string::npos) << r.body;
    }
  }
  // They count as the client's mistakes, not the service's faults.
  EXPECT_EQ(failures("/api/v1/pdf/generate", "internal"), internal_before);
  // Six of the seven cases go to this route; the deep table is posted to another one and does not
  // count here. Adding or removing a case for the generate route changes this number.
  EXPECT_EQ(failures("/api/v1/pdf/generate", "bad_input"), bad_before + 6);
}

TEST_F(ServerTest, TableEndpoints) {
  struct BadCase {
    const char* name;
    const char* path;
    std::string body;
    int status;
    std::string message;
  };
  // An empty column list and a missing one give the same message. Columns are reported before
  // rows: the first case lacks both and is told only about the columns.
  for (const BadCase& c : {
           BadCase{"no columns", "/api/v1/pdf/table/data", R"({"columns": [], "rows": []})", 400,
                   "Columns are required"},
           BadCase{"rows without columns", "/api/v1/pdf/table/data", R"({"rows": [{"a": 1}]})",
                   400, "Columns are required"},
           BadCase{"no rows", "/api/v1/pdf/table/data",
                   R"({"columns": [{"key": "a", "label": "A"}], "rows": []})", 400,
                   "Rows are required"},
           BadCase{"empty csv", "/api/v1/pdf/table/csv", R"({"csv": ""})", 400,
                   "CSV content is required"},
           BadCase{"empty table html", "/api/v1/pdf/table/html", R"({"table_html": ""})", 400,
                   "Table HTML content is required"},
           // The client's own mistakes found while rendering are 400s too.
           BadCase{"html without table", "/api/v1/pdf/table/html",
                   R"({"table_html": "<p>no table here</p>"})", 400,
                   "PDF generation failed: invalid table HTML: no table element found"},
           BadCase{"unknown currency", "/api/v1/pdf/table/data",
                   R"({"columns": [{"key": "a", "format": "currency", "currency": "XYZ"}],
                       "rows": [{"a": 1}]})",
                   400,
                   R"(PDF generation failed: failed to build table HTML: column \"a\": )"
                   R"(unknown currency \"XYZ\")"},
       }) {
    SCOPED_TRACE(c.name);
    Reply r = post(c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, error_body(c.status == 400 ? "Bad Request" : "Internal Server Error",
                                 c.message));
  }

  // A decoding failure names the mismatch after the fixed prefix.
  Reply typed = post("/api/v1/pdf/table/data", R"({"landscape": "yes"})");
  EXPECT_EQ(typed.status, 400);
  // Only the prefix is compared, so this does not depend on how the mismatch is worded;
  // DocumentEndpoint checks such wording in full.
  EXPECT_TRUE(typed.body.starts_with(
      R"({"error":"Bad Request","message":"Invalid request body: )"))
      << typed.body;

  // A CSV text the reader refuses.
  Reply bad_csv = post("/api/v1/pdf/table/csv", R"({"csv": "a,b\n1,2,3\n"})");
  EXPECT_EQ(bad_csv.status, 400);
  EXPECT_TRUE(bad_csv.body.starts_with(
      R"({"error":"Bad Request","message":"PDF generation failed: failed to transform CSV data: )"))
      << bad_csv.body;

  Reply data = post("/api/v1/pdf/table/data", R"({
    "title": "Stock list",
    "columns": [{"key": "item", "label": "Item"}, {"key": "qty", "label": "Quantity"}],
    "rows": [{"item": "Bolts", "qty": 40}, {"item": "Washers", "qty": 12}]})");
  ASSERT_EQ(data.status, 200) << data.body;
  EXPECT_EQ(data.header("Content-Type"), "application/pdf");
  EXPECT_EQ(data.header("Content-Disposition"), "attachment; filename=\"table_data.pdf\"");
  EXPECT_TRUE(std::regex_match(data.header("X-Generation-Time-Ms"), std::regex("[0-9]+")));
  std::string text = testsupport::pdf_text(data.body);
  // The quantities are sent as JSON numbers, so this also shows that numeric cells are printed and
  // that both labels appear in place of the keys.
  for (const char* word : {"Item", "Quantity", "Bolts", "Washers", "40", "12"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
  }

  Reply csv = post("/api/v1/pdf/table/csv", R"({"csv": "city;people\nLyon;522000\n", "delimiter": ";"})");
  ASSERT_EQ(csv.status, 200) << csv.body;
  // Each table endpoint suggests its own file name, and the three checks in this test keep them
  // apart.
  EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=\"csv_data.pdf\"");
  EXPECT_NE(testsupport::pdf_text(csv.body).find("Lyon"), std::string::npos);

  Reply html = post("/api/v1/pdf/table/html",
                    R"({"table_html": "<table><tr><td>Cell text</td></tr></table>"})");
  ASSERT_EQ(html.status, 200) << html.body;
  EXPECT_EQ(html.header("Content-Disposition"), "attachment; filename=\"table.pdf\"");
  EXPECT_NE(testsupport::pdf_text(html.body).find("Cell text"), std::string::npos);
}

TEST_F(ServerTest, BarcodeEndpoint) {
  const std::string base = "/api/v1/pdf/barcode";

  Reply svg = call(port(), "GET", base + "?data=ABC");
  ASSERT_EQ(svg.status, 200) << svg.body;
  EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml");
  // Unlike the PDF replies, an image carries no instruction to download it.
  EXPECT_FALSE(svg.has("Content-Disposition"));
  EXPECT_TRUE(svg.body.starts_with("<svg viewBox=\"0 0 600 180\"")) << svg.body.substr(0, 80);
  EXPECT_NE(svg.body.find(">ABC</text>"), std::string::npos);

  // The format is given in capitals, so its comparison has to ignore case. The type of the QR
  // request below relies on the same.
  Reply png = call(port(), "GET", base + "?data=ABC&format=PNG");
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.header("Content-Type"), "image/png");
  // The eight-byte signature that opens a PNG file. It contains no zero byte, so it can be written
  // as an ordinary string literal.
  EXPECT_TRUE(png.body.starts_with("\x89PNG\r\n\x1a\n"));

  Reply jpeg = call(port(), "GET", base + "?data=ABC&format=jpeg");
  // A format that is not supported is answered with SVG rather than an error.
  EXPECT_EQ(jpeg.header("Content-Type"), "image/svg+xml");

  Reply qr = call(port(), "GET", base + "?data=hello&type=QR");
  ASSERT_EQ(qr.status, 200) << qr.body;
  EXPECT_EQ(qr.header("Content-Type"), "image/svg+xml");
  EXPECT_TRUE(qr.body.starts_with("<svg viewBox=\"0 0 256 256\"")) << qr.body.substr(0, 80);
  // The QR code has no caption, whereas the bar code above prints its data as text.
  EXPECT_EQ(qr.body.find("<text"), std::string::npos);

  Reply wide = call(port(), "GET", base + "?data=ABC&width=1000");
  EXPECT_EQ(wide.status, 200);
  // Only the width was given, so the height keeps its default of 180.
  EXPECT_TRUE(wide.body.starts_with("<svg viewBox=\"0 0 1000 180\"")) << wide.body.substr(0, 80);

  struct BadCase {
    const char* name;
    std::string query;
    int status;
    std::string message;
  };
  for (const BadCase& c : {
           BadCase{"no data", "", 400, "Data is required"},
           BadCase{"empty data", "?data=&type=qr", 400, "Data is required"},
           BadCase{"ean13 too short", "?data=123&type=ean13", 500,
                   "Failed to generate SVG: invalid ean code data"},
           BadCase{"unsupported type", "?data=1&type=pdf417", 500,
                   "Failed to generate SVG: unsupported barcode type: pdf417"},
       }) {
    SCOPED_TRACE(c.name);
    Reply r = call(port(), "GET", base + c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The error name follows from the expected status: the cases without data are 400, and the two
    // where generation fails are 500.
    EXPECT_EQ(r.body, error_body(c.status == 400 ? "Bad Request" : "Internal Server Error",
                                 c.message));
  }
}

TEST_F(ServerTest, OversizedBodyIsRefusedAndServingGoesOn) {
  // The wrapper adds 12 characters, so the body is 5012 bytes against a limit of 2000.
  std::string big = R"({"html": ")" + std::string(5000, 'x') + "\"}";
  Reply r = post("/api/v1/pdf/generate", big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, error_body("Request Entity Too Large", "Request body too large"));

  // A declared length over the limit is refused before the body arrives.
  e2e::Connection c(port());
  ASSERT_TRUE(c.ok());
  // Announces 100 million bytes but sends only eight of them. A server that waited for the rest
  // would never answer, so getting a 413 shows that the declared length alone decides.
  ASSERT_TRUE(c.send_all(
      "POST /api/v1/pdf/generate HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 100000000\r\n\r\n{\"html\":"));
  EXPECT_EQ(c.read_reply().status, 413);

  // A refusal must not leave the server unable to serve, so a full render and a health call follow
  // both kinds of oversized request.
  Reply after = post("/api/v1/pdf/generate", R"({"html": "<p>still serving</p>"})");
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_NE(testsupport::pdf_text(after.body).find("still serving"), std::string::npos);
  EXPECT_EQ(call(port(), "GET", "/health").status, 200);
}

}  // namespace

namespace {

// The list mixes an exact origin with a pattern, and each case is tried both as a preflight and as
// an ordinary GET, so the two paths have to agree.
TEST(ServerOriginsTest, OriginListAndPatterns) {
  e2e::ServerProcess server(e2e::Env{
      {"BROWSER_POOL_SIZE", "1"},
      {"ALLOWED_ORIGINS", "https://app.example.com,https://*.corp.test"}});
  ASSERT_TRUE(server.ready()) << server.log();

  struct Case {
    const char* name;
    const char* origin;
    bool allowed;
  };
  // The pattern has 8 characters before its star and 10 after it. The origin with an empty middle
  // is exactly 18 long and is allowed, so the star may stand for nothing. The one without the dot
  // is only 17 long and cannot hold both parts, so it is refused.
  for (const Case& c : {Case{"listed", "https://app.example.com", true},
                        Case{"listed, other case", "HTTPS://APP.EXAMPLE.COM", true},
                        Case{"pattern", "https://eu.corp.test", true},
                        Case{"pattern needs its middle", "https://.corp.test", true},
                        Case{"pattern too short", "https://corp.test", false},
                        Case{"not listed", "https://evil.example", false}}) {
    SCOPED_TRACE(c.name);
    Reply pre = call(server.port(), "OPTIONS", "/api/v1/pdf/table/csv", std::nullopt,
                     {{"Origin", c.origin}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(pre.status, 200);
    // With a configured list the origin is echoed exactly as the client wrote it, capitals
    // included, where the default list answers with a star. A refused origin is expected to read
    // as an empty value.
    EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), c.allowed ? c.origin : "");
    Reply get = call(server.port(), "GET", "/health", std::nullopt, {{"Origin", c.origin}});
    // The request is served even for a refused origin; what is withheld are the headers that let a
    // browser hand the reply to the page.
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.header("Access-Control-Allow-Origin"), c.allowed ? c.origin : "");
    EXPECT_EQ(get.has("Access-Control-Expose-Headers"), c.allowed);
  }
}

}  // namespace
