/*
 * Copies the ids out of a request's context and binds those present to a logger as fields.
 */
#include "core/request_id.h"

namespace vell {

std::string request_id(const ContextPtr& ctx) {
  if (!ctx) return {};
  const auto* id = ctx->value_as<std::string>(kRequestIdKey);
  return id ? *id : std::string();
}

std::string trace_id(const ContextPtr& ctx) {
  if (!ctx) return {};
  const auto* id = ctx->value_as<std::string>(kTraceIdKey);
  return id ? *id : std::string();
}

log::Logger request_logger(const log::Logger& logger, const ContextPtr& ctx) {
  std::string id = request_id(ctx);
  log::Logger out = id.empty() ? logger : logger.with("request_id", id);
  // Extends `out`, not `logger`, so a record can carry both ids, request_id first.
  if (std::string trace = trace_id(ctx); !trace.empty()) return out.with("trace_id", trace);
  return out;
}

}  // namespace vell
