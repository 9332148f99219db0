#include "core/request_id.h"

namespace vell {

std::string request_id(const ContextPtr& ctx) {
  if (!ctx) return {};
  const auto* id = ctx->value_as<std::string>(kRequestIdKey);
  return id ? *id : std::string();
}

log::Logger request_logger(const log::Logger& logger, const ContextPtr& ctx) {
  std::string id = request_id(ctx);
  return id.empty() ? logger : logger.with("request_id", id);
}

}  // namespace vell
