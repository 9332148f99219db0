// GET /health over loopback with the real browser pool.
#include <gtest/gtest.h>

#include <regex>

#include "../http/client.h"
#include "../http/test_server.h"
#include "api/handler.h"
#include "api/router_setup.h"
#include "engine/pool.h"
#include "log_capture.h"

namespace vell::api {
namespace {

using testing::request_text;
using testing::round_trip;

// The checks are EXPECTs, so a wrong status is reported and the body is still returned. Without a
// reply the marker text is returned, which fails the caller's match and shows up in its message.
std::string health_body(std::uint16_t port) {
  auto reply = round_trip(port, request_text("GET", "/health"));
  if (!reply) return "<no reply>";
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Type"), "application/json");
  return reply->body;
}

// The uptime is a duration text such as 1.5s, 850.123ms or 4m0.5s.
const std::string kUptime = R"re("uptime":"(\d+h)?(\d+m)?\d+(\.\d+)?(ns|µs|ms|s)"\}\n)re";

// One server is asked three times while the pool changes underneath, which shows that the handler
// reads the live pool and not a copy taken at start.
TEST(Health, ReportsThePoolAsItIs) {
  testing::LogCapture logs;
  auto pool = engine::BrowserPool::new_browser_pool(2, "", logs.logger());
  ASSERT_TRUE(pool) << pool.error().what();
  auto handler = new_handler(nullptr, *pool, logs.logger());
  testing::TestServer server(new_router(handler, config::Config{}, logs.logger())->handler());

  std::regex idle(
      R"(\{"status":"healthy","browser_pool":\{"available":2,"closed":false,"size":2\},)" +
      kUptime);
  std::string body = health_body(server.port());
  // regex_match must cover the whole body, so extra keys or a missing final newline fail.
  EXPECT_TRUE(std::regex_match(body, idle)) << body;

  // Holding one browser lowers available from 2 to 1 while size stays at 2.
  auto lent = (*pool)->get(Context::background());
  ASSERT_TRUE(lent);
  std::regex one(
      R"(\{"status":"healthy","browser_pool":\{"available":1,"closed":false,"size":2\},)" +
      kUptime);
  body = health_body(server.port());
  EXPECT_TRUE(std::regex_match(body, one)) << body;
  (*pool)->put(std::move(*lent));

  // After closing, available is 0 and closed is true, yet size and the status text are unchanged.
  ASSERT_TRUE((*pool)->close());
  std::regex closed(
      R"(\{"status":"healthy","browser_pool":\{"available":0,"closed":true,"size":2\},)" + kUptime);
  body = health_body(server.port());
  EXPECT_TRUE(std::regex_match(body, closed)) << body;
}

TEST(Health, ResponseKeysInOrderAndPoolKeysAscending) {
  json::Object pool;
  // Filled in descending order on purpose of the check: the output must be ascending, whatever the
  // order of insertion.
  pool["size"] = 3;
  pool["closed"] = false;
  pool["available"] = 3;
  HealthResponse h{.status = "healthy", .browser_pool = pool, .uptime = "4m0.5s"};
  EXPECT_EQ(
      health_response_json(h),
      "{\"status\":\"healthy\",\"browser_pool\":{\"available\":3,\"closed\":false,\"size\":3},"
      "\"uptime\":\"4m0.5s\"}\n");
}

}  // namespace
}  // namespace vell::api
