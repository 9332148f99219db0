// The counting side of the metrics: bucket edges, the fixed route and status
// sets that requests cannot grow, and counts that add up under concurrent
// requests. The exposition itself is checked against a real server by
// metrics_exposition.py.
#include "api/metrics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vell::api {
namespace {

using namespace std::chrono_literals;

// Drives the counters directly, without a server, and reads them back as a histogram snapshot or
// as exposition text. Histogram buckets are cumulative, so an observation shows in the first
// bucket it fits and in each later one. Requests, renders and queue waits are recorded under a
// route index looked up from the path, and unknown paths share one index. The checks for a sample
// line include its newline, so an expected 1 cannot match the start of 10.
TEST(DurationHistogram, AnObservationCountsInTheFirstBucketItFits) {
  static constexpr double kBounds[] = {0.05, 0.1, 1};
  struct Case {
    const char* name;
    std::chrono::nanoseconds observed;
    std::size_t bucket;  // index of the first bound it fits, 3 for +Inf
  } cases[] = {
      {"zero", 0ns, 0},
      {"negative (a clock step)", -5ms, 0},
      {"on the first bound", 50ms, 0},
      {"just above it", 50ms + 1ns, 1},
      {"on the last bound", 1s, 2},
      {"beyond every bound", 1h, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DurationHistogram h(kBounds);
    h.observe(c.observed);
    auto s = h.snapshot();
    // An observation of 50ms + 1ns misses the 0.05 bound and fits 0.1, which gives 0, 1, 1, 1.
    for (std::size_t i = 0; i <= 3; ++i) EXPECT_EQ(s.cumulative[i], i >= c.bucket ? 1u : 0u) << i;
    EXPECT_EQ(s.count, 1u);
  }
}

TEST(DurationHistogram, SumIsInSeconds) {
  DurationHistogram h(kRenderSecondsBounds);
  h.observe(250ms);
  h.observe(1500ms);
  // 0.25 + 1.5 seconds; both are exact in binary.
  EXPECT_DOUBLE_EQ(h.snapshot().sum, 1.75);
}

TEST(Metrics, RoutesAndStatusesAreAFixedSet) {
  EXPECT_EQ(metric_route("/api/v1/pdf/generate"), kGenerateRoute);
  EXPECT_EQ(metric_route("/api/v1/pdf/table/csv"), kTableCSVRoute);
  // Each path before kOtherRoute maps back to its own index.
  for (std::size_t i = 0; i < kOtherRoute; ++i) EXPECT_EQ(metric_route(kMetricRoutes[i]), i);
  // Matching is exact: a trailing slash makes another path, and a quote in a path never reaches a
  // label.
  for (const char* path : {"/", "/health/", "/api/v1/pdf/generate/", "/x\"y", ""}) {
    EXPECT_EQ(metric_route(path), kOtherRoute) << path;
  }

  Metrics m;
  m.request_done(metric_route("/wp-login.php"), 404, 0, 19);
  m.request_done(metric_route("/health"), 999, 0, 0);  // outside HTTP's range: counted as 0
  m.request_done(metric_route("/health"), 0, 0, 120);  // not delivered: its bytes are not counted
  std::string text = m.exposition({});
  EXPECT_NE(text.find("vell_http_requests_total{route=\"other\",status=\"404\"} 1\n"),
            std::string::npos);
  // Two, because status 999 and status 0 land on the same line.
  EXPECT_NE(text.find("vell_http_requests_total{route=\"/health\",status=\"0\"} 2\n"),
            std::string::npos);
  EXPECT_NE(text.find("vell_http_response_body_bytes_total{route=\"/health\"} 0\n"),
            std::string::npos);
  EXPECT_NE(text.find("vell_http_response_body_bytes_total{route=\"other\"} 19\n"),
            std::string::npos);
  EXPECT_EQ(text.find("wp-login"), std::string::npos);
}

TEST(Metrics, RendersCountTheirFailuresByKindAndOnlyRenderRoutesHaveThem) {
  Metrics m;
  Error timeout = Error::deadline_exceeded();
  m.render(kTableDataRoute, 2s, timeout.kind());
  m.render(kTableDataRoute, 100ms);
  m.render(metric_route("/health"), 1s, ErrorKind::Internal);  // not a render: ignored
  std::string text = m.exposition({});
  EXPECT_NE(
      text.find(
          "vell_render_failures_total{route=\"/api/v1/pdf/table/data\",kind=\"timeout\"} 1\n"),
      std::string::npos)
      << text;
  // A failed render is timed too: the 2s timeout and the 100ms success make two.
  EXPECT_NE(text.find("vell_render_duration_seconds_count{route=\"/api/v1/pdf/table/data\"} 2\n"),
            std::string::npos);
  EXPECT_EQ(text.find("route=\"/health\",kind="), std::string::npos);
  // The render recorded without an error kind must not appear as a failure.
  EXPECT_EQ(text.find("kind=\"unspecified\""), std::string::npos);
}

TEST(Metrics, CountsAddUpUnderConcurrentRequests) {
  Metrics m;
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        m.request_done(kGenerateRoute, 200, 10, 100);
        m.render(kGenerateRoute, 10ms);
        m.queue_wait(kGenerateRoute, 1ms);
      }
    });
  }
  // All threads are joined before the text is built, so the counts are final.
  for (auto& t : threads) t.join();
  std::string text = m.exposition({});
  const std::string n = std::to_string(kThreads * kEach);
  const std::string route = "route=\"/api/v1/pdf/generate\"";
  // 4 threads of 5000 rounds give 20000. At 10 request bytes each that is 200000, hence the
  // appended "0". A wait of 1ms lies on the 0.001 bound and counts inside it.
  for (const std::string& line : {
           "vell_http_requests_total{" + route + ",status=\"200\"} " + n,
           "vell_http_request_body_bytes_total{" + route + "} " + n + "0",
           "vell_render_duration_seconds_count{" + route + "} " + n,
           "vell_render_queue_wait_seconds_bucket{" + route + ",le=\"0.001\"} " + n,
       }) {
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vell::api
