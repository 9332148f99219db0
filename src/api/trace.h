// W3C trace context: a valid "traceparent" header puts its trace id on every
// log record of the request ("trace_id") and is sent back in the reply with
// its "tracestate", so a render can be found from the caller's trace. A
// malformed header is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace vell::api {

// The trace id (32 lowercase hex digits) of a valid traceparent
// "version-traceid-parentid-flags": version 2 hex digits other than "ff"
// (version 00 has exactly four fields; later versions may add more after a
// "-"), trace and parent ids not all zeros, flags 2 hex digits.
std::optional<std::string> traceparent_trace_id(std::string_view header);

// Longest "tracestate" sent back; a longer one is dropped, as the standard
// allows.
inline constexpr std::size_t kMaxTraceStateSize = 512;

http::Middleware trace_middleware();

}  // namespace vell::api
