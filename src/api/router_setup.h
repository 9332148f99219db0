// Wiring of the HTTP service: the root router with the middleware chain and
// the route table, and the server settings taken from the Config: the
// request deadline, the body limit, the connection cap and the two lanes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "api/handler.h"
#include "config/config.h"
#include "core/log.h"
#include "http/router.h"
#include "http/server.h"

namespace vell::api {

class Metrics;
class KeyRing;

// GET "/health", "/ready", "/metrics" and "/openapi.json" on the root, the
// rendering endpoints under "/api/v1/pdf", every request through
// middleware_chain first (counted in the handler's metrics; with `keys`,
// every route but the probes needs an API key).
std::shared_ptr<http::Router> new_router(std::shared_ptr<Handler> handler,
                                         const config::Config& cfg, log::Logger logger,
                                         std::shared_ptr<KeyRing> keys = nullptr);

// The reply to a request the server refuses itself, through the same
// middleware chain (request id, request log, CORS) as every other reply:
// 400 "Malformed request", 413 "Request body too large", 431 "Request
// header fields too large", 503 "Server is busy, retry later" (with
// Retry-After), or 503 "Server is shutting down" once `draining` says so.
// Counted in `metrics` when given.
http::Handler new_refused_handler(const config::Config& cfg, log::Logger logger,
                                  std::shared_ptr<Metrics> metrics = nullptr,
                                  std::function<bool()> draining = nullptr);

// Time a reply may take to be written after the request's deadline.
inline constexpr std::chrono::seconds kWriteGrace{10};
// The longest wait for the next request on an idle keep-alive connection.
inline constexpr std::chrono::seconds kIdleTimeout{30};
// A connection that has sent nothing for this long may be closed at the
// connection cap to make room for a new one (an idle keep-alive one at once).
inline constexpr std::chrono::seconds kIdleGrace{2};
// Workers and queue of the lane that serves everything but renders and
// probes (barcodes, the OpenAPI document, refusals by the router): short,
// CPU-only work that never waits behind a render.
inline constexpr std::size_t kLightWorkers = 4;
inline constexpr std::size_t kLightQueue = 256;

// Lanes of new_server_options.
inline constexpr std::size_t kRenderLane = 0;
inline constexpr std::size_t kLightLane = 1;
// Health, readiness and metrics: answered inline on the I/O thread.
inline constexpr std::size_t kProbeLane = 2;

// Whether a request is for a probe ("/health", "/ready", "/metrics").
bool is_probe_request(const http::Request& r);
inline constexpr std::size_t kBatchLane = 3;
// Batches that may wait per batch browser; more are refused with 503.
inline constexpr std::size_t kBatchQueuePerBrowser = 4;

// Server settings: PDF_TIMEOUT from each request's first byte (plus
// kWriteGrace to write the reply), HEAD_TIMEOUT to send a head, the head
// and body limits, the request memory budget, the
// connection cap (max_connections, lowered to what the open-file limit
// leaves beside the browsers), a render lane of one worker per browser with
// queue_size waiting, a light lane, an inline probe lane, and a batch lane of
// batch_browsers workers (so batches never hold every browser, nor every
// render worker, while single renders wait) with BATCH_TIMEOUT as its
// requests' time. Refusals are counted in `metrics` and say the server is
// shutting down while `draining`.
http::ServerOptions new_server_options(const config::Config& cfg, log::Logger logger,
                                       std::shared_ptr<Metrics> metrics = nullptr,
                                       std::function<bool()> draining = nullptr);

// max_connections, or fewer when the process's open-file limit would not
// leave room for the browsers' own descriptors.
std::size_t connection_cap(const config::Config& cfg);

}  // namespace vell::api
