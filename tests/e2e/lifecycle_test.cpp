// End-to-end tests of `server` over its life: the level filter, a client
// that gives up while waiting for the only browser, and the graceful stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/version.h"
#include "e2e/http_client.h"
#include "support/pdf.h"

namespace {

using e2e::call;
using e2e::Reply;

// Blurred, shadowed boxes are slow to print: enough of them keep the
// browser busy for a few seconds.
std::string slow_document() {
  std::string html;
  for (int i = 0; i < 25; ++i) {
    html += "<div style=\\\"filter: blur(3px); box-shadow: 0 0 40px red\\\">Slow box " +
            std::to_string(i) + "</div>";
  }
  return R"({"html": ")" + html + "\"}";
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ServerLifecycleTest, WaitingClientLeavesAndSigtermStopsEverything) {
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}, {"LOG_LEVEL", "WARN"}});
  ASSERT_TRUE(server.ready()) << server.log();
  const int port = server.port();
  EXPECT_GT(server.browsers(), 0);

  // Records written before the filter is set still appear; requests don't.
  ASSERT_EQ(call(port, "GET", "/health").status, 200);
  std::string log = server.log();
  EXPECT_NE(log.find("Starting PDF Service version=" + std::string(vell::kVersion)), std::string::npos) << log;
  EXPECT_EQ(log.find("Request handled"), std::string::npos) << log;
  EXPECT_EQ(log.find("Initializing browser pool"), std::string::npos) << log;

  // A slow render takes the only browser.
  auto slow = std::async(std::launch::async, [&] {
    return call(port, "POST", "/api/v1/pdf/generate", slow_document());
  });
  ASSERT_TRUE(wait_until(
      [&] { return call(port, "GET", "/health").body.find("\"available\":0") != std::string::npos; },
      std::chrono::seconds(60)));

  // A second client queues for the browser, then hangs up.
  {
    e2e::Connection gone(port);
    ASSERT_TRUE(gone.ok());
    ASSERT_TRUE(gone.send_all(
        e2e::request_text("POST", "/api/v1/pdf/generate", R"({"html": "<p>never read</p>"})")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(server.wait_log("Failed to generate PDF", std::chrono::seconds(60))) << server.log();
  EXPECT_NE(server.log().find("context canceled"), std::string::npos) << server.log();

  Reply first = slow.get();
  EXPECT_EQ(first.status, 200) << first.body;

  // The place the leaver held is free: the next request is served.
  Reply next = call(port, "POST", "/api/v1/pdf/generate", R"({"html": "<p>next in line</p>"})");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_NE(testsupport::pdf_text(next.body).find("next in line"), std::string::npos);
  EXPECT_NE(call(port, "GET", "/health").body.find("\"available\":1"), std::string::npos);

  EXPECT_EQ(server.stop(), 0) << server.log();
  EXPECT_TRUE(wait_until([&] { return server.browsers() == 0; }, std::chrono::seconds(10)))
      << server.browsers() << " browser processes left";
}

TEST(ServerLifecycleTest, RenderTimeOutFreesTheBrowser) {
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}, {"PDF_TIMEOUT", "1"}});
  ASSERT_TRUE(server.ready()) << server.log();

  Reply slow = call(server.port(), "POST", "/api/v1/pdf/generate", slow_document());
  EXPECT_EQ(slow.status, 504);
  EXPECT_EQ(slow.body,
            "{\"error\":\"Gateway Timeout\",\"message\":\"PDF generation failed: the render "
            "took longer than its time limit\"}\n");
  EXPECT_NE(server.log().find("context deadline exceeded"), std::string::npos) << server.log();

  Reply next = call(server.port(), "GET", "/api/v1/pdf/barcode?data=1");
  EXPECT_EQ(next.status, 200);
  EXPECT_TRUE(wait_until(
      [&] {
        return call(server.port(), "GET", "/health").body.find("\"available\":1") !=
               std::string::npos;
      },
      std::chrono::seconds(30)));
}

TEST(ServerLifecycleTest, AKilledIdleBrowserIsReplacedWithoutAFailedRender) {
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}});
  ASSERT_TRUE(server.ready()) << server.log();
  const int port = server.port();
  auto browsers = testsupport::child_processes(server.pid());
  ASSERT_EQ(browsers.size(), 1u);
  const pid_t first = browsers[0];

  kill(first, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return testsupport::threads_ended(first); },
                         std::chrono::seconds(30)));
  // The render that comes next waits for the replacement, and is served.
  Reply r = call(port, "POST", "/api/v1/pdf/generate", R"({"html": "<p>after the crash</p>"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(testsupport::pdf_text(r.body).find("after the crash"), std::string::npos);
  EXPECT_TRUE(server.wait_log("Browser instance died, starting a replacement pid=" +
                              std::to_string(first)))
      << server.log();
  browsers = testsupport::child_processes(server.pid());
  ASSERT_EQ(browsers.size(), 1u);
  EXPECT_NE(browsers[0], first);
  EXPECT_NE(call(port, "GET", "/health").body.find("\"available\":1"), std::string::npos);
}

TEST(ServerLifecycleTest, BadConfigurationIsFatal) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* record;
  };
  for (const Case& c : {Case{"pool size not a number", {{"BROWSER_POOL_SIZE", "many"}},
                             "Failed to parse configuration"},
                        Case{"no browser", {{"BROWSER_POOL_SIZE", "0"}},
                             "Invalid configuration error=\"invalid configuration: "
                             "BROWSER_POOL_SIZE is 0"},
                        Case{"no body allowed", {{"MAX_CONTENT_SIZE", "0"}},
                             "MAX_CONTENT_SIZE is 0, must be at least 1"},
                        Case{"invalid port", {{"SERVER_PORT", "-1"}}, "Server failed"}}) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir tmp;
    auto env = c.env;
    env.try_emplace("SERVER_PORT", std::to_string(testsupport::free_port()));
    env.try_emplace("BROWSER_POOL_SIZE", "1");
    env["TMPDIR"] = tmp.let_others_pass().path().string();
    auto r = testsupport::run({e2e::bin("server")}, env, VELL_SOURCE_DIR);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.record), std::string::npos) << r.err;
    // A browser started before the fatal record does not outlive the server.
    EXPECT_TRUE(wait_until(
        [&] { return testsupport::count_processes(tmp.path().string()) == 0; },
        std::chrono::seconds(10)));
  }
}

}  // namespace
