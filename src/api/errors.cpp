#include "api/errors.h"

#include "core/json.h"
#include "http/status.h"

namespace vell::api {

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
  w.write_header(status);
  w.write(ErrorResponseJSON(ErrorResponse{std::string(StatusText(status)), std::string(message)}));
}

}  // namespace vell::api
