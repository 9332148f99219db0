/*
 * Sends requests over loopback to a server that runs a Router and checks the answers as a client
 * sees them. The handlers come from named(), which writes a label and the path, so the reply body
 * shows both which route ran and what path it was given. A table sends one request for each case
 * to the same layout of a root with a mounted group. The last test checks the order in which
 * middlewares run.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "client.h"
#include "test_server.h"

namespace vell::http {
namespace {

using testing::request_text;
using testing::round_trip;
using testing::TestServer;

// The label is captured by value because the handler outlives this call. The path written is the
// full one, mount prefix included.
Handler named(std::string name) {
  return [name](Response& w, Request& r) { w.write(name + " " + r.path); };
}

// The service's layout: "/health" on the root, a group under "/api/v1/pdf".
std::shared_ptr<Router> service_like_router() {
  // Paths in the group are given without the prefix: "/generate" here answers at
  // "/api/v1/pdf/generate" once mounted.
  auto api = Router::create();
  api->post("/generate", named("generate"));
  api->post("/table/html", named("table-html"));
  api->get("/barcode", named("barcode"));
  // Two methods on one path give the 405 case with two "Allow" values, which are expected in this
  // order.
  api->handle("GET", "/both", named("both-get"));
  api->handle("POST", "/both", named("both-post"));
  auto root = Router::create();
  root->get("/health", named("health"));
  root->mount("/api/v1/pdf", api);
  return root;
}

struct RouteCase {
  const char* name;
  const char* method;
  const char* target;
  int status;
  std::vector<std::string> allow;  // "Allow" values in order
  std::string body;
};

class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, Answers) {
  const auto& c = GetParam();
  TestServer srv(service_like_router()->handler());
  // read_reply() must be told about a HEAD, since it would otherwise wait for as many body bytes
  // as "Content-Length" names.
  auto reply = round_trip(srv.port(), request_text(c.method, c.target),
                          std::string_view(c.method) == "HEAD");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, c.status);
  // The whole list is compared, so an empty one in the table means that no "Allow" may be sent.
  EXPECT_EQ(reply->header_values("Allow"), c.allow);
  EXPECT_EQ(reply->body, c.body);
  if (c.status == 404) {
    EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
  }
}

// A method the router has no routes for gets 405 without "Allow" even on an unknown path, while a
// known method on an unknown path gets 404. The mount prefix counts only up to a slash, so
// "/api/v1/pdfgenerate" is outside the group. Paths are matched after decoding: "%74" is "t",
// which makes "/heal%74h" the health route.
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(
        RouteCase{"RootRoute", "GET", "/health", 200, {}, "health /health"},
        RouteCase{
            "GroupRoute", "POST", "/api/v1/pdf/generate", 200, {}, "generate /api/v1/pdf/generate"},
        RouteCase{"GroupQueryIgnored",
                  "GET",
                  "/api/v1/pdf/barcode?data=x",
                  200,
                  {},
                  "barcode /api/v1/pdf/barcode"},
        RouteCase{"WrongMethodOnRoot", "POST", "/health", 405, {"GET"}, ""},
        RouteCase{"HeadIsNotAutomatic", "HEAD", "/health", 405, {"GET"}, ""},
        RouteCase{"WrongMethodInGroup", "GET", "/api/v1/pdf/generate", 405, {"POST"}, ""},
        RouteCase{"OneAllowPerMethod", "PUT", "/api/v1/pdf/both", 405, {"GET", "POST"}, ""},
        RouteCase{"UnknownMethodNoAllow", "FROB", "/health", 405, {}, ""},
        RouteCase{"UnknownMethodUnknownPath", "FROB", "/nowhere", 405, {}, ""},
        RouteCase{"TrailingSlash", "GET", "/health/", 404, {}, "404 page not found\n"},
        RouteCase{
            "GroupTrailingSlash", "POST", "/api/v1/pdf/generate/", 404, {}, "404 page not found\n"},
        RouteCase{"GroupRoot", "GET", "/api/v1/pdf", 404, {}, "404 page not found\n"},
        RouteCase{
            "PrefixLookalike", "POST", "/api/v1/pdfgenerate", 404, {}, "404 page not found\n"},
        RouteCase{"OutsideTable", "GET", "/nope", 404, {}, "404 page not found\n"},
        RouteCase{"EscapedPath", "GET", "/heal%74h", 200, {}, "health /health"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Router, MiddlewaresWrapRoutingOutermostFirst) {
  auto root = Router::create();
  auto tag = [](std::string name) -> Middleware {
    return [name](Handler next) {
      return [name, next](Response& w, Request& r) {
        // The header is added before next runs, so the values stand in the order the middlewares
        // were entered. With set() the inner one would replace the outer one.
        w.headers().add("X-Trace", name);
        next(w, r);
      };
    };
  };
  root->use(tag("outer"));
  root->use(tag("inner"));
  root->get("/x", named("x"));
  TestServer srv(root->handler());
  for (const char* target : {"/x", "/missing"}) {  // also before a 404
    auto reply = round_trip(srv.port(), request_text("GET", target));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header_values("X-Trace"), (std::vector<std::string>{"outer", "inner"}))
        << target;
  }
}

}  // namespace
}  // namespace vell::http
