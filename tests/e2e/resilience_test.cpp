// End-to-end tests of `server` with the documents customers send and the
// faults a host has: refused sub-resources, pages that try to navigate,
// long words in tables, oversized output and a browser that stops answering.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/http_client.h"
#include "support/pdf.h"

namespace {

using e2e::call;
using e2e::Reply;
using namespace std::chrono_literals;

// `s` as a JSON string literal.
std::string js(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class ResilienceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<e2e::ServerProcess>(
        e2e::Env{{"BROWSER_POOL_SIZE", "2"}, {"PDF_TIMEOUT", "5"}});
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override { ASSERT_TRUE(server->ready()) << server->log(); }

  static Reply post(const std::string& path, const std::string& body) {
    return call(server->port(), "POST", path, body);
  }

  static std::unique_ptr<e2e::ServerProcess> server;
};

std::unique_ptr<e2e::ServerProcess> ResilienceTest::server;

// Every kind of sub-resource a document may name fails at once, so the
// document completes and prints inside a short time limit (a wait for the
// deadline answers 504), as a document and as table HTML; a page that tries
// to navigate away prints as given.
TEST_F(ResilienceTest, RefusedResourcesAndNavigationsDoNotHoldTheRender) {
  struct Case {
    const char* name;
    std::string markup;
  };
  const Case cases[] = {
      {"@import chain", "<style>@import url(https://fonts.example.com/css2?family=Roboto);</style>"},
      {"stylesheet link", "<link rel=\"stylesheet\" href=\"https://x.test/a.css\">"},
      {"font face", "<style>@font-face{font-family:F;src:url(https://x.test/f.woff2)}"
                    "td,p{font-family:F}</style>"},
      {"iframe", "<iframe src=\"https://x.test/frame\"></iframe>"},
      {"object", "<object data=\"https://x.test/obj\"></object>"},
      {"video poster", "<video poster=\"https://x.test/poster.png\"></video>"},
      {"svg image", "<svg width=\"20\" height=\"20\"><image href=\"https://x.test/i.png\" "
                    "width=\"20\" height=\"20\"/></svg>"},
      {"css background", "<div style=\"background-image:url(https://x.test/bg.png)\">bg</div>"},
      {"meta refresh to about:blank",
       "<meta http-equiv=\"refresh\" content=\"0;url=about:blank\">"},
      {"meta refresh to the web", "<meta http-equiv=\"refresh\" content=\"0;url=https://x.test/\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply doc = post("/api/v1/pdf/generate", "{\"html\":" + js(c.markup + "<p>Invoice 42</p>") + "}");
    ASSERT_EQ(doc.status, 200) << doc.body;
    EXPECT_NE(testsupport::pdf_text(doc.body).find("Invoice 42"), std::string::npos);
    Reply table = post("/api/v1/pdf/table/html",
                       "{\"table_html\":" + js(c.markup + "<table><tr><td>Row 7</td></tr></table>") +
                           "}");
    ASSERT_EQ(table.status, 200) << table.body;
    EXPECT_NE(testsupport::pdf_text(table.body).find("Row 7"), std::string::npos);
  }
}

// A long unbroken item name or an enormous figure breaks inside its cell
// instead of pushing the columns after it off the page.
TEST_F(ResilienceTest, LongWordsKeepEveryColumnOnThePage) {
  std::string word;
  for (int i = 0; i < 200; ++i) word += static_cast<char>('a' + i % 26);
  const std::string body =
      R"({"columns": [{"key": "item", "label": "Item"}, {"key": "price", "label": "Price",)"
      R"( "format": "currency", "align": "right"}, {"key": "amount", "label": "Amount",)"
      R"( "format": "currency", "align": "right"}], "rows": [{"item": ")" +
      word + R"(", "price": 1e308, "amount": 5}, {"item": "Tea", "price": 2, "amount": 7}]})";
  Reply r = post("/api/v1/pdf/table/data", body);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string text = testsupport::pdf_text(r.body);
  for (const char* shown : {"Item", "Price", "Amount", "abcdefghij", "10000000", "5.00", "Tea", "2.00",
                            "7.00"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " missing from:\n" << text;
  }
}

// A document built to print thousands of tiny pages is refused with 413,
// well inside a short time limit.
TEST_F(ResilienceTest, TooManyPagesIsRefused) {
  Reply r = post("/api/v1/pdf/generate",
                 R"({"html": "<style>@page { size: 20px 20px; margin: 0 }</style>)"
                 R"(<div style=\"height: 60000px\">x</div>", "options": {"prefer_css_page_size": true}})");
  EXPECT_EQ(r.status, 413) << r.body;
  EXPECT_NE(r.body.find("the document prints more than 2000 pages (MAX_PDF_PAGES)"),
            std::string::npos)
      << r.body;
}

}  // namespace

namespace {

// The browser processes `server` started itself (its children).
std::vector<pid_t> browser_pids(pid_t server) {
  std::vector<pid_t> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testsupport::read_file(e.path() / "stat");
    auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != server || state == "Z") continue;
    if (testsupport::read_file(e.path() / "cmdline").find("--remote-debugging-pipe") !=
        std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return pids;
}

bool running(pid_t pid) {
  std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A browser that stops answering (SIGSTOP: its process and pipe stay) is
// found, killed and replaced; while it is stuck /health does not count it,
// and it costs at most the render that found it.
TEST(StuckBrowserTest, IsReplacedAndCostsAtMostOneRender) {
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "2"}, {"PDF_TIMEOUT", "5"}});
  ASSERT_TRUE(server.ready()) << server.log();
  const int port = server.port();
  auto available = [&] {
    std::string body = call(port, "GET", "/health").body;
    auto at = body.find("\"available\":");
    return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + 12);
  };
  auto until = std::chrono::steady_clock::now() + 60s;
  while (available() != 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(available(), 2);
  auto pids = browser_pids(server.pid());
  ASSERT_EQ(pids.size(), 2u);
  const pid_t stuck = pids[0];
  ASSERT_EQ(kill(stuck, SIGSTOP), 0);

  // Renders go on; the one that meets the stuck browser may fail.
  int failed = 0;
  bool seen_gone = false;
  for (int i = 0; i < 6; ++i) {
    Reply r = call(port, "POST", "/api/v1/pdf/generate", R"({"html": "<p>after the stop</p>"})");
    if (r.status != 200) ++failed;
    seen_gone = seen_gone || available() < 2;
  }
  EXPECT_LE(failed, 1);
  // It is found, killed with its group and replaced.
  until = std::chrono::steady_clock::now() + 60s;
  while (running(stuck) && std::chrono::steady_clock::now() < until) {
    seen_gone = seen_gone || available() < 2;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(running(stuck));
  if (running(stuck)) kill(stuck, SIGKILL);  // ours to end: the test stopped it
  EXPECT_TRUE(seen_gone);
  until = std::chrono::steady_clock::now() + 60s;
  while (available() != 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(available(), 2);
  EXPECT_TRUE(server.wait_log("Browser instance stopped answering")) << server.log();
  std::string metrics = call(port, "GET", "/metrics").body;
  EXPECT_NE(metrics.find("vell_browser_deaths_total{cause=\"unresponsive\"} 1"), std::string::npos)
      << metrics;
  for (int i = 0; i < 4; ++i) {
    Reply r = call(port, "POST", "/api/v1/pdf/generate", R"({"html": "<p>replaced</p>"})");
    EXPECT_EQ(r.status, 200) << r.body;
  }
}

}  // namespace
