/*
 * Decides per request whether a browser page from another origin gets CORS headers. The
 * constructor turns the configured origins into exact entries and prefix/suffix pairs, and nothing
 * changes them afterwards, so requests share one const object without locking. Each request enters
 * through serve, which either answers a preflight or decorates the reply and passes the request
 * on. A refusal shows only as missing Access-Control headers, which leaves the blocking to the
 * browser.
 */
#include "api/cors.h"

#include <algorithm>
#include <memory>

#include "core/ascii.h"

namespace vell::api {

namespace {

std::string join(const auto& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

// Letters are re-cased as they are read: `up` is true at the start of a name and after "-", so
// "x-csrf-token" gives "X-Csrf-Token". Characters outside letters, digits and "-_." are dropped
// without ending the name.
std::vector<std::string> parse_header_list(std::string_view list) {
  std::vector<std::string> out;
  std::string name;
  bool up = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    char b = list[i];
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
      name.push_back(up ? ascii::to_upper(b) : ascii::to_lower(b));
    } else if (b == '-' || b == '_' || b == '.' || (b >= '0' && b <= '9')) {
      name.push_back(b);
    }
    // The last character ends a name as a separator does; otherwise "accept" would never be
    // stored. The empty check keeps ", " from yielding a blank name.
    if (b == ' ' || b == ',' || i == list.size() - 1) {
      if (!name.empty()) out.push_back(std::exchange(name, {}));
      up = true;
    } else {
      up = b == '-';
    }
  }
  return out;
}

Cors::Cors(const std::vector<std::string>& allowed_origins) {
  for (const std::string& entry : allowed_origins) {
    std::string origin = ascii::to_lower(entry);
    if (origin == "*") {
      // One "*" entry makes the others irrelevant, so those gathered so far are dropped and the
      // rest are not read.
      all_origins_ = true;
      origins_.clear();
      wildcards_.clear();
      break;
    }
    // Only the first "*" splits the entry; a second one stays in the suffix and is matched
    // literally.
    if (auto star = origin.find('*'); star != std::string::npos) {
      wildcards_.push_back(Wildcard{origin.substr(0, star), origin.substr(star + 1)});
    } else {
      origins_.push_back(std::move(origin));
    }
  }
  headers_.push_back("Origin");
  for (std::string_view h : kCorsSettings.allowed_headers)
    headers_.push_back(http::canonical_header_key(h));
  exposed_ = join(kCorsSettings.exposed_headers);
}

bool Cors::origin_allowed(std::string_view origin) const {
  if (all_origins_) return true;
  std::string o = ascii::to_lower(origin);
  if (std::ranges::find(origins_, o) != origins_.end()) return true;
  return std::ranges::any_of(wildcards_, [&](const Wildcard& w) {
    return o.size() >= w.prefix.size() + w.suffix.size() && o.starts_with(w.prefix) &&
           o.ends_with(w.suffix);
  });
}

bool Cors::method_allowed(std::string_view method) const {
  std::string m = ascii::to_upper(method);
  if (m == "OPTIONS") return true;  // preflights are always allowed
  return std::ranges::find(kCorsSettings.allowed_methods, m) != kCorsSettings.allowed_methods.end();
}

bool Cors::headers_allowed(const std::vector<std::string>& requested) const {
  return std::ranges::all_of(requested, [&](const std::string& h) {
    return std::ranges::find(headers_, http::canonical_header_key(h)) != headers_.end();
  });
}

void Cors::handle_preflight(http::Response& w, const http::Request& r) const {
  auto& h = w.headers();
  // Vary is added before any check, so that caches also keep refused replies apart by origin,
  // method and headers.
  h.add("Vary", "Origin");
  h.add("Vary", "Access-Control-Request-Method");
  h.add("Vary", "Access-Control-Request-Headers");
  std::string_view origin = r.headers.get("Origin");
  if (!origin_allowed(origin)) return;
  std::string_view method = r.headers.get("Access-Control-Request-Method");
  if (!method_allowed(method)) return;
  auto requested = parse_header_list(r.headers.get("Access-Control-Request-Headers"));
  if (!headers_allowed(requested)) return;
  // The reply names only the method and headers asked for, not the whole table of allowed ones.
  h.set("Access-Control-Allow-Origin", all_origins_ ? std::string_view("*") : origin);
  h.set("Access-Control-Allow-Methods", ascii::to_upper(method));
  if (!requested.empty()) h.set("Access-Control-Allow-Headers", join(requested));
  if (kCorsSettings.allow_credentials) h.set("Access-Control-Allow-Credentials", "true");
  if (kCorsSettings.max_age_seconds > 0) {
    h.set("Access-Control-Max-Age", std::to_string(kCorsSettings.max_age_seconds));
  }
}

void Cors::handle_actual_request(http::Response& w, const http::Request& r) const {
  auto& h = w.headers();
  h.add("Vary", "Origin");
  std::string_view origin = r.headers.get("Origin");
  // A method outside the table, such as PUT, loses the CORS headers here but still reaches the
  // next handler.
  if (origin.empty() || !origin_allowed(origin) || !method_allowed(r.method)) return;
  h.set("Access-Control-Allow-Origin", all_origins_ ? std::string_view("*") : origin);
  if (!exposed_.empty()) h.set("Access-Control-Expose-Headers", exposed_);
  if (kCorsSettings.allow_credentials) h.set("Access-Control-Allow-Credentials", "true");
}

void Cors::serve(http::Response& w, http::Request& r, const http::Handler& next) const {
  bool preflight = r.method == "OPTIONS" && !r.headers.get("Origin").empty() &&
                   !r.headers.get("Access-Control-Request-Method").empty();
  if (preflight) {
    handle_preflight(w, r);
    w.write_header(200);  // preflights are not passed on to the routes
    return;
  }
  handle_actual_request(w, r);
  next(w, r);
}

http::Middleware cors_middleware(const std::vector<std::string>& allowed_origins) {
  auto cors = std::make_shared<const Cors>(allowed_origins);
  return [cors](http::Handler next) {
    return [cors, next = std::move(next)](http::Response& w, http::Request& r) {
      cors->serve(w, r, next);
    };
  };
}

}  // namespace vell::api
