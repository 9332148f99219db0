/*
 * Checks traceparent at fixed offsets and lets only a valid one affect the request or its reply.
 * The middleware sets the reply headers and puts the trace id into the context before it calls the
 * next handler, so that the inner layers log with the id and the headers are in place before a
 * reply is written. Without a valid header the request goes on unchanged.
 */
#include "api/trace.h"

#include <algorithm>

#include "core/request_id.h"

namespace vell::api {

namespace {

bool lower_hex(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool all_zeros(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c == '0'; });
}

}  // namespace

std::optional<std::string> traceparent_trace_id(std::string_view h) {
  // 00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01
  constexpr std::size_t kSize = 55;
  // The fields and dashes add up to 2+1+32+1+16+1+2 = 55, which puts the dashes at 2, 35 and 52.
  // The size is tested first so that these indexes exist.
  if (h.size() < kSize || h[2] != '-' || h[35] != '-' || h[52] != '-') return std::nullopt;
  std::string_view version = h.substr(0, 2), trace = h.substr(3, 32), parent = h.substr(36, 16),
                   flags = h.substr(53, 2);
  if (!lower_hex(version) || version == "ff" || !lower_hex(trace) || !lower_hex(parent) ||
      !lower_hex(flags) || all_zeros(trace) || all_zeros(parent)) {
    return std::nullopt;
  }
  // Version "01" may go on with "-more" after its 55 characters; version "00" with the same tail
  // is rejected.
  if (h.size() > kSize && (version == "00" || h[kSize] != '-')) return std::nullopt;
  return std::string(trace);
}

http::Middleware trace_middleware() {
  return [](http::Handler next) {
    return [next = std::move(next)](http::Response& w, http::Request& r) {
      std::string_view parent = r.headers.get("traceparent");
      if (auto id = traceparent_trace_id(parent)) {
        w.headers().set("traceparent", parent);
        std::string_view state = r.headers.get("tracestate");
        // A tracestate that is too long or not printable ASCII is dropped alone; the traceparent
        // is still sent back.
        if (!state.empty() && state.size() <= kMaxTraceStateSize &&
            std::ranges::all_of(state, [](char c) { return c >= ' ' && c < 0x7F; })) {
          w.headers().set("tracestate", state);
        }
        // A request may arrive without a context, and the background one then serves as the
        // parent.
        r.ctx = Context::with_value(r.ctx ? r.ctx : Context::background(), kTraceIdKey,
                                    std::move(*id));
      }
      next(w, r);
    };
  };
}

}  // namespace vell::api
