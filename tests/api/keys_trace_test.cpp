// API keys, trace context and the process metrics, over loopback through the
// service's own router and middleware (the barcode endpoint needs no browser).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../http/client.h"
#include "../http/test_server.h"
#include "api/auth.h"
#include "api/handler.h"
#include "api/metrics.h"
#include "api/process_stats.h"
#include "api/router_setup.h"
#include "api/trace.h"
#include "log_capture.h"

namespace vell::api {
namespace {

using testing::LogCapture;
using testing::request_text;
using testing::round_trip;
using testing::TestServer;

// Checks key and trace header parsing as plain functions, then starts a real server on loopback
// for the cases that need the whole chain. Those tests read the outcome from the reply, the
// captured log records and the counter text. One fixture owns the log capture, the counters, the
// handler and the server, and its helper sends a single GET and returns the status. A log record
// can arrive after its reply, so tests wait for records by message and count. The last test uses
// no server: it compares readings of its own process around a forked child and a busy loop.
TEST(ApiKeys, Parse) {
  struct Case {
    std::string_view text;
    std::vector<std::pair<std::string, std::string>> keys;  // empty with error
    // Empty means the text must parse. Otherwise a part of the message is enough, so "a key is"
    // matches whatever entry number stands in front of it.
    std::string_view error;                                 // part of the message
  };
  const Case cases[] = {
      {"", {}, ""},
      {"ci:abc", {{"ci", "abc"}}, ""},
      {" billing : s3cr3t-key , reports:k2 ", {{"billing", "s3cr3t-key"}, {"reports", "k2"}}, ""},
      {"# team keys\nops:one\n\n  \nweb:two:with:colons\r\n",
       {{"ops", "one"}, {"web", "two:with:colons"}},
       ""},
      {"nokey", {}, "API key 1: expected name:key"},
      {"a:1,:2", {}, "API key 2: a name is"},
      {"bad name:1", {}, "a name is"},
      {"a:has space", {}, "API key 1 (a): a key is"},
      {"a:", {}, "a key is"},
      {"a:1,a:2", {}, "the name a is given twice"},
  };
  for (const Case& c : cases) {
    // Entries are numbered from 1 in messages: in "a:1,:2" the first entry is good and the second
    // has an empty name, so the message starts with "API key 2".
    auto keys = parse_api_keys(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(keys) << c.text;
      EXPECT_NE(std::string(keys.error().what()).find(c.error), std::string::npos)
          << keys.error().what();
      // A message never quotes a key.
      EXPECT_EQ(std::string(keys.error().what()).find("space"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(keys) << c.text << ": " << keys.error().what();
    // The sizes are asserted first because the loop indexes the parsed list by the expected one,
    // and a shorter result would be read past its end.
    ASSERT_EQ(keys->size(), c.keys.size()) << c.text;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ((*keys)[i].name, c.keys[i].first);
      EXPECT_EQ((*keys)[i].key, c.keys[i].second);
    }
  }
}

TEST(TraceContext, TraceParent) {
  // The cases that must parse share this id, so one comparison below serves them all.
  const std::string id = "0af7651916cd43dd8448eb211c80319c";
  struct Case {
    std::string header;
    bool valid;
  };
  // A header is version, trace id, parent id and flags. Each rejected row with this shape breaks
  // one rule: b7ad6b716920333, for example, has 15 hex digits where 16 are needed.
  const Case cases[] = {
      {"00-" + id + "-b7ad6b7169203331-01", true},
      {"00-" + id + "-b7ad6b7169203331-00", true},
      {"01-" + id + "-b7ad6b7169203331-01-future", true},
      {"00-" + id + "-b7ad6b7169203331-01-extra", false},  // version 00 has four fields
      {"ff-" + id + "-b7ad6b7169203331-01", false},
      {"00-00000000000000000000000000000000-b7ad6b7169203331-01", false},
      {"00-" + id + "-0000000000000000-01", false},
      {"00-0AF7651916CD43DD8448EB211C80319C-b7ad6b7169203331-01", false},  // upper case
      {"00-" + id + "-b7ad6b716920333-01", false},
      {"", false},
      {"garbage", false},
  };
  for (const Case& c : cases) {
    auto trace = traceparent_trace_id(c.header);
    EXPECT_EQ(trace.has_value(), c.valid) << c.header;
    // EXPECT does not end the test, so a header that was wrongly refused still gets here and has
    // no id to read.
    if (trace) {
      EXPECT_EQ(*trace, id);
    }
  }
}

// A constant health reading, so the handler can be built without a browser pool.
json::Object fixed_health() {
  json::Object o;
  o["available"] = 1;
  return o;
}

// The service's router with keys, over loopback.
struct KeyedService {
  KeyedService(std::string keys, std::string file = {}) {
    log::set_level(log::Level::Info);
    auto ring = KeyRing::create(keys, std::move(file), logs.logger());
    // ASSERT cannot be used in a constructor, so a failed ring is recorded as a test failure and
    // the set-up goes on with a null one.
    EXPECT_TRUE(ring) << ring.error().what();
    // The handler shares the fixture's counters, which lets a test read them directly instead of
    // scraping an endpoint.
    handler = std::make_shared<Handler>(fixed_health, logs.logger(), nullptr, nullptr, metrics);
    server = std::make_unique<TestServer>(
        new_router(handler, config::Config{}, logs.logger(), ring ? *ring : nullptr)->handler(),
        new_server_options(config::Config{}, logs.logger()));
  }
  // An empty key sends no Authorization header at all. The challenge is copied to www when the
  // caller passes a pointer and a reply came back.
  int status(std::string_view target, std::string_view key = {}, std::string* www = nullptr) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!key.empty()) headers.emplace_back("Authorization", "Bearer " + std::string(key));
    auto reply = round_trip(server->port(), request_text("GET", target, headers));
    // No HTTP status is negative, so -1 tells a failed round trip from a reply.
    if (!reply) return -1;
    if (www) *www = reply->header("WWW-Authenticate");
    return reply->status;
  }
  // Members are destroyed in reverse order: the server goes first, while the handler and the log
  // capture it uses still exist.
  LogCapture logs;
  std::shared_ptr<Metrics> metrics = std::make_shared<Metrics>();
  std::shared_ptr<Handler> handler;
  std::unique_ptr<TestServer> server;
};

constexpr std::string_view kBarcode = "/api/v1/pdf/barcode?data=ABC";

TEST(ApiKeys, OpenWithoutKeysAndClosedWithThem) {
  // Neither key text nor a file: the service asks for no key.
  KeyedService open("");
  EXPECT_EQ(open.status(kBarcode), 200);

  const std::string secret = "k3y-for-billing-0123456789";
  KeyedService s("billing:" + secret + ",ops:another-long-key-987654");
  std::string www;
  EXPECT_EQ(s.status(kBarcode, {}, &www), 401);
  // A request without a key gets the bare challenge; invalid_token is added once a key was sent
  // and refused.
  EXPECT_EQ(www, R"(Bearer realm="vell")");
  EXPECT_EQ(s.status(kBarcode, "wrong-key", &www), 401);
  EXPECT_NE(www.find("invalid_token"), std::string::npos);
  // The right key without its last character: a matching prefix must not pass.
  EXPECT_EQ(s.status(kBarcode, secret.substr(0, secret.size() - 1)), 401);
  EXPECT_EQ(s.status(kBarcode, secret), 200);
  EXPECT_EQ(s.status("/openapi.json", secret), 200);
  EXPECT_EQ(s.status("/openapi.json"), 401);
  // Probes need no key. Their status is otherwise left open, since readiness can fail with no
  // browser running.
  for (std::string_view probe : {"/health", "/ready", "/metrics"}) {
    EXPECT_NE(s.status(probe), 401) << probe;
  }

  // The request log names the key; no record holds the key itself.
  auto records = s.logs.wait_records("Request handled", 9);
  // The nine records are the six requests above plus the three probes.
  bool named = false;
  for (const auto& r : records) {
    if (r.contains("key_name") && r.at("key_name").as_string() == "billing") named = true;
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(s.logs.text().find(secret), std::string::npos);
  std::string exposition = s.metrics->exposition({});
  // Two is the barcode and the openapi.json request that carried the billing key; the refused ones
  // do not count towards it.
  EXPECT_NE(exposition.find(R"(vell_http_requests_by_key_total{key="billing"} 2)"),
            std::string::npos)
      << exposition;
}

TEST(ApiKeys, FileIsReadAgainWhenItChanges) {
  // The process id in the name keeps two runs at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() /
             ("vell-keys-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = (dir / "keys").string();
  auto write = [&](std::string_view text) {
    // A new file renamed over the old one, as editors and config maps do.
    std::ofstream(file + ".new") << text;
    // The unnamed stream is closed at the end of its statement, so the text is complete before the
    // rename puts it in place.
    std::filesystem::rename(file + ".new", file);
  };
  write("first:first-key-0123456789\n");
  KeyedService s("", file);
  EXPECT_EQ(s.status(kBarcode, "first-key-0123456789"), 200);

  write("# rotated\nsecond:second-key-0123456789\n");
  // The test relies on a change being picked up within this 1.1 seconds; a longer reload interval
  // needs a longer pause here.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(s.status(kBarcode, "second-key-0123456789"), 200);
  EXPECT_EQ(s.status(kBarcode, "first-key-0123456789"), 401);

  // A broken file keeps the keys in force.
  write("no colon here\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(s.status(kBarcode, "second-key-0123456789"), 200);
  EXPECT_EQ(s.logs.wait_records("API key file not reloaded; the keys stay as they were", 1).size(),
            1u);

  // An empty file leaves keys on, with none that passes.
  write("");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Unlike empty key text with no file, which leaves the service open, an empty key file refuses
  // the old key and a missing one alike.
  EXPECT_EQ(s.status(kBarcode, "second-key-0123456789"), 401);
  EXPECT_EQ(s.status(kBarcode), 401);
  std::filesystem::remove_all(dir);
}

TEST(TraceContext, TraceIdInTheLogAndTheReply) {
  KeyedService s("");
  const std::string parent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
  auto reply = round_trip(s.server->port(),
                          request_text("GET", kBarcode,
                                       {{"traceparent", parent}, {"tracestate", "vendor=a1"}}));
  ASSERT_TRUE(reply);
  // The header comes back unchanged, parent id included. A malformed one, as sent next, is dropped
  // and the request is still answered.
  EXPECT_EQ(reply->header("traceparent"), parent);
  EXPECT_EQ(reply->header("tracestate"), "vendor=a1");
  auto bad = round_trip(s.server->port(), request_text("GET", kBarcode, {{"traceparent", "00-x"}}));
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->has_header("traceparent"));

  auto records = s.logs.wait_records("Request handled", 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("trace_id").as_string(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_FALSE(records[1].contains("trace_id"));
}

TEST(ProcessMetrics, ReadFromProc) {
  auto before = read_process_stats();
  ASSERT_TRUE(before);
  // 1 << 20 is 1,048,576 bytes, a floor that a running test binary clears.
  EXPECT_GT(before->resident_bytes, 1u << 20);
  EXPECT_GT(before->threads, 0u);
  // Standard input, output and error alone make three.
  EXPECT_GT(before->open_fds, 2u);
  // A child shows up among the descendants, with its memory.
  pid_t child = fork();
  if (child == 0) {
    ::pause();
    // _exit skips the exit handlers and buffers the child inherited from the test process.
    _exit(0);
  }
  auto with_child = read_process_stats();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Asserted after the child is killed and reaped, so a failed reading leaves no process behind.
  ASSERT_TRUE(with_child);
  EXPECT_EQ(with_child->descendants, before->descendants + 1);
  EXPECT_GT(with_child->descendants_resident_bytes, before->descendants_resident_bytes);
  // CPU time moves with work.
  volatile double x = 0;
  // The volatile variable makes the compiler keep each store, so the loop costs real CPU time.
  for (int i = 0; i < 50'000'000; ++i) x = x + i * 0.5;
  auto after = read_process_stats();
  EXPECT_GT(after->cpu_seconds, before->cpu_seconds);

  MetricsSnapshot snapshot;
  snapshot.process = after;
  std::string text = Metrics().exposition(snapshot);
  for (std::string_view name :
       {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
        "process_threads ", "vell_browser_resident_memory_bytes "}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace vell::api
