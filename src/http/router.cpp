/*
 * Routing looks for an exact path first, then tries the mounts in the order they were added, and
 * ends in a plain 404. r.path stays whole on the way down: each mount adds what it consumed to
 * r.routed_prefix, and the router below skips that many bytes.
 */
#include "http/router.h"

#include <algorithm>
#include <array>

namespace vell::http {

namespace {

// The methods HTTP defines; any other gets 405 without "Allow".
constexpr std::array<std::string_view, 9> kKnownMethods{
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};

bool is_known_method(std::string_view m) {
  return std::ranges::find(kKnownMethods, m) != kKnownMethods.end();
}

}  // namespace

void Router::use(Middleware m) { middlewares_.push_back(std::move(m)); }

void Router::handle(std::string_view method, std::string_view path, Handler h) {
  auto& routes = routes_[std::string(path)];
  auto same = std::ranges::find(routes, method, &Route::method);
  if (same != routes.end()) {
    same->handler = std::move(h);
    return;
  }
  routes.push_back(Route{std::string(method), std::move(h)});
}

void Router::mount(std::string_view prefix, std::shared_ptr<Router> sub) {
  while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
  // The sub-router's middlewares are wrapped here, so they must be added before mounting. Its
  // routes are looked up per request and may still be added later.
  mounts_.push_back(Mount{std::string(prefix), sub->handler()});
}

Handler Router::handler() {
  auto self = shared_from_this();
  return chain(middlewares_, [self](Response& w, Request& r) { self->route(w, r); });
}

void Router::route(Response& w, Request& r) const {
  if (!is_known_method(r.method)) {
    w.write_header(405);
    return;
  }
  std::string_view path = r.path;
  path.remove_prefix(std::min(r.routed_prefix, path.size()));
  if (path.empty()) path = "/";

  // A registered path settles the request even when no method matches: the reply is 405 and the
  // mounts are not tried.
  if (auto it = routes_.find(path); it != routes_.end()) {
    for (const Route& route : it->second) {
      if (route.method == r.method) {
        route.handler(w, r);
        return;
      }
    }
    for (const Route& route : it->second) w.headers().add("Allow", route.method);
    w.write_header(405);
    return;
  }
  for (const Mount& m : mounts_) {
    // The slash check keeps a mount at "/api" from taking "/apix", while "/api/x" matches.
    bool below =
        path.size() > m.prefix.size() && path[m.prefix.size()] == '/' && path.starts_with(m.prefix);
    if (path == m.prefix || below || m.prefix == "/") {
      std::size_t consumed = m.prefix == "/" ? 0 : m.prefix.size();
      r.routed_prefix += consumed;
      m.handler(w, r);
      // Restored so that middlewares around this router see their own prefix length again after
      // the call.
      r.routed_prefix -= consumed;
      return;
    }
  }
  error(w, "404 page not found", 404);
}

}  // namespace vell::http
