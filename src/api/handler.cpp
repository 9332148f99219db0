#include "api/handler.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "api/errors.h"
#include "api/metrics.h"
#include "core/duration.h"

namespace vell::api {

namespace {

// Taken when the program starts, before the start-up sequence: the uptime
// includes the time spent starting the browsers.
const std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();

bool hasLiveBrowser(const pdf::BrowserPool::Stats& pool) {
  return !pool.closed && pool.available + pool.lent > 0;
}

}  // namespace

std::string HealthResponseJSON(const HealthResponse& h) {
  std::string out = "{\"status\":";
  json::append_quoted(out, h.Status);
  out += ",\"browser_pool\":{";
  std::vector<const json::Object::value_type*> members;
  for (const auto& m : h.BrowserPool) members.push_back(&m);
  std::ranges::sort(members, {}, [](const auto* m) { return std::string_view(m->key()); });
  bool first = true;
  for (const auto* m : members) {
    if (!first) out.push_back(',');
    first = false;
    json::append_quoted(out, m->key());
    out.push_back(':');
    json::append_value(out, m->value());
  }
  out += "},\"uptime\":";
  json::append_quoted(out, h.Uptime);
  out += "}\n";
  return out;
}

Handler::Handler(HealthSource health, log::Logger logger,
                 std::shared_ptr<const pdf::Generator> generator, StatsSource stats,
                 std::shared_ptr<Metrics> metrics)
    : health_(std::move(health)),
      logger_(std::move(logger)),
      generator_(std::move(generator)),
      stats_(std::move(stats)),
      metrics_(std::move(metrics)) {}

bool Handler::Ready() const { return !draining_.load() && stats_ && hasLiveBrowser(stats_()); }

void Handler::HealthCheck(http::Response& w, http::Request&) const {
  HealthResponse h{
      .Status = "healthy",
      .BrowserPool = health_(),
      .Uptime = format_duration(std::chrono::steady_clock::now() - startTime),
  };
  w.headers().set("Content-Type", "application/json");
  w.write_header(200);
  w.write(HealthResponseJSON(h));
}

void Handler::ReadyCheck(http::Response& w, http::Request&) const {
  if (draining_.load()) {
    respondError(w, 503, "Server is shutting down");
    return;
  }
  if (!Ready()) {
    respondError(w, 503, "No browser is running");
    return;
  }
  w.headers().set("Content-Type", "application/json");
  w.write_header(200);
  w.write("{\"status\":\"ready\"}\n");
}

void Handler::ServeMetrics(http::Response& w, http::Request&) const {
  MetricsSnapshot snapshot;
  if (stats_) snapshot.pool = stats_();
  if (const http::Server* server = server_.load()) snapshot.server = server->stats();
  snapshot.ready = !draining_.load() && snapshot.pool && hasLiveBrowser(*snapshot.pool);
  w.headers().set("Content-Type", kExpositionContentType);
  w.write_header(200);
  w.write(metrics_ ? metrics_->exposition(snapshot) : std::string());
}

void Handler::countRender(std::size_t route, std::chrono::nanoseconds took,
                          const Error* failure) const {
  if (!metrics_) return;
  metrics_->render(route, took, failure ? std::optional(failure->kind()) : std::nullopt);
}

std::shared_ptr<http::Router> Handler::Routes() const {
  auto self = shared_from_this();
  auto bind = [self](void (Handler::*op)(http::Response&, http::Request&) const) {
    return [self, op](http::Response& w, http::Request& r) { ((*self).*op)(w, r); };
  };
  auto router = http::Router::create();
  router->post("/generate", bind(&Handler::GeneratePDF));
  router->post("/table/html", bind(&Handler::HandleTableHTML));
  router->post("/table/data", bind(&Handler::HandleTableData));
  router->post("/table/csv", bind(&Handler::HandleCSVData));
  router->get("/barcode", bind(&Handler::GenerateBarcode));
  return router;
}

bool isRenderRequest(const http::Request& r) {
  return r.method == "POST" && r.path.starts_with("/api/v1/pdf/");
}

std::shared_ptr<Handler> NewHandler(std::shared_ptr<const pdf::Generator> generator,
                                    std::shared_ptr<pdf::BrowserPool> pool, log::Logger logger,
                                    std::shared_ptr<Metrics> metrics) {
  return std::make_shared<Handler>([pool] { return pool->Health(); }, std::move(logger),
                                   std::move(generator), [pool] { return pool->stats(); },
                                   std::move(metrics));
}

}  // namespace vell::api
