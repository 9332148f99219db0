// The HTTP frame of the service over loopback: middleware chain, CORS,
// request log, recovery replies, body limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "../http/client.h"
#include "../http/test_server.h"
#include "api/errors.h"
#include "api/handler.h"
#include "api/middleware.h"
#include "api/router_setup.h"
#include "log_capture.h"

namespace vell::api {
namespace {

using testing::LogCapture;
using testing::request_text;
using testing::round_trip;
using testing::TestServer;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Sends requests over loopback to a server inside the test process and compares status, headers,
// body and log records with fixed expectations. Some tests use the full router with its own
// settings, some the middleware around small routes, and some a handler that holds chosen requests
// so that workers and queues fill up. Held requests wait on a condition variable until the test
// sets a flag, which it must do before it reads their replies. Log records are awaited by count,
// because one can follow its reply. The closing tests build error replies in memory, with no
// server.
json::Object fixed_health() {
  json::Object o;
  o["available"] = 1;
  o["closed"] = false;
  o["size"] = 1;
  return o;
}

// The service's root router over a fixed health source, served with the
// service's own server settings.
struct Service {
  // The level is set so that info records such as "Request handled" are written. It runs after the
  // server member has started but before a test can send anything.
  explicit Service(config::Config cfg = {}) : cfg(std::move(cfg)) {
    log::set_level(log::Level::Info);
  }
  // The order of these members matters. The handler is built from the logs, and the server from
  // the configuration, the logs and the handler. As the last member the server is also destroyed
  // first, while the capture that its handlers write to still exists.
  config::Config cfg;
  LogCapture logs;
  std::shared_ptr<Handler> handler = std::make_shared<Handler>(fixed_health, logs.logger());
  // No key ring is passed to the router, so requests need no Authorization header.
  TestServer server{new_router(handler, cfg, logs.logger())->handler(),
                    new_server_options(cfg, logs.logger())};
  std::uint16_t port() const { return server.port(); }
};

// The middleware chain of the service around a few routes of the test's own.
struct ChainOnly {
  ChainOnly() {
    log::set_level(log::Level::Info);
    auto r = http::Router::create();
    // The middlewares are added in the order the chain returns them, and before the routes they
    // wrap.
    for (auto& m : middleware_chain({"*"}, logs.logger())) r->use(std::move(m));
    // Echoes the address as a handler sees it, after the chain has had its chance to replace it.
    r->get("/addr", [](http::Response& w, http::Request& req) { w.write(req.remote_addr); });
    r->get("/throw",
           [](http::Response&, http::Request&) -> void { throw std::runtime_error("boom"); });
    server = std::make_unique<TestServer>(r->handler());
  }
  // Declared before the server so that it outlives it.
  LogCapture logs;
  std::unique_ptr<TestServer> server;
  std::uint16_t port() const { return server->port(); }
};

// A missing or non-string member gives "<absent>" instead of an exception from at(), so a
// comparison fails with a readable value and the test goes on.
std::string str(const json::Object& o, std::string_view key) {
  return o.contains(key) && o.at(key).is_string() ? std::string(o.at(key).get_string())
                                                  : "<absent>";
}

TEST(Service, UnknownPathsAndMethodsOnHealth) {
  Service s;
  struct Case {
    const char* method;
    const char* target;
    int status;
    // Values of the Allow header; an empty list means the reply must not have one.
    std::vector<std::string> allow;
  };
  // A HEAD request is not served by the GET route and gets 405 like a POST. The trailing slash
  // makes "/health/" an unknown path, so it gets 404 and not a redirect.
  for (const Case& c :
       {Case{"POST", "/health", 405, {"GET"}}, Case{"HEAD", "/health", 405, {"GET"}},
        Case{"GET", "/health/", 404, {}}, Case{"GET", "/api/v1/pdf/nothing", 404, {}}}) {
    // The last argument is true for HEAD, whose reply carries no body whatever its headers say
    // about length.
    auto reply = round_trip(s.port(), request_text(c.method, c.target),
                            std::string_view(c.method) == "HEAD");
    ASSERT_TRUE(reply) << c.method << " " << c.target;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply->header_values("Allow"), c.allow) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(reply->body, "404 page not found\n");
    }
  }
}

// One row of the table: the origins the server is configured with, the request to send and the
// reply it must give.
struct CorsCase {
  // Becomes part of the test's name, so it must be unique in the table and made of characters that
  // are valid there: letters, digits and underscores.
  const char* name;
  std::vector<std::string> origins;
  const char* method;
  const char* target;
  Fields request;
  int status;
  Fields expected;                  // header values the reply must carry
  std::vector<std::string> absent;  // headers it must not carry
  // Compared as a whole and in order, so an extra or missing Vary value fails the row.
  std::vector<std::string> vary;
};

// A preflight answer depends on these three request headers, and a cache has to tell replies apart
// by each of them. Other replies in the table vary on Origin alone.
const std::vector<std::string> kPreflightVary{"Origin", "Access-Control-Request-Method",
                                              "Access-Control-Request-Headers"};
// The CORS reply headers the table knows about. Rows where the origin, method or header is refused
// list them all as absent, because a refusal shows in missing headers and not in the status.
const std::vector<std::string> kAllowHeaders{
    "Access-Control-Allow-Origin",  "Access-Control-Allow-Methods",
    "Access-Control-Allow-Headers", "Access-Control-Allow-Credentials",
    "Access-Control-Max-Age",       "Access-Control-Expose-Headers"};

// Each row runs as a test of its own with its own server, so rows cannot affect one another.
class CorsTable : public ::testing::TestWithParam<CorsCase> {};

TEST_P(CorsTable, Reply) {
  const CorsCase& c = GetParam();
  config::Config cfg;
  cfg.allowed_origins = c.origins;
  Service s(cfg);
  auto reply = round_trip(s.port(), request_text(c.method, c.target, c.request));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, c.status);
  // Headers named in neither list go unchecked. A row that must prove a refusal therefore has to
  // name the headers that may not appear.
  for (const auto& [k, v] : c.expected) EXPECT_EQ(reply->header(k), v) << k;
  for (const auto& k : c.absent) EXPECT_FALSE(reply->has_header(k)) << k;
  EXPECT_EQ(reply->header_values("Vary"), c.vary);
  // A preflight that was answered has an empty body. The OPTIONS requests that fall through to the
  // router end in 405 and are left out by the status.
  if (std::string_view(c.method) == "OPTIONS" && c.status == 200) {
    EXPECT_EQ(reply->body, "");
  }
}

// Also sent by the request log test below, which needs a preflight that succeeds.
const Fields kPostPreflight{{"Origin", "https://app.example"},
                            {"Access-Control-Request-Method", "POST"},
                            {"Access-Control-Request-Headers", "Content-Type"}};

INSTANTIATE_TEST_SUITE_P(
    Rules, CorsTable,
    ::testing::Values(
        CorsCase{"PreflightAllowed",
                 {"*"},
                 "OPTIONS",
                 "/api/v1/pdf/generate",
                 kPostPreflight,
                 200,
                 {{"Access-Control-Allow-Origin", "*"},
                  {"Access-Control-Allow-Methods", "POST"},
                  {"Access-Control-Allow-Headers", "Content-Type"},
                  {"Access-Control-Allow-Credentials", "true"},
                  {"Access-Control-Max-Age", "300"}},
                 {"Access-Control-Expose-Headers"},
                 kPreflightVary},
        CorsCase{"PreflightHeadersPutInCanonicalForm",
                 {"*"},
                 "OPTIONS",
                 "/health",
                 {{"Origin", "https://x"},
                  {"Access-Control-Request-Method", "get"},
                  {"Access-Control-Request-Headers", "x-csrf-token,accept  origin"}},
                 200,
                 {{"Access-Control-Allow-Methods", "GET"},
                  {"Access-Control-Allow-Headers", "X-Csrf-Token, Accept, Origin"}},
                 {},
                 kPreflightVary},
        CorsCase{"PreflightWithoutRequestedHeaders",
                 {"*"},
                 "OPTIONS",
                 "/health",
                 {{"Origin", "https://x"}, {"Access-Control-Request-Method", "GET"}},
                 200,
                 {{"Access-Control-Allow-Origin", "*"}},
                 {"Access-Control-Allow-Headers"},
                 kPreflightVary},
        CorsCase{"PreflightHeaderNotAllowed",
                 {"*"},
                 "OPTIONS",
                 "/api/v1/pdf/generate",
                 {{"Origin", "https://x"},
                  {"Access-Control-Request-Method", "POST"},
                  {"Access-Control-Request-Headers", "Content-Type, X-Secret"}},
                 200,
                 {},
                 kAllowHeaders,
                 kPreflightVary},
        CorsCase{"PreflightMethodNotAllowed",
                 {"*"},
                 "OPTIONS",
                 "/api/v1/pdf/generate",
                 {{"Origin", "https://x"}, {"Access-Control-Request-Method", "PUT"}},
                 200,
                 {},
                 kAllowHeaders,
                 kPreflightVary},
        CorsCase{"PreflightOriginNotListed",
                 {"https://a.com"},
                 "OPTIONS",
                 "/health",
                 {{"Origin", "https://b.com"}, {"Access-Control-Request-Method", "GET"}},
                 200,
                 {},
                 kAllowHeaders,
                 kPreflightVary},
        CorsCase{"PreflightEchoesListedOrigin",
                 {"https://a.com", "https://b.com"},
                 "OPTIONS",
                 "/health",
                 {{"Origin", "https://b.com"}, {"Access-Control-Request-Method", "GET"}},
                 200,
                 {{"Access-Control-Allow-Origin", "https://b.com"}},
                 {},
                 kPreflightVary},
        CorsCase{"OptionsWithoutRequestMethodIsRouted",
                 {"*"},
                 "OPTIONS",
                 "/health",
                 {{"Origin", "https://x"}},
                 405,
                 {{"Allow", "GET"}, {"Access-Control-Allow-Origin", "*"}},
                 {},
                 {"Origin"}},
        CorsCase{"OptionsWithoutOriginIsRouted",
                 {"*"},
                 "OPTIONS",
                 "/health",
                 {{"Access-Control-Request-Method", "GET"}},
                 405,
                 {{"Allow", "GET"}},
                 kAllowHeaders,
                 {"Origin"}},
        CorsCase{"SecondListedOriginEchoed",
                 {"https://a.com", "https://b.com"},
                 "GET",
                 "/health",
                 {{"Origin", "https://b.com"}},
                 200,
                 {{"Access-Control-Allow-Origin", "https://b.com"},
                  {"Access-Control-Expose-Headers", "Link, X-Generation-Time-Ms"},
                  {"Access-Control-Allow-Credentials", "true"}},
                 {"Access-Control-Max-Age"},
                 {"Origin"}},
        CorsCase{"UnlistedOriginStillServed",
                 {"https://a.com", "https://b.com"},
                 "GET",
                 "/health",
                 {{"Origin", "https://c.com"}},
                 200,
                 {},
                 kAllowHeaders,
                 {"Origin"}},
        CorsCase{"ItemKeepsItsSpace",
                 {"https://a.com", " https://b.com"},
                 "GET",
                 "/health",
                 {{"Origin", "https://b.com"}},
                 200,
                 {},
                 kAllowHeaders,
                 {"Origin"}},
        CorsCase{"OriginsCompareWithoutCase",
                 {"https://A.com"},
                 "GET",
                 "/health",
                 {{"Origin", "https://a.COM"}},
                 200,
                 {{"Access-Control-Allow-Origin", "https://a.COM"}},
                 {},
                 {"Origin"}},
        CorsCase{"PatternMatches",
                 {"https://*.example.com"},
                 "GET",
                 "/health",
                 {{"Origin", "https://app.example.com"}},
                 200,
                 {{"Access-Control-Allow-Origin", "https://app.example.com"}},
                 {},
                 {"Origin"}},
        CorsCase{"PatternNeedsBothParts",
                 {"https://*.example.com"},
                 "GET",
                 "/health",
                 {{"Origin", "https://example.com"}},
                 200,
                 {},
                 kAllowHeaders,
                 {"Origin"}},
        CorsCase{"StarAnywhereAllowsAll",
                 {"https://a.com", "*"},
                 "GET",
                 "/health",
                 {{"Origin", "https://z.org"}},
                 200,
                 {{"Access-Control-Allow-Origin", "*"}},
                 {},
                 {"Origin"}},
        CorsCase{"NoOriginNoCorsHeaders",
                 {"*"},
                 "GET",
                 "/health",
                 {},
                 200,
                 {},
                 kAllowHeaders,
                 {"Origin"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Service, RequestLogCarriesGivenAndGeneratedIds) {
  Service s;
  // A record is written once its reply is out, which the client may see
  // first: each is awaited before the next request, so they come in order.
  const std::string requests[] = {
      request_text("GET", "/health", {{"X-Request-Id", "abc"}}),
      request_text("GET", "/health"),
      request_text("GET", "/health"),
      request_text("OPTIONS", "/health", kPostPreflight),
      request_text("GET", "/missing?q=1"),
  };
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    ASSERT_TRUE(round_trip(s.port(), requests[i]));
    // The i-th request must bring the total to i + 1. This fixes which record belongs to which
    // request for the indexed checks below.
    ASSERT_EQ(s.logs.wait_records("Request handled", i + 1).size(), i + 1);
  }

  auto records = s.logs.wait_records("Request handled", 5);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(str(records[0], "request_id"), "abc");
  EXPECT_EQ(str(records[0], "method"), "GET");
  EXPECT_EQ(str(records[0], "path"), "/health");
  EXPECT_EQ(records[0].at("status"), 200);
  EXPECT_EQ(str(records[0], "level"), "info");
  EXPECT_TRUE(records[0].at("duration").is_number());
  // The key list is compared in order, so this pins the layout of a log line: a new, renamed or
  // moved field fails here. A request without trace headers adds no trace field.
  std::vector<std::string> keys;
  for (const auto& m : records[0]) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "time", "method", "path", "status", "duration",
                                            "request_id", "message"}));

  // A generated id is a prefix ending in a slash and ten letters or digits, then a dash and a
  // counter of at least six digits. For example, "host/Ab3dE6gH9k-000002" splits into
  // "host/Ab3dE6gH9k" and "000002".
  std::regex generated(R"((.+/[A-Za-z0-9]{10})-(\d{6,}))");
  std::smatch a, b;
  // The ids are kept in named strings because the match results point into them.
  std::string id1 = str(records[1], "request_id"), id2 = str(records[2], "request_id");
  ASSERT_TRUE(std::regex_match(id1, a, generated)) << id1;
  ASSERT_TRUE(std::regex_match(id2, b, generated)) << id2;
  // The prefix stays the same from one request to the next while the counter goes up by one. The
  // counter is compared as a number, so leading zeros do not matter.
  EXPECT_EQ(a[1], b[1]);
  EXPECT_EQ(std::stoi(b[2]), std::stoi(a[2]) + 1);

  // The preflight is answered before it reaches a route, and it is logged all the same.
  EXPECT_EQ(str(records[3], "method"), "OPTIONS");
  EXPECT_EQ(records[3].at("status"), 200);
  // The logged path leaves out the query string: the request was for "/missing?q=1".
  EXPECT_EQ(str(records[4], "path"), "/missing");
  EXPECT_EQ(records[4].at("status"), 404);
}

TEST(Service, RealClientAddress) {
  ChainOnly s;
  struct Case {
    const char* name;
    Fields headers;
    std::string want;  // "" means the connection's own address
  };
  for (const Case& c : {
           Case{"TwoForwardedAddresses",
                {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}},
                "203.0.113.7"},
           Case{"ForwardedNotAnIP", {{"X-Forwarded-For", "unknown"}}, ""},
           Case{"ForwardedWithPort", {{"X-Forwarded-For", "203.0.113.7:80"}}, ""},
           Case{"RealIPv6", {{"X-Real-IP", "2001:db8::1"}}, "2001:db8::1"},
           Case{"TrueClientFirst",
                {{"True-Client-IP", "198.51.100.2"}, {"X-Real-IP", "198.51.100.3"}},
                "198.51.100.2"},
           Case{"FirstNonEmptyDecides",
                {{"True-Client-IP", "bogus"}, {"X-Real-IP", "198.51.100.3"}},
                ""},
           Case{"None", {}, ""},
       }) {
    auto reply = round_trip(s.port(), request_text("GET", "/addr", c.headers));
    ASSERT_TRUE(reply) << c.name;
    if (c.want.empty()) {
      // The connection's own address includes a client port that differs from run to run, so just
      // the start is compared. An address taken from a header replaces the whole value and has no
      // port.
      EXPECT_TRUE(reply->body.starts_with("127.0.0.1:")) << c.name << ": " << reply->body;
    } else {
      EXPECT_EQ(reply->body, c.want) << c.name;
    }
  }
}

TEST(Service, StandardRecovererAnswersEmpty500) {
  ChainOnly s;
  auto reply = round_trip(s.port(), request_text("GET", "/throw", {{"X-Request-Id", "t-1"}}));
  ASSERT_TRUE(reply);
  // The whole head is compared, without the date, so an additional header fails the test as surely
  // as a missing one. The request id and Vary were set before the route threw and survive it.
  EXPECT_EQ(reply->head_without_date(),
            "HTTP/1.1 500 Internal Server Error\r\nX-Request-Id: t-1\r\nVary: Origin\r\n"
            "Content-Length: 0\r\n");
  EXPECT_EQ(reply->body, "");
  auto records = s.logs.wait_records("Request handled", 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("status"), 500);
  // "Panic recovered" is the message of the separate recovery middleware, which has nothing to
  // report when the recoverer inside the chain has already dealt with the exception.
  EXPECT_TRUE(s.logs.records("Panic recovered").empty());

  // The service keeps serving on the same footing.
  auto next = round_trip(s.port(), request_text("GET", "/addr"));
  ASSERT_TRUE(next);
  // The exception ended one request and not the server, which answers a new one normally.
  EXPECT_EQ(next->status, 200);
}

TEST(Service, StandardRecovererWritesNoStatusOnUpgrade) {
  ChainOnly s;
  // The same throwing route as above, but the request asks for an upgrade. The recoverer still
  // stops the exception, and leaves the response untouched instead of setting 500.
  auto reply = round_trip(s.port(), request_text("GET", "/throw", {{"Connection", "Upgrade"}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);  // nothing written: the server's default
  // The log names what the client was sent.
  auto records = s.logs.wait_records("Request handled", 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("status"), 200);
}

// In the service the recoverer inside answers every failure; the outer layer
// is met here around a handler of its own.
TEST(Service, RecoveryMiddlewareAnswersWhatEscapes) {
  log::set_level(log::Level::Info);
  LogCapture logs;
  auto r = http::Router::create();
  // The id comes first so that the records of the two layers inside carry it. Recovery is added
  // after the logger and so runs within it: the logger sees a finished 500 response and not an
  // exception.
  r->use(request_id_middleware());
  r->use(logger_middleware(logs.logger()));
  // recovery_middleware takes the logger and the next handler in one call, so a lambda adapts it
  // to the shape use() expects. It refers to logs, which must outlive the server.
  r->use(
      [&logs](http::Handler next) { return recovery_middleware(logs.logger(), std::move(next)); });
  r->get("/escape", [](http::Response& w, http::Request&) -> void {
    // Set before the throw to show that recovery keeps headers already on the response; it comes
    // back in the reply below.
    w.headers().set("X-Set-Before", "1");
    throw std::runtime_error("boom");
  });
  TestServer server(r->handler());
  auto reply = round_trip(server.port(), request_text("GET", "/escape", {{"X-Request-Id", "a-1"}}));
  ASSERT_TRUE(reply);
  // The length of 22 is the 21 characters of "Internal Server Error" and a newline.
  EXPECT_EQ(reply->head_without_date(),
            "HTTP/1.1 500 Internal Server Error\r\nX-Request-Id: a-1\r\n"
            "X-Set-Before: 1\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Length: 22\r\n");
  EXPECT_EQ(reply->body, "Internal Server Error\n");
  // Read without waiting: the test counts on this record being written before the reply, unlike
  // the request record further down.
  auto panics = logs.records("Panic recovered");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(str(panics[0], "level"), "error");
  EXPECT_EQ(str(panics[0], "panic"), "boom");
  EXPECT_EQ(str(panics[0], "path"), "/escape");
  EXPECT_EQ(str(panics[0], "request_id"), "a-1");
  auto handled = logs.wait_records("Request handled", 1);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].at("status"), 500);
}

TEST(Service, OversizedBodyIsRefusedThroughTheChain) {
  config::Config cfg;
  // The body sent below is 5000 bytes, far over this limit of 100.
  cfg.max_content_size = 100;
  Service s(cfg);
  // A client of its own instead of round_trip, so that the connection can still be examined after
  // the reply.
  testing::Client c(s.port());
  ASSERT_TRUE(c.send(request_text("POST", "/api/v1/pdf/generate",
                                  {{"Origin", "https://x"}, {"X-Request-Id", "big-1"}},
                                  std::string(5000, '{'))));
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  // The refusal carries the request id and the CORS headers, so it has gone through the middleware
  // and a page from another origin can read the error. The JSON body is 71 characters and a
  // newline, hence 72.
  EXPECT_EQ(reply->head_without_date(),
            "HTTP/1.1 413 Request Entity Too Large\r\nX-Request-Id: big-1\r\nVary: Origin\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Expose-Headers: Link, X-Generation-Time-Ms\r\n"
            "Access-Control-Allow-Credentials: true\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 72\r\nConnection: close\r\n");
  EXPECT_EQ(reply->body,
            "{\"error\":\"Request Entity Too Large\",\"message\":\"Request body too large\"}\n");
  // The reply announces the close, and here the server has to carry it out.
  EXPECT_TRUE(c.closed_by_server());
  auto records = s.logs.wait_records("Request handled", 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(str(records[0], "request_id"), "big-1");
  EXPECT_EQ(records[0].at("status"), 413);

  // A new connection is served as usual after the refused one was closed.
  auto next = round_trip(s.port(), request_text("GET", "/health"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST(Service, RendersBeyondTheBrowsersAndTheQueueAreRefusedThroughTheChain) {
  config::Config cfg;
  // One browser and no queue: a single render takes up all the capacity there is, and the next one
  // has to be refused.
  cfg.browser_pool_size = 1;
  cfg.max_queue = 0;
  LogCapture logs;
  log::set_level(log::Level::Info);
  auto handler = std::make_shared<Handler>(fixed_health, logs.logger());
  // The router's handler is kept aside so that the server's own handler can hold renders and pass
  // other requests on to it.
  http::Handler routes = new_router(handler, cfg, logs.logger())->handler();
  std::mutex mu;
  std::condition_variable cv;
  // Both flags are read and written under mu. The handler sets rendering, and the test sets
  // release.
  bool rendering = false, release = false;
  // A render that holds its worker until released.
  TestServer server(
      [&](http::Response& w, http::Request& r) {
        if (!is_render_request(r)) return routes(w, r);
        std::unique_lock<std::mutex> lock(mu);
        rendering = true;
        // Wakes the test, which waits for rendering. The wait that follows gives up the mutex
        // while it sleeps, so the test can take it and look at the flag.
        cv.notify_all();
        // The predicate covers a spurious wake-up, and also a release that was set before this
        // wait began.
        cv.wait(lock, [&] { return release; });
        w.write("rendered");
      },
      new_server_options(cfg, logs.logger()));
  // round_trip would block until the reply, and this reply cannot come before the release. The
  // client just sends here and reads at the end.
  testing::Client first(server.port());
  ASSERT_TRUE(first.send(request_text("POST", "/api/v1/pdf/generate", {}, "{}")));
  {
    std::unique_lock<std::mutex> lock(mu);
    // The second render may be sent only once the first holds the worker. Otherwise the second
    // could get the worker itself and wait for a release that comes later in this same thread.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return rendering; }));
  }

  // A different render route is used, which shows that the render routes share the one worker.
  auto busy = round_trip(server.port(),
                         request_text("POST", "/api/v1/pdf/table/csv",
                                      {{"Origin", "https://x"}, {"X-Request-Id", "busy-1"}}, "{}"));
  ASSERT_TRUE(busy);
  // A busy reply goes through the middleware like the oversized body did, and adds Retry-After so
  // that the client knows when to try again.
  EXPECT_EQ(busy->head_without_date(),
            "HTTP/1.1 503 Service Unavailable\r\nX-Request-Id: busy-1\r\nVary: Origin\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Expose-Headers: Link, X-Generation-Time-Ms\r\n"
            "Access-Control-Allow-Credentials: true\r\n"
            "Content-Type: application/json\r\nRetry-After: 1\r\n"
            "Content-Length: 72\r\nConnection: close\r\n");
  EXPECT_EQ(busy->body,
            "{\"error\":\"Service Unavailable\",\"message\":\"Server is busy, retry later\"}\n");
  // Health and barcodes have workers of their own.
  auto health = round_trip(server.port(), request_text("GET", "/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  {
    // The flag changes under the mutex, so the change cannot slip in between the handler's check
    // of the predicate and its going to sleep, where the notification would be lost.
    std::lock_guard<std::mutex> g(mu);
    release = true;
  }
  cv.notify_all();
  // Read after the release; earlier, this call would wait for a render that was itself waiting.
  auto rendered = first.read_reply();
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->body, "rendered");
  // The refusal, the health check and the render each log once, in the order
  // their writes end, which the client cannot see.
  auto records = logs.wait_records("Request handled", 3);
  // The refusal is found by its request id because its place among the records is not fixed.
  auto refusal = std::ranges::find_if(
      records, [](const auto& record) { return str(record, "request_id") == "busy-1"; });
  // The iterator is checked before it is used, as a missing record would leave it at the end.
  ASSERT_NE(refusal, records.end());
  EXPECT_EQ(refusal->at("status"), 503);
}

// Probes have a path of their own: with every light worker held and its
// queue full, health, readiness and metrics still answer.
TEST(Service, ProbesAnswerWhileTheLightLaneIsFull) {
  config::Config cfg;
  LogCapture logs;
  log::set_level(log::Level::Info);
  auto handler = std::make_shared<Handler>(fixed_health, logs.logger());
  http::Handler routes = new_router(handler, cfg, logs.logger())->handler();
  std::mutex mu;
  std::condition_variable cv;
  // Number of barcode requests that have reached a worker. The ones still in the queue have not
  // entered the handler and do not count.
  std::size_t holding = 0;
  bool release = false;
  // Barcodes that hold their worker until released.
  TestServer server(
      [&](http::Response& w, http::Request& r) {
        // The path is compared without its query, so "?data=x" and "?data=y" both match. Probes
        // and other requests go on to the real routes.
        if (r.path != "/api/v1/pdf/barcode") return routes(w, r);
        std::unique_lock<std::mutex> lock(mu);
        ++holding;
        // The test and the handlers already held wait on the same condition variable. Notifying
        // one waiter could wake a handler and leave the test asleep, so all are woken.
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        w.write("code");
      },
      new_server_options(cfg, logs.logger()));
  std::vector<std::unique_ptr<testing::Client>> barcodes;
  // Exactly enough requests to occupy the workers and fill the queue. Each has its own connection,
  // which stays open with its reply unread until the end.
  for (std::size_t i = 0; i < kLightWorkers + kLightQueue; ++i) {
    barcodes.push_back(std::make_unique<testing::Client>(server.port()));
    ASSERT_TRUE(barcodes.back()->send(request_text("GET", "/api/v1/pdf/barcode?data=x")));
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    // The count stops at kLightWorkers, since no worker comes free before the release.
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding == kLightWorkers; }));
  }
  // Every barcode read and waiting: the queue is full.
  for (int i = 0; i < 3000 && server.server().stats().lanes.at(kLightLane).queued < kLightQueue;
       ++i) {
    // Polled because the queue gives no signal to wait on: 3000 rounds of 10 milliseconds allow
    // about 30 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop also ends when its time is up, so the full queue is confirmed before the test builds
  // on it.
  ASSERT_EQ(server.server().stats().lanes.at(kLightLane).queued, kLightQueue);
  // One barcode more than the workers and the queue can take is refused at once with 503.
  auto more = round_trip(server.port(), request_text("GET", "/api/v1/pdf/barcode?data=y"));
  ASSERT_TRUE(more);
  EXPECT_EQ(more->status, 503);
  for (const char* probe : {"/health", "/metrics", "/ready"}) {
    // Each probe goes out while the workers are still held; if it shared their queue it would be
    // refused like the barcode above.
    auto reply = round_trip(server.port(), request_text("GET", probe));
    ASSERT_TRUE(reply) << probe;
    // Readiness needs a live browser, which this service has none of: its
    // answer says so (rather than that the server is busy).
    if (std::string_view(probe) == "/ready") {
      EXPECT_NE(reply->body.find("No browser is running"), std::string::npos) << reply->body;
    } else {
      EXPECT_EQ(reply->status, 200) << probe;
    }
  }
  {
    std::lock_guard<std::mutex> g(mu);
    // The flag stays true, so barcodes that leave the queue later pass their wait without
    // stopping.
    release = true;
  }
  cv.notify_all();
  // The queued barcodes must succeed as well as the held ones: they were delayed, not dropped.
  for (auto& c : barcodes) {
    auto reply = c->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "code");
  }
}

TEST(Service, TheConnectionCapLeavesDescriptorsForTheBrowsers) {
  // The descriptor limit belongs to the whole process, so the old value is kept and put back for
  // the tests that follow.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // A soft limit may not exceed the hard one. With a hard limit of 4096 this gives 200; with one
  // of 100 it gives 100, and setrlimit still succeeds.
  low.rlim_cur = std::min<rlim_t>(200, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  config::Config cfg;  // 1024 connections, 3 browsers
  // Worked out while the low limit is in force. The default of 1024 connections cannot fit in 200
  // descriptors, so the result has to be cut.
  std::size_t capped = connection_cap(cfg);
  cfg.max_connections = 10;
  std::size_t asked = connection_cap(cfg);
  // Both caps are taken by now, so the limit goes back before the checks run and a failed check
  // cannot leave it lowered.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(capped, static_cast<std::size_t>(low.rlim_cur));
  EXPECT_GT(capped, 0u);
  // Ten connections fit under the low limit, so the configured number is used as it is.
  EXPECT_EQ(asked, 10u);
}

TEST(Service, BodyAtTheLimitIsRouted) {
  config::Config cfg;
  cfg.max_content_size = 100;
  Service s(cfg);
  // Exactly 100 bytes against a limit of 100: the limit itself is allowed. The route does not
  // accept POST, so the 405 shows that the request got past the size check and reached the router.
  auto reply = round_trip(s.port(), request_text("POST", "/health", {}, std::string(100, 'x')));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 405);
}

TEST(ErrorReply, BytesAndEscaping) {
  struct Case {
    int status;
    const char* message;
    const char* body;
  };
  for (
      const Case& c : {
          Case{400, "HTML content is required",
               R"({"error":"Bad Request","message":"HTML content is required"})"},
          Case{
              500, "PDF generation failed: <b> & \"q\"",
              R"({"error":"Internal Server Error","message":"PDF generation failed: \u003cb\u003e \u0026 \"q\""})"},
          Case{413, "Request body too large",
               R"({"error":"Request Entity Too Large","message":"Request body too large"})"},
      }) {
    // Filled in and read back in memory, with no server or middleware to add headers.
    http::Response w;
    respond_error(w, c.status, c.message);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.headers().get("Content-Type"), "application/json");
    EXPECT_EQ(w.body(), std::string(c.body) + "\n");
  }
}

TEST(ErrorReply, FailuresAnsweredByKind) {
  struct Case {
    const char* name;
    Error error;
    bool with_text;  // the table endpoints send the error's text
    int status;
    std::string message;
  };
  // The error's kind picks the status. An internal fault is 500 and shows its text when with_text
  // is set. Faults in the client's input (400) and oversized results (413) show it without that. A
  // deadline gives 504 and a fixed sentence in both modes. The kind given to wrap replaces the
  // inner one: a deadline wrapped as Unavailable becomes 503, with a fixed "busy" text when
  // with_text is off.
  const Case cases[] = {
      {"internal fault keeps its text to the log", wrap("failed to create page", Error("eof")),
       false, 500, "PDF generation failed"},
      {"internal fault, table", wrap("failed to create page", Error("eof")), true, 500,
       "PDF generation failed: failed to create page: eof"},
      {"client's template", wrap_input("failed to parse content template", Error("bad {{")), false,
       400, "PDF generation failed: failed to parse content template: bad {{"},
      {"too large", Error("page too large", ErrorKind::TooLarge), false, 413,
       "PDF generation failed: page too large"},
      {"render ran out of time", wrap("wait load failed", Error::deadline_exceeded()), false, 504,
       "PDF generation failed: the render took longer than its time limit"},
      {"render ran out of time, table", wrap("pdf generation failed", Error::deadline_exceeded()),
       true, 504, "PDF generation failed: the render took longer than its time limit"},
      {"no browser in time",
       wrap("failed to get browser", Error::deadline_exceeded(), ErrorKind::Unavailable), false,
       503, "PDF generation failed: the service is busy, retry later"},
      {"busy, table", wrap("failed to get browser", Error("closed"), ErrorKind::Unavailable), true,
       503, "PDF generation failed: failed to get browser: closed"},
  };
  for (const auto& c : cases) {
    http::Response w;
    respond_failure(w, c.error, "PDF generation failed", c.with_text);
    EXPECT_EQ(w.status(), c.status) << c.name;
    // The expected body is built with the service's own JSON function, so this checks status and
    // message, while the bytes and escaping are pinned by the test above.
    EXPECT_EQ(w.body(), error_response_json({std::string(status_text(c.status)), c.message}))
        << c.name;
    // A missing header reads as an empty string here, so the rows other than 503 also check that
    // no Retry-After is sent.
    EXPECT_EQ(w.headers().get("Retry-After"), c.status == 503 ? "1" : "") << c.name;
  }
}

}  // namespace
}  // namespace vell::api
