// The Handler: the one object carrying the service's endpoints, created once
// at start-up and shared read-only by every request. This file holds the
// health endpoint; the rendering endpoints are in their own files.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/log.h"
#include "http/message.h"
#include "http/router.h"

namespace vell::pdf {
class BrowserPool;
}

namespace vell::api {

// The body of GET "/health"; keys in this order.
struct HealthResponse {
  std::string Status;        // "status": always "healthy"
  json::Object BrowserPool;  // "browser_pool": the pool's Health, keys ascending
  std::string Uptime;        // "uptime": duration text since start-up
};

// The JSON text of a HealthResponse and a line break.
std::string HealthResponseJSON(const HealthResponse& h);

class Handler {
 public:
  // Where the health report reads the pool from (the pool's Health).
  using HealthSource = std::function<json::Object()>;

  Handler(HealthSource health, log::Logger logger);

  // GET "/health".
  void HealthCheck(http::Response& w, http::Request& r) const;

  // The sub-router of the rendering endpoints, paths relative to
  // "/api/v1/pdf".
  std::shared_ptr<http::Router> Routes() const;

  const log::Logger& logger() const { return logger_; }

 private:
  HealthSource health_;
  log::Logger logger_;
};

// The Handler over the service's browser pool.
std::shared_ptr<Handler> NewHandler(std::shared_ptr<pdf::BrowserPool> pool, log::Logger logger);

}  // namespace vell::api
