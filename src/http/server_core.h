// What connections share: options, the handler, the worker pool and the
// registry of live connections used by shutdown.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "http/message.h"
#include "http/server.h"
#include "http/worker_pool.h"

namespace vell::http {

class Connection;

class ServerCore {
 public:
  ServerCore(Handler handler, ServerOptions options);

  const ServerOptions& options() const { return options_; }
  const Handler& handler() const { return handler_; }
  const Handler& too_large() const { return too_large_; }
  WorkerPool& workers() { return workers_; }

  // False when the server is stopping (the connection must close at once).
  bool add(Connection* c, const std::shared_ptr<Connection>& strong);
  void remove(Connection* c);

 protected:
  Handler handler_;
  ServerOptions options_;
  Handler too_large_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<Connection*, std::weak_ptr<Connection>> connections_;
  bool stopping_ = false;
  WorkerPool workers_;
};

}  // namespace vell::http
