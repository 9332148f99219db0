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
  // At the cap, an idle connection may give up its place: `evict` is then
  // set to it, and the caller closes it.
  Admission add(Connection* c, const std::shared_ptr<Connection>& strong,
                std::shared_ptr<Connection>& evict);
  void remove(Connection* c);
  // A connection became idle (waiting for a request's first byte; `kept`:
  // after serving one), or stopped being idle.
  void set_idle(Connection* c, Clock::time_point since, bool kept);
  void set_busy(Connection* c);

  // The request memory budget: take() reserves bytes if the budget has
  // room for them, give() returns them.
  bool take_memory(std::uint64_t bytes);
  void give_memory(std::uint64_t bytes);
  void note_memory_refused() { memory_refused_.fetch_add(1, std::memory_order_relaxed); }

  ServerStats stats() const;

 protected:
  std::atomic<std::uint64_t> memory_held_{0};
  std::atomic<std::uint64_t> memory_refused_{0};
  struct Entry {
    std::weak_ptr<Connection> connection;
    bool served;
    bool late;             // admitted while draining: the drain does not wait for it
    bool evicted = false;  // gave up its place (no longer counted)
    bool kept = false;     // idle between requests
    Clock::time_point idle_since = Clock::time_point::max();  // max: not idle
  };
  // The idle connection to close for a new one, or end() (under mu_).
  std::map<Connection*, Entry>::iterator idle_victim(Clock::time_point now);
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
  std::uint64_t evicted_total_ = 0;
  bool stopping_ = false;
  bool admit_late_ = false;  // stopping, and still answering new connections
};

}  // namespace vell::http
