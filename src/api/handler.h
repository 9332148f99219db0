// The Handler: the one object carrying the service's endpoints, created once
// at start-up and shared by every request. This file holds the health,
// readiness and metrics endpoints; the rendering endpoints are in their own
// files.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/log.h"
#include "engine/pool.h"
#include "http/message.h"
#include "http/router.h"
#include "http/server.h"

namespace vell::pdf {
class Generator;
}

namespace vell::api {

class Metrics;

// The body of GET "/health"; keys in this order.
struct HealthResponse {
  std::string status;         // "status": always "healthy"
  json::Object browser_pool;  // "browser_pool": the pool's Health, keys ascending
  std::string uptime;         // "uptime": duration text since start-up
};

// The JSON text of a HealthResponse and a line break.
std::string health_response_json(const HealthResponse& h);

class Handler : public std::enable_shared_from_this<Handler> {
 public:
  // Where the health report reads the pool from (the pool's Health).
  using HealthSource = std::function<json::Object()>;
  // Where readiness and the metrics read the pool from (the pool's stats).
  using StatsSource = std::function<engine::BrowserPool::Stats()>;

  // `generator` renders for the document and table endpoints; the health
  // and barcode endpoints work without one. Without `stats` no browser
  // counts as live; without `metrics` nothing is counted.
  Handler(HealthSource health, log::Logger logger,
          std::shared_ptr<const pdf::Generator> generator = nullptr, StatsSource stats = nullptr,
          std::shared_ptr<Metrics> metrics = nullptr);

  // GET "/health".
  void health_check(http::Response& w, http::Request& r) const;
  // GET "/ready": 200 while a browser is live and the service is not
  // draining, else 503.
  void ready_check(http::Response& w, http::Request& r) const;
  // GET "/metrics": the Prometheus text exposition.
  void serve_metrics(http::Response& w, http::Request& r) const;
  // POST "/generate": a document to PDF (documents.cpp).
  void generate_pdf(http::Response& w, http::Request& r) const;
  // POST "/table/html", "/table/data", "/table/csv" (tables.cpp).
  void handle_table_html(http::Response& w, http::Request& r) const;
  void handle_table_data(http::Response& w, http::Request& r) const;
  void handle_csv_data(http::Response& w, http::Request& r) const;
  // POST "/batch": many documents as one merged PDF or a ZIP archive
  // (batch.cpp).
  void generate_batch(http::Response& w, http::Request& r) const;
  // GET "/barcode" (barcode.cpp).
  void generate_barcode(http::Response& w, http::Request& r) const;

  // The sub-router of the rendering endpoints, paths relative to
  // "/api/v1/pdf".
  std::shared_ptr<http::Router> routes() const;

  // Whether the service takes new work: a browser is live and it is not
  // draining.
  bool ready() const;
  // From now on the service is draining (it was asked to stop): not ready.
  void start_draining() { draining_.store(true); }
  bool draining() const { return draining_.load(); }
  // The server whose connections and lanes /metrics reports; set once
  // before serving.
  void watch_server(const http::Server* server) { server_.store(server); }

  // What batches may ask for; set once before serving (batch.cpp).
  struct BatchLimits {
    std::size_t max_documents = 1000;
    // Largest archive held before it is sent.
    std::size_t max_archive_bytes = std::size_t{64} << 20;
  };
  void set_batch_limits(const BatchLimits& limits);

  const log::Logger& logger() const { return logger_; }
  // The metrics the endpoints count in (null when none).
  const std::shared_ptr<Metrics>& metrics() const { return metrics_; }
  // Counts one render of the endpoint at kMetricRoutes[route], and its
  // failure's kind.
  void count_render(std::size_t route, std::chrono::nanoseconds took, const Error* failure) const;

 private:
  HealthSource health_;
  log::Logger logger_;
  std::shared_ptr<const pdf::Generator> generator_;
  StatsSource stats_;
  std::shared_ptr<Metrics> metrics_;
  std::atomic<bool> draining_{false};
  std::atomic<const http::Server*> server_{nullptr};
  BatchLimits batch_limits_;
};

// The Handler over the service's generator and browser pool, counting in
// `metrics`.
std::shared_ptr<Handler> new_handler(std::shared_ptr<const pdf::Generator> generator,
                                     std::shared_ptr<engine::BrowserPool> pool, log::Logger logger,
                                     std::shared_ptr<Metrics> metrics = nullptr);

// The batch endpoint's path, which has its own time (BATCH_TIMEOUT).
inline constexpr std::string_view kBatchPath = "/api/v1/pdf/batch";

// The reply header of a batch that tells how many documents it asked for;
// the request log writes it as "documents".
inline constexpr std::string_view kDocumentCountHeader = "X-Document-Count";

// Whether a request is for a rendering endpoint (a POST under
// "/api/v1/pdf"; the barcode endpoint is a GET): it needs a browser.
bool is_render_request(const http::Request& r);

// The PDF reply shared by the document and table endpoints: the three
// headers, status 200 and the bytes.
void write_pdf(http::Response& w, std::string&& pdf, std::string_view filename,
               std::chrono::nanoseconds elapsed);
// The request's context carrying its remote address as the render source.
ContextPtr render_context(const http::Request& r);

}  // namespace vell::api
