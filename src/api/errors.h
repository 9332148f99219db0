// The JSON error reply that every endpoint failure is answered with, and the
// one table that decides what status each kind of failure gets.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "http/message.h"

namespace vell::api {

struct ErrorResponse {
  std::string error;    // "error": the reason phrase of the status
  std::string message;  // "message": the endpoint's message
};

// {"error":"...","message":"..."} and a line break.
std::string error_response_json(const ErrorResponse& e);

// The standard reason phrase of a status code ("Bad Request" for 400).
std::string_view status_text(int status);

// The 503 message while the server drains: readiness and refused requests.
inline constexpr std::string_view kShuttingDown = "Server is shutting down";

// Seconds a client is asked to wait before trying a 503 again.
inline constexpr int kRetryAfterSeconds = 1;

// Writes one error reply: "Content-Type" "application/json", the status and
// the ErrorResponse; a 503 also carries "Retry-After".
void respond_error(http::Response& w, int status, std::string_view message);

// What a failed render is answered with, by the kind of its error.
struct FailureReply {
  ErrorKind kind;
  int status;
  // The document endpoint keeps our own errors' text to the log; it tells
  // the client the error's text only where the client's request is at fault,
  // else this reason (nothing for internal faults).
  bool client_fault;
  std::string_view reason;
  // The reason replaces the error's text on every endpoint, the table
  // endpoints included.
  bool same_everywhere = false;
};

// internal 500, bad_input 400, too_large 413, timeout 504, unavailable and
// canceled 503 (a cancelled render's client is gone or the server stops).
const FailureReply& failure_reply(ErrorKind kind);

// Answers a failed render: the status of its kind and `prefix` followed, if
// `with_text`, by ": " and the error's text (table endpoints), else by what
// the kind's row allows (document endpoint); a timeout by its reason on both.
void respond_failure(http::Response& w, const Error& error, std::string_view prefix,
                     bool with_text);

}  // namespace vell::api
