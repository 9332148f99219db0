// The JSON error reply that every endpoint failure is answered with.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace vell::api {

struct ErrorResponse {
  std::string Error;    // "error": the reason phrase of the status
  std::string Message;  // "message": the endpoint's message
};

// {"error":"...","message":"..."} and a line break.
std::string ErrorResponseJSON(const ErrorResponse& e);

// The standard reason phrase of a status code ("Bad Request" for 400).
std::string_view StatusText(int status);

// Writes one error reply: "Content-Type" "application/json", the status and
// the ErrorResponse.
void respondError(http::Response& w, int status, std::string_view message);

}  // namespace vell::api
