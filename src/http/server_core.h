// What connections share: options, the handlers, the lanes and the registry
// of live connections (the connection cap and shutdown use it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "http/lane.h"
#include "http/message.h"
#include "http/server.h"

namespace vell::http {

class Connection;

class ServerCore {
 public:
  ServerCore(Handler handler, ServerOptions options);

  const ServerOptions& options() const { return options_; }
  const Handler& handler() const { return handler_; }
  const Handler& refused() const { return options_.refused; }
  // The lane a request goes to.
  Lane& lane_for(const Request& r);

  // What a new connection may do.
  enum class Admission {
    Serve,     // within the cap
    Draining,  // within the cap while the server drains: one request, by a
               // lane that serves while draining, then close
    Refuse,    // past the cap: answer 503 and close
    Drop,      // past the cap and its refusals, or stopping: close at once
  };
  Admission add(Connection* c, const std::shared_ptr<Connection>& strong);
  void remove(Connection* c);

  ServerStats stats() const;

 protected:
  struct Entry {
    std::weak_ptr<Connection> connection;
    bool served;
    bool late;  // admitted while draining: the drain does not wait for it
  };
  // Whether a connection admitted before the drain is still open (under mu_).
  bool early_connections() const;

  Handler handler_;
  ServerOptions options_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<Connection*, Entry> connections_;
  std::size_t served_ = 0;
  std::size_t refusing_ = 0;
  std::uint64_t refused_total_ = 0;
  bool stopping_ = false;
  bool admit_late_ = false;  // stopping, and still answering new connections
};

}  // namespace vell::http
