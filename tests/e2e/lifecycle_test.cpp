// End-to-end tests of `server` over its life: the level filter, a client
// that gives up while waiting for the only browser, readiness, and the
// graceful stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cdp/browser_path.h"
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

  // A second client queues for the browser, then hangs up: it leaves the
  // queue without being rendered.
  {
    e2e::Connection gone(port);
    ASSERT_TRUE(gone.ok());
    ASSERT_TRUE(gone.send_all(
        e2e::request_text("POST", "/api/v1/pdf/generate", R"({"html": "<p>never read</p>"})")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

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

// Sends `body` to the generate endpoint on `c`, concurrently with others.
std::future<Reply> post_async(int port, const std::string& body, const std::string& id) {
  return std::async(std::launch::async, [port, body, id] {
    return call(port, "POST", "/api/v1/pdf/generate", body, {{"X-Request-Id", id}});
  });
}

TEST(ServerLifecycleTest, OverloadIsRefusedAtOnceAndALeaverFreesItsPlace) {
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}, {"MAX_QUEUE", "1"}});
  ASSERT_TRUE(server.ready()) << server.log();
  const int port = server.port();

  // A slow render takes the only browser.
  auto slow = post_async(port, slow_document(), "slow");
  ASSERT_TRUE(wait_until(
      [&] { return call(port, "GET", "/health").body.find("\"available\":0") != std::string::npos; },
      std::chrono::seconds(60)));

  // The one place in the queue is taken, then given up.
  {
    e2e::Connection leaver(port);
    ASSERT_TRUE(leaver.ok());
    ASSERT_TRUE(leaver.send_all(e2e::request_text("POST", "/api/v1/pdf/generate",
                                                  R"({"html": "<p>never rendered</p>"})",
                                                  {{"X-Request-Id", "leaver"}})));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Its record: nothing reached it, and it never ran.
  ASSERT_TRUE(server.wait_log("status=0 duration=", std::chrono::seconds(30))) << server.log();
  EXPECT_NE(server.log().find("request_id=leaver\n"), std::string::npos) << server.log();

  // A burst while the browser is busy: one may take the freed place, every
  // other is told at once, and nobody is left without a status.
  std::vector<std::future<Reply>> burst;
  for (int i = 0; i < 8; ++i) {
    burst.push_back(post_async(port, R"({"html": "<p>burst</p>"})", "burst-" + std::to_string(i)));
  }
  int ok = 0, busy = 0;
  for (auto& f : burst) {
    Reply r = f.get();
    ASSERT_TRUE(r.status == 200 || r.status == 503) << r.status << " " << r.body;
    EXPECT_FALSE(r.header("X-Request-Id").empty());
    if (r.status == 200) {
      ++ok;
      continue;
    }
    ++busy;
    EXPECT_EQ(r.header("Retry-After"), "1");
    EXPECT_EQ(r.body,
              "{\"error\":\"Service Unavailable\",\"message\":\"Server is busy, retry later\"}\n");
  }
  EXPECT_GE(busy, 1);
  EXPECT_LE(ok, 8 - busy);
  EXPECT_EQ(slow.get().status, 200);
  EXPECT_FALSE(server.log().find("never rendered") != std::string::npos);

  // Light requests keep their own workers meanwhile, and the queue is free
  // again afterwards.
  EXPECT_EQ(call(port, "GET", "/api/v1/pdf/barcode?data=1").status, 200);
  EXPECT_EQ(call(port, "POST", "/api/v1/pdf/generate", R"({"html": "<p>after</p>"})").status, 200);
}

TEST(ServerLifecycleTest, ADeadlineAboveThirtySecondsHoldsToTheLastByte) {
  // The request's time runs from its first byte; this one spends 31 s
  // arriving, then renders: with PDF_TIMEOUT 45 it is delivered.
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}, {"PDF_TIMEOUT", "45"}});
  ASSERT_TRUE(server.ready()) << server.log();
  const std::string body = R"({"html": "<p>worth the wait</p>"})";
  std::string text = e2e::request_text("POST", "/api/v1/pdf/generate", body,
                                       {{"X-Request-Id", "patient"}});
  e2e::Connection c(server.port());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.send_all(text.substr(0, text.size() - 5)));
  std::this_thread::sleep_for(std::chrono::seconds(31));
  ASSERT_TRUE(c.send_all(text.substr(text.size() - 5)));
  Reply r = c.read_reply(std::chrono::seconds(60));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(testsupport::pdf_text(r.body).find("worth the wait"), std::string::npos);
  ASSERT_TRUE(server.wait_log("request_id=patient"));
  std::smatch record;
  std::string log = server.log();
  ASSERT_TRUE(std::regex_search(
      log, record, std::regex(R"(status=200 duration=([0-9.]+) request_id=patient)")));
  EXPECT_GT(std::stod(record[1]), 30000.0);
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

// A stand-in browser at dir/browser: every launch but the first pauses for
// `pause` before it runs the real browser, so a replacement takes that long.
// Browsers may run as another account, which must run it and mark its start.
std::string slow_replacement_browser(const testsupport::TempDir& dir, const std::string& pause) {
  auto real = vell::cdp::find_installed_browser();
  if (!real) return {};
  const std::string mark = (dir / "started").string();
  testsupport::write_file(dir / "browser", "#!/bin/sh\nif [ -e '" + mark + "' ]; then sleep " +
                                               pause + "; fi\n: > '" + mark + "'\nexec '" + *real +
                                               "' \"$@\"\n");
  chmod((dir / "browser").c_str(), 0755);
  chmod(dir.path().c_str(), 0777);
  return (dir / "browser").string();
}

TEST(ServerLifecycleTest, ReadyOnlyWhileABrowserIsLive) {
  testsupport::TempDir dir;
  const std::string browser = slow_replacement_browser(dir, "3");
  ASSERT_FALSE(browser.empty());
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}, {"CHROMIUM_PATH", browser}});
  ASSERT_TRUE(server.ready()) << server.log();
  const int port = server.port();
  // The port opens once the first browser is up: the first answer is ready.
  EXPECT_EQ(call(port, "GET", "/ready").status, 200);

  auto browsers = testsupport::child_processes(server.pid());
  ASSERT_EQ(browsers.size(), 1u);
  kill(browsers[0], SIGKILL);
  // While the replacement starts, no browser is live: not ready, yet alive.
  Reply not_ready;
  ASSERT_TRUE(wait_until(
      [&] {
        not_ready = call(port, "GET", "/ready");
        return not_ready.status == 503;
      },
      std::chrono::seconds(30)))
      << server.log();
  EXPECT_EQ(not_ready.body,
            "{\"error\":\"Service Unavailable\",\"message\":\"No browser is running\"}\n");
  EXPECT_EQ(call(port, "GET", "/health").status, 200);
  EXPECT_NE(call(port, "GET", "/metrics").body.find("\nvell_ready 0\n"), std::string::npos);
  // Ready again once the replacement is up.
  EXPECT_TRUE(wait_until([&] { return call(port, "GET", "/ready").status == 200; },
                         std::chrono::seconds(60)))
      << server.log();
  EXPECT_NE(call(port, "GET", "/metrics").body.find("\nvell_browser_replacements_total 1\n"),
            std::string::npos);
}

TEST(ServerLifecycleTest, ADrainIsNotReadyYetAnswersWhileWorkInFlightFinishes) {
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}});
  ASSERT_TRUE(server.ready()) << server.log();
  const int port = server.port();
  ASSERT_EQ(call(port, "GET", "/ready").status, 200);

  // In flight when SIGTERM comes: a slow render, and a render request still
  // arriving (it holds the drain open for as long as the test needs).
  auto slow = std::async(std::launch::async, [&] {
    return call(port, "POST", "/api/v1/pdf/generate", slow_document());
  });
  ASSERT_TRUE(wait_until(
      [&] {
        return call(port, "GET", "/health").body.find("\"available\":0") != std::string::npos;
      },
      std::chrono::seconds(60)));
  const std::string arriving = e2e::request_text("POST", "/api/v1/pdf/generate",
                                                 R"({"html": "<p>sent before the stop</p>"})");
  e2e::Connection holder(port);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder.send_all(arriving.substr(0, arriving.size() - 5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  kill(server.pid(), SIGTERM);
  Reply draining;
  ASSERT_TRUE(wait_until(
      [&] {
        draining = call(port, "GET", "/ready");
        return draining.status == 503;
      },
      std::chrono::seconds(30)))
      << draining.status << " " << server.log();
  EXPECT_EQ(draining.body,
            "{\"error\":\"Service Unavailable\",\"message\":\"Server is shutting down\"}\n");
  // Alive meanwhile; a new render is refused at once, to be sent elsewhere.
  EXPECT_EQ(call(port, "GET", "/health").status, 200);
  EXPECT_NE(call(port, "GET", "/metrics").body.find("\nvell_ready 0\n"), std::string::npos);
  Reply refused = call(port, "POST", "/api/v1/pdf/generate", R"({"html": "<p>too late</p>"})");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("Retry-After"), "1");
  EXPECT_EQ(refused.body,
            "{\"error\":\"Service Unavailable\",\"message\":\"Server is shutting down\"}\n");

  // What was in flight is served, then the server ends.
  ASSERT_TRUE(holder.send_all(arriving.substr(arriving.size() - 5)));
  Reply held = holder.read_reply();
  EXPECT_EQ(held.status, 200) << held.body;
  EXPECT_NE(testsupport::pdf_text(held.body).find("sent before the stop"), std::string::npos);
  Reply first = slow.get();
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(server.stop(), 0) << server.log();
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
