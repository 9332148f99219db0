// Wiring of the HTTP service: the root router with the middleware chain and
// the route table, and the server settings taken from the Config.
#pragma once

#include <memory>

#include "api/handler.h"
#include "config/config.h"
#include "core/log.h"
#include "http/router.h"
#include "http/server.h"

namespace vell::api {

// GET "/health" on the root, the rendering endpoints under "/api/v1/pdf",
// every request through middlewareChain first.
std::shared_ptr<http::Router> NewRouter(std::shared_ptr<Handler> handler, const config::Config& cfg,
                                        log::Logger logger);

// The 413 reply for a body above MaxContentSize, through the same middleware
// chain (request log, CORS): {"error":"Request Entity Too Large","message":
// "Request body too large"}.
http::Handler NewTooLargeHandler(const config::Config& cfg, log::Logger logger);

// Server settings: 30-second read and write time-outs, the body limit
// MaxContentSize with its 413 reply.
http::ServerOptions NewServerOptions(const config::Config& cfg, log::Logger logger);

}  // namespace vell::api
