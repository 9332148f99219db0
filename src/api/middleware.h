// The middleware layers every request passes before routing, outermost
// first: request id, trace context (trace.h), API key (auth.h), real client
// address, request log, metrics, the two recovery layers, CORS (cors.h), the
// API key gate. middleware_chain() lists them in that order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/log.h"
#include "core/request_id.h"
#include "http/message.h"

namespace vell::api {

class Metrics;
class KeyRing;

// Takes "X-Request-Id" or makes "<host>/<ten letters and digits>-000001"
// (the counter counts the process's generated ids from 1), and sends the id
// back in the reply's "X-Request-Id". An incoming id longer than
// kMaxRequestIDSize or holding anything but visible ASCII is replaced by a
// generated one: it ends up in the log and in the reply. The id goes into the
// request's context (core/request_id.h: request_id, request_logger).
http::Middleware request_id_middleware();
inline constexpr std::size_t kMaxRequestIDSize = 200;

// The first non-empty of "True-Client-IP", "X-Real-IP" and "X-Forwarded-For"
// (its text before the first comma) becomes the remote address when it is a
// plain IPv4 or IPv6 address.
http::Middleware real_ip_middleware();
// The address that real_ip would take, or "" (exposed for tests).
std::string real_ip(const http::Headers& headers);

// One info record "Request handled" per request, written when the reply is
// over: method, path, status (what the client was sent; 0 when nothing
// reached it, and then "unsent_status" the reply it missed), duration (from
// the request's first byte to the reply's last), documents (of a batch:
// its document count), request_id, and when known trace_id and key_name
// (the API key's name, never the key).
http::Middleware logger_middleware(log::Logger logger);

// Counts every request in `metrics` once its reply is over (route, status
// delivered, body bytes), and a render request's wait in its lane's queue
// when a worker takes it or it leaves unserved.
http::Middleware metrics_middleware(std::shared_ptr<Metrics> metrics);

// Outer safety net: a failure escaping `next` is logged as "Panic recovered"
// (panic, path) and answered with the plain-text 500 "Internal Server Error".
// In the chain it only sees a failure of the recoverer inside it.
http::Handler recovery_middleware(log::Logger logger, http::Handler next);

// Standard recoverer: any failure is written to standard error with the
// stack of the handler that caught it and answered with an empty 500, unless
// the request's "Connection" is exactly "Upgrade".
http::Middleware recoverer();

// The layers above, outermost first; the metrics layer (after the request
// log) only when `metrics` is given, the key layers only with `keys`.
std::vector<http::Middleware> middleware_chain(const std::vector<std::string>& allowed_origins,
                                               log::Logger logger,
                                               std::shared_ptr<Metrics> metrics = nullptr,
                                               std::shared_ptr<KeyRing> keys = nullptr);

}  // namespace vell::api
