// The HTTP/1.1 server: owns listening, connections, framing, time-outs and
// the request body limit. It knows nothing of routes or endpoints: every
// complete request goes to one Handler.
//
// Asio I/O threads read and write the connections (keep-alive, pipelined
// requests answered in order); each handler runs on a WorkerPool thread, so
// a handler may block without stalling other connections. While a handler
// runs, the connection watches its socket: when the client closes it, the
// request's context is cancelled.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/message.h"

namespace vell::http {

struct ServerOptions {
  // Time to receive a whole request, body included (also the longest wait
  // for the next request on an idle keep-alive connection).
  std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
  // Time from the end of the request headers to the end of the reply.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  // Larger request bodies are refused with 413 without being read, and the
  // connection is closed.
  std::uint64_t max_body_size = 5242880;
  // Largest request head (request line and header fields).
  std::uint32_t max_header_size = 1 << 20;
  // Writes the 413 reply. It gets the request's method, target and headers
  // with an empty body. Unset: a plain-text 413.
  Handler too_large;
  // Asio threads; 0 means one per hardware thread.
  std::size_t io_threads = 0;
  // Worker threads kept alive while idle.
  std::size_t idle_workers = 4;
};

class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  // Waits for running handlers to return.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on "host:port"; an empty host (":9813") means every
  // interface, port 0 a free port.
  Result<> listen(std::string_view address);
  // The bound port (after listen).
  std::uint16_t port() const;

  // Serves until shutdown() and returns success then; returns an error when
  // the listener fails.
  Result<> serve();

  // Graceful stop, callable from any thread: stops accepting, closes idle
  // connections, lets requests in flight finish and closes their connections
  // after the reply. After `bound`, remaining connections are closed and
  // their handlers' contexts cancelled. Returns true when everything
  // finished within the bound. serve() returns once this is done.
  bool shutdown(std::chrono::milliseconds bound);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vell::http
