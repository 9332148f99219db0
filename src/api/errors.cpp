/*
 * Turns failures into the service's JSON error replies. A render error's kind selects a row of one
 * table, which gives the status and decides how much of the error's text the client sees; the
 * composed message then goes out through respond_error, which endpoints also call directly for
 * their own checks.
 */
#include "api/errors.h"

#include "core/json.h"
#include "http/status.h"

namespace vell::api {

namespace {

// The Internal row must stay first: failure_reply falls back to it for a kind without a row.
constexpr FailureReply kFailureReplies[] = {
    {ErrorKind::Internal, 500, false, ""},
    {ErrorKind::BadInput, 400, true, ""},
    {ErrorKind::TooLarge, 413, true, ""},
    // Which step ran out of time is for the log: every endpoint says it alike.
    {ErrorKind::Timeout, 504, false, "the render took longer than its time limit", true},
    {ErrorKind::Unavailable, 503, false, "the service is busy, retry later"},
    {ErrorKind::Canceled, 503, false, "the request was cancelled"},
};

}  // namespace

std::string error_response_json(const ErrorResponse& e) {
  std::string out = "{\"error\":";
  json::append_quoted(out, e.error);
  out += ",\"message\":";
  json::append_quoted(out, e.message);
  out += "}\n";
  return out;
}

std::string_view status_text(int status) { return http::status_text(status); }

void respond_error(http::Response& w, int status, std::string_view message) {
  w.headers().set("Content-Type", "application/json");
  // Headers have to be set before write_header sends the status.
  if (status == 503) w.headers().set("Retry-After", std::to_string(kRetryAfterSeconds));
  w.write_header(status);
  w.write(
      error_response_json(ErrorResponse{std::string(status_text(status)), std::string(message)}));
}

const FailureReply& failure_reply(ErrorKind kind) {
  for (const auto& r : kFailureReplies) {
    if (r.kind == kind) return r;
  }
  return kFailureReplies[0];
}

}  // namespace vell::api

namespace vell::api {

void respond_failure(http::Response& w, const Error& error, std::string_view prefix,
                     bool with_text) {
  const FailureReply& reply = failure_reply(error.kind());
  std::string message(prefix);
  // The order matters: a timeout gives its fixed reason even when with_text is set. With with_text
  // false, Unavailable gives "<prefix>: the service is busy, retry later", while Internal has an
  // empty reason and leaves the bare prefix.
  if (reply.same_everywhere) {
    message += ": ";
    message += reply.reason;
  } else if (with_text || reply.client_fault) {
    message += ": " + error.what();
  } else if (!reply.reason.empty()) {
    message += ": ";
    message += reply.reason;
  }
  respond_error(w, reply.status, message);
}

}  // namespace vell::api
