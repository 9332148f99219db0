// Path router: exact matches per method, mounted sub-routers for route groups
// and middlewares around the routing. No trailing-slash variants and no
// automatic HEAD for GET routes.
//
//   unknown path                 404 "404 page not found\n" (plain text)
//   known path, other method     405, one "Allow" value per registered
//                                method, empty body
//   method unknown to HTTP       405 without "Allow"
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"

namespace vell::http {

class Router : public std::enable_shared_from_this<Router> {
 public:
  static std::shared_ptr<Router> create() { return std::make_shared<Router>(); }

  // Wraps the routing of this router; the first middleware is outermost.
  // Add middlewares before taking handler().
  void use(Middleware m);
  void handle(std::string_view method, std::string_view path, Handler h);
  void get(std::string_view path, Handler h) { handle("GET", path, std::move(h)); }
  void post(std::string_view path, Handler h) { handle("POST", path, std::move(h)); }
  // Serves every path equal to `prefix` or below "prefix/" with `sub`, which
  // sees the path without the prefix ("/" for the prefix itself).
  void mount(std::string_view prefix, std::shared_ptr<Router> sub);

  // The handler of this router: its middlewares around the routing.
  Handler handler();

 private:
  struct Route {
    std::string method;
    Handler handler;
  };
  struct Mount {
    std::string prefix;
    Handler handler;
  };

  void route(Response& w, Request& r) const;

  std::vector<Middleware> middlewares_;
  std::map<std::string, std::vector<Route>, std::less<>> routes_;
  std::vector<Mount> mounts_;
};

}  // namespace vell::http
