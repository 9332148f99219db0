#include "api/router_setup.h"

#include <sys/resource.h>

#include <algorithm>
#include <string_view>

#include "api/auth.h"
#include "api/errors.h"
#include "api/middleware.h"
#include "api/openapi.h"

namespace vell::api {

namespace {

constexpr struct {
  int status;
  std::string_view message;
} kRefusals[] = {
    {400, "Malformed request"},
    {413, "Request body too large"},
    {431, "Request header fields too large"},
    {503, "Server is busy, retry later"},
};

// Descriptors kept free beside connections: the log, the listener, the
// launcher, and per browser its pipes and the files a render opens.
constexpr std::size_t kReservedFiles = 64;
constexpr std::size_t kReservedFilesPerBrowser = 16;

}  // namespace

std::shared_ptr<http::Router> new_router(std::shared_ptr<Handler> handler,
                                         const config::Config& cfg, log::Logger logger,
                                         std::shared_ptr<KeyRing> keys) {
  auto r = http::Router::create();
  for (auto& m : middleware_chain(cfg.allowed_origins, logger, handler->metrics(), std::move(keys))) {
    r->use(std::move(m));
  }
  r->get("/health",
         [handler](http::Response& w, http::Request& req) { handler->health_check(w, req); });
  r->get("/ready",
         [handler](http::Response& w, http::Request& req) { handler->ready_check(w, req); });
  r->get("/metrics",
         [handler](http::Response& w, http::Request& req) { handler->serve_metrics(w, req); });
  r->get("/openapi.json", serve_openapi);
  r->mount("/api/v1/pdf", handler->routes());
  return r;
}

http::Handler new_refused_handler(const config::Config& cfg, log::Logger logger,
                                  std::shared_ptr<Metrics> metrics,
                                  std::function<bool()> draining) {
  return http::chain(middleware_chain(cfg.allowed_origins, logger, std::move(metrics)),
                     [draining = std::move(draining)](http::Response& w, http::Request&) {
                       // Refused because the server stops, not because it is
                       // full: a retry here will not be served.
                       if (w.status() == 503 && draining && draining()) {
                         respond_error(w, 503, kShuttingDown);
                         return;
                       }
                       for (const auto& r : kRefusals) {
                         if (r.status == w.status()) {
                           respond_error(w, r.status, r.message);
                           return;
                         }
                       }
                       respond_error(w, w.status(), status_text(w.status()));
                     });
}

bool is_probe_request(const http::Request& r) {
  return r.path == "/health" || r.path == "/ready" || r.path == "/metrics";
}

std::size_t connection_cap(const config::Config& cfg) {
  auto wanted = static_cast<std::size_t>(std::max(cfg.max_connections, 1));
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
  std::size_t reserved =
      kReservedFiles + kReservedFilesPerBrowser * static_cast<std::size_t>(cfg.browser_pool_size);
  std::size_t room = files.rlim_cur > reserved ? files.rlim_cur - reserved : 1;
  return std::min(wanted, room);
}

http::ServerOptions new_server_options(const config::Config& cfg, log::Logger logger,
                                       std::shared_ptr<Metrics> metrics,
                                       std::function<bool()> draining) {
  http::ServerOptions o;
  o.request_timeout = std::chrono::seconds(std::max(cfg.pdf_timeout, 1));
  o.write_grace = kWriteGrace;
  o.idle_timeout = kIdleTimeout;
  o.head_timeout = std::chrono::seconds(std::max(cfg.head_timeout, 1));
  o.idle_grace = kIdleGrace;
  o.max_body_size = static_cast<std::uint64_t>(std::max<std::int64_t>(cfg.max_content_size, 0));
  o.max_header_size = static_cast<std::uint32_t>(std::max(cfg.max_header_size, 1024));
  o.max_connections = connection_cap(cfg);
  o.max_request_memory = static_cast<std::uint64_t>(config::request_memory(cfg));
  // A render holds a browser from start to end: one worker per browser, the
  // rest wait in the queue without a thread.
  o.lanes = {
      http::LaneOptions{"render", static_cast<std::size_t>(std::max(cfg.browser_pool_size, 1)),
                        static_cast<std::size_t>(std::max(config::queue_size(cfg), 0))},
      http::LaneOptions{"light", kLightWorkers, kLightQueue},
      // Health, readiness and metrics are answered on the I/O thread, never
      // behind other work, and go on answering while the server drains: a
      // load balancer hears "not ready" instead of nothing.
      http::LaneOptions{"probe", 0, 0, /*serves_while_draining=*/true, /*runs_inline=*/true},
      // A batch holds one browser for all its documents: they run beside
      // the render lane, never more at once than batch_browsers.
      http::LaneOptions{"batch", static_cast<std::size_t>(config::batch_browsers(cfg)),
                        kBatchQueuePerBrowser *
                            static_cast<std::size_t>(config::batch_browsers(cfg))},
  };
  o.lane_of = [](const http::Request& r) {
    if (r.method == "POST" && r.path == kBatchPath) return kBatchLane;
    if (is_render_request(r)) return kRenderLane;
    return is_probe_request(r) ? kProbeLane : kLightLane;
  };
  // A batch prints many documents: its own, longer time.
  o.timeout_of = [batch = std::chrono::seconds(std::max(cfg.batch_timeout, 1))](
                     const http::Request& r) -> std::optional<std::chrono::milliseconds> {
    if (r.method == "POST" && r.path == kBatchPath) return batch;
    return std::nullopt;
  };
  o.refused = new_refused_handler(cfg, std::move(logger), std::move(metrics), std::move(draining));
  return o;
}

}  // namespace vell::api
