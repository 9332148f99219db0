// The service's metrics for GET "/metrics", in the Prometheus text
// exposition format (version 0.0.4).
//
// Counted as requests happen, in atomics (a few relaxed additions per
// request, no lock): requests by route and delivered status, body bytes in
// and out by route, and per rendering endpoint the render duration, the wait
// in the render queue and the failures by error kind. Read when scraped: the
// browser pool's and the HTTP server's own counters and gauges, and
// readiness. Routes are a fixed list and every other path counts as "other",
// so no request can add a series.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/process_stats.h"
#include "core/error.h"
#include "engine/pool.h"
#include "http/server.h"

namespace vell::api {

// The routes requests are counted by, as registered; the first four render
// and have render metrics. kOtherRoute stands for every other path.
inline constexpr std::array<std::string_view, 11> kMetricRoutes = {
    "/api/v1/pdf/generate",
    "/api/v1/pdf/table/html",
    "/api/v1/pdf/table/data",
    "/api/v1/pdf/table/csv",
    "/api/v1/pdf/barcode",
    "/api/v1/pdf/batch",
    "/health",
    "/ready",
    "/metrics",
    "/openapi.json",
    "other",
};
inline constexpr std::size_t kRenderRoutes = 4;
inline constexpr std::size_t kGenerateRoute = 0;
inline constexpr std::size_t kTableHTMLRoute = 1;
inline constexpr std::size_t kTableDataRoute = 2;
inline constexpr std::size_t kTableCSVRoute = 3;
inline constexpr std::size_t kOtherRoute = kMetricRoutes.size() - 1;

// The index in kMetricRoutes of a request's path (kOtherRoute when unknown).
std::size_t metric_route(std::string_view path);

// A histogram of durations with fixed bucket bounds (in seconds), counted in
// atomics: observing is a search over the bounds and two relaxed additions.
class DurationHistogram {
 public:
  static constexpr std::size_t kMaxBounds = 15;

  // At most kMaxBounds ascending bounds; +Inf is implied.
  explicit DurationHistogram(std::span<const double> bounds);
  void observe(std::chrono::nanoseconds d);

  struct Snapshot {
    std::span<const double> bounds;
    std::array<std::uint64_t, kMaxBounds + 1> cumulative{};  // per bound, then +Inf
    std::uint64_t count = 0;
    double sum = 0;  // seconds
  };
  // Counts read one by one: a snapshot taken while others observe may lack
  // an observation's sum or count, never hold a bucket above the next.
  Snapshot snapshot() const;

 private:
  std::span<const double> bounds_;
  std::array<std::int64_t, kMaxBounds> bounds_ns_{};
  std::array<std::atomic<std::uint64_t>, kMaxBounds + 1> buckets_{};
  std::atomic<std::uint64_t> sum_ns_{0};
};

// Bounds of the render duration (a one-page document takes about a tenth of
// a second, a large table seconds) and of the queue wait.
inline constexpr double kRenderSecondsBounds[] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
inline constexpr double kQueueSecondsBounds[] = {0.001, 0.005, 0.01, 0.05, 0.1, 0.25,
                                                 0.5,   1,     2.5,  5,    10,  30};

// What is read from the rest of the service when scraped; an absent part
// leaves its metrics out.
struct MetricsSnapshot {
  std::optional<engine::BrowserPool::Stats> pool;
  std::optional<http::ServerStats> server;
  std::optional<ProcessStats> process;
  bool ready = false;
};

class Metrics {
 public:
  Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One request whose reply is over: `status` as delivered (0 when nothing
  // reached the client), body bytes received, and sent (counted when
  // delivered).
  void request_done(std::size_t route, int status, std::size_t bytes_in, std::size_t bytes_out);
  // The time a request waited in its lane's queue (render routes only).
  void queue_wait(std::size_t route, std::chrono::nanoseconds waited);
  // One render of a rendering endpoint: its duration, and the kind of its
  // failure when it failed.
  void render(std::size_t route, std::chrono::nanoseconds took,
              std::optional<ErrorKind> failure = std::nullopt);
  // One request that authenticated with the API key of this name (names come
  // from the configured keys only, so their number is bounded).
  void key_request(const std::string& name);

  // One batch whose reply is ready: its output ("merge" or "zip"), the
  // documents it asked for, and whether it printed them all.
  void batch(bool zip, std::size_t documents, bool ok);

  // The whole exposition: the counters above and the snapshot's gauges.
  std::string exposition(const MetricsSnapshot& snapshot) const;

 private:
  // Delivered statuses are counted 0..kStatusSlots-1; anything else as 0.
  static constexpr std::size_t kStatusSlots = 600;
  static constexpr std::size_t kKinds = 7;

  using Counter = std::atomic<std::uint64_t>;
  struct RouteCounters {
    std::array<Counter, kStatusSlots> by_status{};
    Counter bytes_in{0};
    Counter bytes_out{0};
  };
  struct RenderCounters {
    DurationHistogram duration{kRenderSecondsBounds};
    DurationHistogram queue_wait{kQueueSecondsBounds};
    std::array<Counter, kKinds> failures{};
  };

  std::array<RouteCounters, kMetricRoutes.size()> routes_;
  std::array<RenderCounters, kRenderRoutes> renders_;
  mutable std::mutex keys_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> by_key_;
  std::array<std::array<Counter, 2>, 2> batches_{};  // [zip][ok]
  Counter batch_documents_{0};
  const double start_time_;  // Unix time in seconds
};

// "Content-Type" of the exposition.
inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

}  // namespace vell::api
