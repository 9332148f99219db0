// Cross-origin resource sharing for the whole service. The settings live in
// one table (kCorsSettings); only the allowed origins come from the Config.
//
// A preflight (OPTIONS with "Origin" and "Access-Control-Request-Method") is
// answered here with 200 and never reaches routing; every other request gets
// its CORS headers and always continues.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace vell::api {

struct CorsSettings {
  std::array<std::string_view, 3> allowed_methods;
  // Canonical header form; "Origin" is always allowed besides these.
  std::array<std::string_view, 4> allowed_headers;
  std::array<std::string_view, 2> exposed_headers;
  bool allow_credentials;
  int max_age_seconds;
};

inline constexpr CorsSettings kCorsSettings{
    .allowed_methods = {"GET", "POST", "OPTIONS"},
    .allowed_headers = {"Accept", "Authorization", "Content-Type", "X-CSRF-Token"},
    .exposed_headers = {"Link", "X-Generation-Time-Ms"},
    .allow_credentials = true,
    .max_age_seconds = 300,
};

class Cors {
 public:
  // Entries are compared after lower-casing: "*" allows every origin, an entry
  // with a "*" inside is a prefix/suffix pattern, any other must be equal.
  explicit Cors(const std::vector<std::string>& allowed_origins);

  bool origin_allowed(std::string_view origin) const;
  // Answers or decorates the request, then (for non-preflights) calls next.
  void serve(http::Response& w, http::Request& r, const http::Handler& next) const;

 private:
  struct Wildcard {
    std::string prefix;
    std::string suffix;
  };

  void handle_preflight(http::Response& w, const http::Request& r) const;
  void handle_actual_request(http::Response& w, const http::Request& r) const;
  bool method_allowed(std::string_view method) const;
  bool headers_allowed(const std::vector<std::string>& requested) const;

  bool all_origins_ = false;
  std::vector<std::string> origins_;
  std::vector<Wildcard> wildcards_;
  std::vector<std::string> headers_;  // canonical
  std::string exposed_;               // joined with ", "
};

// The CORS layer as a middleware.
http::Middleware cors_middleware(const std::vector<std::string>& allowed_origins);

// "x-csrf-token, content-type" -> {"X-Csrf-Token", "Content-Type"}: names
// split at commas and spaces, put in canonical form.
std::vector<std::string> parse_header_list(std::string_view list);

}  // namespace vell::api
