/*
 * Serves the health, readiness and metrics endpoints and wires the rendering endpoints into a
 * router. Pool state is read through two callbacks that new_handler binds to the browser pool, so
 * each probe sees the pool as it is at that moment. The draining flag and the watched server are
 * atomics, since they can be set while other threads serve requests.
 */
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
const std::chrono::steady_clock::time_point kStartTime = std::chrono::steady_clock::now();

// Lent browsers count as live: with 0 available and 4 lent the pool is busy, not down. A closed
// pool never counts, whatever its numbers.
bool has_live_browser(const engine::BrowserPool::Stats& pool) {
  return !pool.closed && pool.available + pool.lent > 0;
}

}  // namespace

std::string health_response_json(const HealthResponse& h) {
  std::string out = "{\"status\":";
  json::append_quoted(out, h.status);
  out += ",\"browser_pool\":{";
  // Sorting pointers to the members gives ascending keys without copying the JSON values; they
  // stay valid because `h` outlives the loop.
  std::vector<const json::Object::value_type*> members;
  for (const auto& m : h.browser_pool) members.push_back(&m);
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
  json::append_quoted(out, h.uptime);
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

// The test of `stats_` must come before the call, as calling an empty std::function throws.
bool Handler::ready() const { return !draining_.load() && stats_ && has_live_browser(stats_()); }

// Replies 200 even while draining or with no live browser; ready_check is the one that reports
// those. `health_` is called untested, so the Handler needs a non-empty HealthSource.
void Handler::health_check(http::Response& w, http::Request&) const {
  HealthResponse h{
      .status = "healthy",
      .browser_pool = health_(),
      .uptime = format_duration(std::chrono::steady_clock::now() - kStartTime),
  };
  w.headers().set("Content-Type", "application/json");
  w.write_header(200);
  w.write(health_response_json(h));
}

void Handler::ready_check(http::Response& w, http::Request&) const {
  if (draining_.load()) {
    respond_error(w, 503, kShuttingDown);
    return;
  }
  if (!ready()) {
    respond_error(w, 503, "No browser is running");
    return;
  }
  w.headers().set("Content-Type", "application/json");
  w.write_header(200);
  w.write("{\"status\":\"ready\"}\n");
}

void Handler::serve_metrics(http::Response& w, http::Request&) const {
  MetricsSnapshot snapshot;
  if (stats_) snapshot.pool = stats_();
  if (const http::Server* server = server_.load()) snapshot.server = server->stats();
  snapshot.process = recent_process_stats();
  // Readiness is worked out from the pool reading already in the snapshot rather than through
  // ready(), which would read the pool again and could disagree with the counts reported beside
  // it.
  snapshot.ready = !draining_.load() && snapshot.pool && has_live_browser(*snapshot.pool);
  w.headers().set("Content-Type", kExpositionContentType);
  w.write_header(200);
  w.write(metrics_ ? metrics_->exposition(snapshot) : std::string());
}

void Handler::count_render(std::size_t route, std::chrono::nanoseconds took,
                           const Error* failure) const {
  if (!metrics_) return;
  // A null `failure` means the render succeeded and is passed on as an empty optional.
  metrics_->render(route, took, failure ? std::optional(failure->kind()) : std::nullopt);
}

std::shared_ptr<http::Router> Handler::routes() const {
  // Needs the Handler to be owned by a shared_ptr, as new_handler makes it; otherwise
  // shared_from_this throws. Every route holds a copy of `self`, so the Handler lives at least as
  // long as the router's routes.
  auto self = shared_from_this();
  auto bind = [self](void (Handler::*op)(http::Response&, http::Request&) const) {
    return [self, op](http::Response& w, http::Request& r) { ((*self).*op)(w, r); };
  };
  auto router = http::Router::create();
  router->post("/generate", bind(&Handler::generate_pdf));
  router->post("/table/html", bind(&Handler::handle_table_html));
  router->post("/table/data", bind(&Handler::handle_table_data));
  router->post("/table/csv", bind(&Handler::handle_csv_data));
  router->post("/batch", bind(&Handler::generate_batch));
  router->get("/barcode", bind(&Handler::generate_barcode));
  return router;
}

bool is_render_request(const http::Request& r) {
  // Only method and prefix are tested, so a POST to an unknown path below the prefix counts too,
  // while "/api/v1/pdf" without the final slash does not.
  return r.method == "POST" && r.path.starts_with("/api/v1/pdf/");
}

std::shared_ptr<Handler> new_handler(std::shared_ptr<const pdf::Generator> generator,
                                     std::shared_ptr<engine::BrowserPool> pool, log::Logger logger,
                                     std::shared_ptr<Metrics> metrics) {
  // Both callbacks hold the pool's shared_ptr, which keeps the pool alive as long as the Handler.
  return std::make_shared<Handler>([pool] { return pool->health(); }, std::move(logger),
                                   std::move(generator), [pool] { return pool->stats(); },
                                   std::move(metrics));
}

}  // namespace vell::api
