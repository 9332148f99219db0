#include "api/errors.h"

#include "core/json.h"
#include "http/status.h"

namespace vell::api {

namespace {

constexpr FailureReply kFailureReplies[] = {
    {ErrorKind::internal, 500, false, ""},
    {ErrorKind::bad_input, 400, true, ""},
    {ErrorKind::too_large, 413, true, ""},
    {ErrorKind::timeout, 504, false, "the render took longer than its time limit"},
    {ErrorKind::unavailable, 503, false, "the service is busy, retry later"},
    {ErrorKind::canceled, 503, false, "the request was cancelled"},
};

}  // namespace

std::string ErrorResponseJSON(const ErrorResponse& e) {
  std::string out = "{\"error\":";
  json::append_quoted(out, e.Error);
  out += ",\"message\":";
  json::append_quoted(out, e.Message);
  out += "}\n";
  return out;
}

std::string_view StatusText(int status) { return http::status_text(status); }

void respondError(http::Response& w, int status, std::string_view message) {
  w.headers().set("Content-Type", "application/json");
  if (status == 503) w.headers().set("Retry-After", std::to_string(kRetryAfterSeconds));
  w.write_header(status);
  w.write(ErrorResponseJSON(ErrorResponse{std::string(StatusText(status)), std::string(message)}));
}

const FailureReply& failureReply(ErrorKind kind) {
  for (const auto& r : kFailureReplies) {
    if (r.kind == kind) return r;
  }
  return kFailureReplies[0];
}

}  // namespace vell::api

namespace vell::api {

void respondFailure(http::Response& w, const Error& error, std::string_view prefix,
                    bool withText) {
  const FailureReply& reply = failureReply(error.kind());
  std::string message(prefix);
  if (withText || reply.clientFault) {
    message += ": " + error.what();
  } else if (!reply.reason.empty()) {
    message += ": ";
    message += reply.reason;
  }
  respondError(w, reply.status, message);
}

}  // namespace vell::api
