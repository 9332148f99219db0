// The HTTP/1.1 server: owns listening, connections, framing, admission,
// time limits and the request body limit. It knows nothing of routes or
// endpoints: every complete request goes to one Handler.
//
// Asio I/O threads read and write the connections (keep-alive, pipelined
// requests answered in order). Handlers run in lanes (lane.h): a fixed set
// of worker threads each, with a bounded queue in front. A request the lane
// has no room for, or one whose time runs out while it waits, is refused
// with 503 at once. At the connection cap an idle connection is closed to
// make room; with none to close, new connections get a 503 and are closed. So overload is answered
// by refusing, never by a thread per request or a failed render.
//
// Each request has one deadline, counted from its first byte: reading it,
// waiting in the lane and handling it all run under it (the handler's
// context ends there), and the reply may take a short grace beyond it to be
// written. A handler that returns by the deadline is delivered. While a
// request waits or is handled, the connection watches its socket: when the
// client closes it, a waiting request leaves its lane and a running
// handler's context is cancelled.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/lane.h"
#include "http/message.h"

namespace vell::http {

struct ServerOptions {
  // A request's time from its first byte to the end of its handling.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
  // A request's own time instead, when this gives one (a long batch): it
  // counts from the same first byte but is decided once the request is
  // complete, so reading it keeps request_timeout. Unset: none has.
  std::function<std::optional<std::chrono::milliseconds>(const Request&)> timeout_of;
  // Time beyond request_timeout for writing a reply the handler finished.
  std::chrono::milliseconds write_grace = std::chrono::seconds(10);
  // Longest wait for the first byte of the next request on an idle
  // keep-alive connection.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  // Time to send a request head: from the connection's opening for its
  // first request, from the first byte for later ones. A connection that
  // sends no head in this time is closed.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // At the connection cap a new connection takes the place of an idle one:
  // one that has sent nothing for this long, or one idle between requests
  // (at once). The one idle longest goes first.
  std::chrono::milliseconds idle_grace = std::chrono::seconds(2);
  // Larger request bodies are refused with 413 without being read, and the
  // connection is closed.
  std::uint64_t max_body_size = 5242880;
  // Largest request head (request line and header fields).
  std::uint32_t max_header_size = 32 * 1024;
  // After a reply that ends the connection before the request was read
  // whole, what the client still sends is read and dropped (up to this much,
  // for at most this long) so that the reply reaches it.
  std::chrono::milliseconds linger_time = std::chrono::seconds(5);
  std::uint64_t linger_bytes = std::uint64_t{64} << 20;
  // Bytes of request heads and bodies held at once by all connections (a
  // body of declared length counts whole from its head on). A request that
  // would pass it is refused with 503 at once, before more of it is read.
  std::uint64_t max_request_memory = std::uint64_t{256} << 20;
  // Connections served at once. Past it, and with no idle connection to
  // close in its place (idle_grace), a new connection is answered 503 and
  // closed (a few at a time; beyond those it is closed unanswered).
  std::size_t max_connections = 1024;
  // The lanes handlers run in (at least one), and which lane a request goes
  // to, decided from its head (method, path, headers). Unset: lane 0.
  // While any lane serves_while_draining, a shutdown keeps accepting until
  // the requests in flight are done: a new connection gets one request
  // answered, by such a lane, or refused with 503 (so that a load balancer
  // asking for readiness hears "not ready" rather than nothing). Otherwise
  // the listener closes when the shutdown begins.
  std::vector<LaneOptions> lanes = {LaneOptions{}};
  std::function<std::size_t(const Request&)> lane_of;
  // Writes the reply to a request the server refuses by itself; the status
  // is already written: 400 malformed, 413 body too large, 431 head too
  // large, 503 no room in its lane, its time ran out while waiting, or too
  // many connections. It sees the request's head as far as it was read and
  // runs on an I/O thread, so it must be quick. Unset: a plain-text reply.
  // It also sees, as a 503 never sent, a request that left its lane unrun
  // because its client went away.
  Handler refused;
  // Asio threads; 0 means one per hardware thread.
  std::size_t io_threads = 0;
};

// What the server is doing, for operators and metrics.
struct ServerStats {
  std::size_t connections = 0;      // open and served now
  std::size_t max_connections = 0;  // the cap in force
  std::uint64_t connections_refused = 0;
  std::uint64_t connections_evicted = 0;  // idle ones closed to make room
  std::uint64_t request_memory = 0;       // bytes of requests held now
  std::uint64_t max_request_memory = 0;   // the budget in force
  std::uint64_t memory_refused = 0;       // requests refused for want of it
  std::vector<Lane::Stats> lanes;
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

  // Starts the lanes' workers and serves until shutdown(), and returns
  // success then; returns an error when the listener fails or the workers
  // cannot start.
  Result<> serve();

  // Graceful stop, callable from any thread: stops accepting (or, with a
  // lane that serves while draining, answers new connections as described
  // at ServerOptions::lanes until the rest is done), closes idle
  // connections, lets requests in flight (waiting or running) finish and
  // closes their connections after the reply. After `bound`, remaining
  // connections are closed and their handlers' contexts cancelled. Returns
  // true when everything finished within the bound. serve() returns once
  // this is done.
  bool shutdown(std::chrono::milliseconds bound);

  ServerStats stats() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vell::http
