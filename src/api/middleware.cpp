/*
 * Builds the layers a request passes through before its handler. Each factory returns a function
 * that takes the next handler and wraps it, and middleware_chain() lists the layers from the
 * outermost in. Layers pass data inward through the request: the id goes into r.ctx, where the
 * logger finds it, and a client address from the headers replaces r.remote_addr. Logging and
 * metrics register callbacks with w.on_done() before calling the next handler, since the delivered
 * status is known only when the reply is over. Two further layers turn exceptions into a 500.
 */
#include "api/middleware.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/stacktrace.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <random>
#include <sstream>

#include "api/auth.h"
#include "api/cors.h"
#include "api/handler.h"
#include "api/metrics.h"
#include "api/trace.h"
#include "core/context.h"

namespace vell::api {

namespace {

// Host name, "/", ten random letters and digits: fixed for the process.
const std::string& request_id_prefix() {
  // Built on the first call, once even if several threads arrive together.
  static const std::string kPrefix = [] {
    // The array starts zeroed and gethostname() is told of one byte less, so even a name cut short
    // ends in a zero.
    std::array<char, 256> host{};
    std::string name = gethostname(host.data(), host.size() - 1) == 0 ? host.data() : "";
    if (name.empty()) name = "localhost";
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    // Both ends are inclusive, hence size() - 1.
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string random;
    for (int i = 0; i < 10; ++i) random.push_back(kAlphabet[pick(rd)]);
    return name + "/" + random;
  }();
  return kPrefix;
}

// Shared by all requests. It is incremented before use, so the first generated id ends in -000001.
std::atomic<std::uint64_t> request_id_counter{0};

// Sixteen bytes hold an IPv6 address, the larger of the two. A port, brackets or surrounding
// spaces make the text fail.
bool is_ip(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// The failure's value in text form.
std::string describe(std::exception_ptr failure) {
  // Rethrowing is how the object behind an exception_ptr is reached. The pointer must not be null;
  // both callers pass the current exception from inside a catch block.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool usable_request_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIDSize) return false;
  // Accepts '!' to '~'. Spaces, line breaks and bytes above 127 fail, which matters because the id
  // is copied into a reply header and the log.
  return std::ranges::all_of(id, [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace

http::Middleware request_id_middleware() {
  return [](http::Handler next) {
    return [next = std::move(next)](http::Response& w, http::Request& r) {
      std::string id(r.headers.get("X-Request-Id"));
      if (!usable_request_id(id)) {
        char counter[32];
        // Six digits is the minimum width, not a limit: after 999999 comes 1000000. The buffer
        // fits the dash and the 20 digits of the largest 64-bit value.
        std::snprintf(counter, sizeof counter, "-%06llu",
                      static_cast<unsigned long long>(++request_id_counter));
        id = request_id_prefix() + counter;
      }
      // Must come before the next statement, which moves the id away.
      w.headers().set("X-Request-Id", id);
      r.ctx =
          Context::with_value(r.ctx ? r.ctx : Context::background(), kRequestIdKey, std::move(id));
      next(w, r);
    };
  };
}

// The first header that is not empty decides. If its value is no IP address the result is empty;
// later headers are not tried.
std::string real_ip(const http::Headers& headers) {
  std::string ip;
  if (auto v = headers.get("True-Client-IP"); !v.empty()) {
    ip = v;
  } else if (auto v = headers.get("X-Real-IP"); !v.empty()) {
    ip = v;
  } else if (auto v = headers.get("X-Forwarded-For"); !v.empty()) {
    // Takes the first entry of the list: "a, b" gives "a", and without a comma the whole value is
    // used.
    ip = v.substr(0, v.find(','));
  }
  if (ip.empty() || !is_ip(ip)) return {};
  return ip;
}

http::Middleware real_ip_middleware() {
  return [](http::Handler next) {
    return [next = std::move(next)](http::Response& w, http::Request& r) {
      // With no usable header the address already in the request stays.
      if (std::string ip = real_ip(r.headers); !ip.empty()) r.remote_addr = std::move(ip);
      next(w, r);
    };
  };
}

http::Middleware logger_middleware(log::Logger logger) {
  return [logger](http::Handler next) {
    return [logger, next = std::move(next)](http::Response& w, http::Request& r) {
      // Written when the reply is over, on every way out: the status is what
      // the client was sent in full (0 when nothing reached it), and the
      // duration runs from the request's first byte (waiting for a worker
      // included) to the reply's last.
      auto start = r.received == std::chrono::steady_clock::time_point{}
                       ? std::chrono::steady_clock::now()
                       : r.received;
      // Request details are copied now, before the inner handlers run. The reply is held by
      // reference because its status and headers are read at the end, so w must live until the
      // callback has run.
      w.on_done([logger, &w, method = r.method, path = r.path, id = request_id(r.ctx),
                 trace = trace_id(r.ctx), key = api_key_name(r.ctx), start](int delivered) {
        log::Event record = logger.info();
        record.str("method", method)
            .str("path", path)
            .num("status", delivered)
            .dur("duration", std::chrono::steady_clock::now() - start);
        // Shows what the handler meant to send: a 200 that never reached the client is logged as
        // status 0 with unsent_status 200.
        if (delivered == 0 && w.status() != 0) record.num("unsent_status", w.status());
        std::int64_t documents = 0;
        // A missing or non-numeric header fails to parse and the field is left out.
        if (auto n = w.headers().get(kDocumentCountHeader);
            std::from_chars(n.data(), n.data() + n.size(), documents).ec == std::errc{}) {
          record.num("documents", documents);
        }
        record.str("request_id", id);
        if (!trace.empty()) record.str("trace_id", trace);
        if (!key.empty()) record.str("key_name", key);
        record.msg("Request handled");
      });
      next(w, r);
    };
  };
}

http::Middleware metrics_middleware(std::shared_ptr<Metrics> metrics) {
  return [metrics](http::Handler next) {
    return [metrics, next = std::move(next)](http::Response& w, http::Request& r) {
      const std::size_t route = metric_route(r.path);
      // A default time point means there is no queueing time to measure. The wait is taken here,
      // before the inner handlers add their own time.
      if (r.queued != std::chrono::steady_clock::time_point{} && is_render_request(r)) {
        metrics->queue_wait(route, std::chrono::steady_clock::now() - r.queued);
      }
      // The request body's size is fixed now, while the reply's is read in the callback, once the
      // body is complete.
      w.on_done([metrics, &w, route, bytes_in = r.body.size(),
                 key = api_key_name(r.ctx)](int delivered) {
        metrics->request_done(route, delivered, bytes_in, w.body().size());
        if (!key.empty()) metrics->key_request(key);
      });
      next(w, r);
    };
  };
}

// In middleware_chain() this sits outside recoverer(), so it sees only what that layer lets
// through, such as an exception thrown while it builds its report.
http::Handler recovery_middleware(log::Logger logger, http::Handler next) {
  return [logger, next = std::move(next)](http::Response& w, http::Request& r) {
    try {
      next(w, r);
    } catch (...) {
      request_logger(logger, r.ctx)
          .error()
          .str("panic", describe(std::current_exception()))
          .str("path", r.path)
          .msg("Panic recovered");
      http::error(w, "Internal Server Error", 500);
    }
  };
}

http::Middleware recoverer() {
  return [](http::Handler next) {
    return [next = std::move(next)](http::Response& w, http::Request& r) {
      try {
        next(w, r);
      } catch (...) {
        // C++ keeps no trace of where an exception was thrown: the trace is
        // of the handler that caught it, and says so.
        std::ostringstream report;
        report << "panic: " << describe(std::current_exception()) << "\n\ncaught in:\n"
               << boost::stacktrace::stacktrace() << "\n";
        std::fputs(report.str().c_str(), stderr);
        // The status is left alone for a request whose Connection header is exactly "Upgrade".
        if (r.headers.get("Connection") != "Upgrade") w.write_header(500);
      }
    };
  };
}

std::vector<http::Middleware> middleware_chain(const std::vector<std::string>& allowed_origins,
                                               log::Logger logger,
                                               std::shared_ptr<Metrics> metrics,
                                               std::shared_ptr<KeyRing> keys) {
  // Order matters: the logger and metrics layers read the id, trace and key name from the context
  // as they are entered, so the layers that set them come first.
  std::vector<http::Middleware> chain{request_id_middleware(), trace_middleware()};
  // Passed as a copy because the gate at the end needs the ring too; without keys both layers are
  // left out.
  if (keys) chain.push_back(key_middleware(keys));
  chain.push_back(real_ip_middleware());
  chain.push_back(logger_middleware(logger));
  if (metrics) chain.push_back(metrics_middleware(std::move(metrics)));
  chain.push_back(
      [logger](http::Handler next) { return recovery_middleware(logger, std::move(next)); });
  chain.push_back(recoverer());
  chain.push_back(cors_middleware(allowed_origins));
  // Innermost: a refusal still carries the request id, the CORS headers and
  // its record in the request log.
  if (keys) chain.push_back(key_gate(std::move(keys)));
  return chain;
}

}  // namespace vell::api
