// The id of the request a piece of work serves. The HTTP layer stores it in
// the request's Context; whatever logs on the request's behalf (the
// generator, a render's steps) takes a logger that names it, so every record
// of one request can be found by its "request_id".
#pragma once

#include <string>

#include "core/context.h"
#include "core/log.h"

namespace vell {

inline constexpr ContextKey kRequestIdKey{"request_id"};
// The caller's trace id (W3C trace context), when it sent one.
inline constexpr ContextKey kTraceIdKey{"trace_id"};

// The id carried by `ctx`, or "" when none.
std::string request_id(const ContextPtr& ctx);
// The trace id carried by `ctx`, or "" when none.
std::string trace_id(const ContextPtr& ctx);

// `logger` with a "request_id" field on every record when `ctx` carries an
// id, and a "trace_id" field when it carries one; `logger` itself otherwise.
log::Logger request_logger(const log::Logger& logger, const ContextPtr& ctx);

}  // namespace vell
