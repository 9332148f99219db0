#include "api/router_setup.h"

#include <algorithm>

#include "api/errors.h"
#include "api/middleware.h"
#include "api/openapi.h"

namespace vell::api {

std::shared_ptr<http::Router> NewRouter(std::shared_ptr<Handler> handler, const config::Config& cfg,
                                        log::Logger logger) {
  auto r = http::Router::create();
  for (auto& m : middlewareChain(cfg.AllowedOrigins, logger)) r->use(std::move(m));
  r->get("/health",
         [handler](http::Response& w, http::Request& req) { handler->HealthCheck(w, req); });
  r->get("/openapi.json", ServeOpenAPI);
  r->mount("/api/v1/pdf", handler->Routes());
  return r;
}

http::Handler NewTooLargeHandler(const config::Config& cfg, log::Logger logger) {
  return http::chain(
      middlewareChain(cfg.AllowedOrigins, logger),
      [](http::Response& w, http::Request&) { respondError(w, 413, "Request body too large"); });
}

http::ServerOptions NewServerOptions(const config::Config& cfg, log::Logger logger) {
  http::ServerOptions o;
  o.read_timeout = std::chrono::seconds(30);
  o.write_timeout = std::chrono::seconds(30);
  o.max_body_size = static_cast<std::uint64_t>(std::max<std::int64_t>(cfg.MaxContentSize, 0));
  o.too_large = NewTooLargeHandler(cfg, std::move(logger));
  return o;
}

}  // namespace vell::api
