/*
 * A set of I/O threads accepts connections and runs their asynchronous work, while the lanes'
 * threads run handlers. Each connection has a strand of its own, and the acceptor has another;
 * work from other threads is posted to them. The connection table and its counts are shared by all
 * of these and guarded by mu_, whereas the request memory budget is an atomic counter. Callers run
 * listen, then serve, which blocks until shutdown or a listener failure releases the work guard
 * and the I/O context runs dry.
 */
#include "http/server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/server_core.h"

namespace vell::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Connections past the cap that are still answered 503 (the rest are closed
// unanswered): enough to tell a burst why, too few to cost much.
std::size_t refusal_allowance(std::size_t cap) { return cap / 8 + 8; }

}  // namespace

ServerCore::ServerCore(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
  // At least one lane must exist, or lane_for would compute size() - 1 on an empty list.
  if (options_.lanes.empty()) options_.lanes.emplace_back();
  for (const auto& lane : options_.lanes) lanes_.push_back(std::make_unique<Lane>(lane));
}

Lane& ServerCore::lane_for(const Request& r) {
  std::size_t i = options_.lane_of ? options_.lane_of(r) : 0;
  // An index past the end falls to the last lane: with 2 lanes, index 5 selects lane 1.
  return *lanes_[std::min(i, lanes_.size() - 1)];
}

// Finds the served connection that has been idle longest; the caller holds mu_. An idle_since of
// max() marks a busy connection, which is passed over. One not yet kept alive after a reply is
// also spared until idle_grace has passed, so a newcomer has time to send its request.
std::map<Connection*, ServerCore::Entry>::iterator ServerCore::idle_victim(Clock::time_point now) {
  auto victim = connections_.end();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    const Entry& e = it->second;
    if (!e.served || e.idle_since == Clock::time_point::max()) continue;
    if (!e.kept && now - e.idle_since < options_.idle_grace) continue;
    if (victim == connections_.end() || e.idle_since < victim->second.idle_since) victim = it;
  }
  return victim;
}

ServerCore::Admission ServerCore::add(Connection* c, const std::shared_ptr<Connection>& strong,
                                      std::shared_ptr<Connection>& evict) {
  std::lock_guard<std::mutex> g(mu_);
  if (stopping_ && !admit_late_) return Admission::Drop;
  if (served_ >= options_.max_connections) {
    // A flood of silent sockets must not shut out a real client or a
    // probe: the longest idle one gives up its place.
    if (auto victim = idle_victim(Clock::now()); victim != connections_.end()) {
      evict = victim->second.connection.lock();  // released by the caller, outside mu_
      // The lock fails when the connection is already being destroyed; then no place is freed here
      // and the newcomer takes the refusal path below.
      if (evict) {
        // The place is given up in the counts now, before the socket closes. The evicted mark
        // keeps remove from lowering a count a second time, and the max() time keeps the entry
        // from counting as idle.
        victim->second.served = false;
        victim->second.evicted = true;
        victim->second.idle_since = Clock::time_point::max();
        --served_;
        ++evicted_total_;
      }
    }
  }
  if (served_ < options_.max_connections) {
    ++served_;
    connections_.emplace(c, Entry{strong, true, stopping_});
    return stopping_ ? Admission::Draining : Admission::Serve;
  }
  ++refused_total_;
  // With a cap of 1000 the allowance is 1000 / 8 + 8 = 133 connections being refused at once;
  // beyond that they are dropped without a table entry.
  if (refusing_ >= refusal_allowance(options_.max_connections)) return Admission::Drop;
  ++refusing_;
  connections_.emplace(c, Entry{strong, false, stopping_});
  return Admission::Refuse;
}

// Needs mu_ held. Shutdown waits on this, so that connections opened during the drain do not
// prolong its first phase.
bool ServerCore::early_connections() const {
  return std::ranges::any_of(connections_, [](const auto& e) { return !e.second.late; });
}

void ServerCore::remove(Connection* c) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = connections_.find(c);
  if (it == connections_.end()) return;
  // An entry counts in exactly one of served_ and refusing_, except an evicted one, whose place
  // was already given back in add.
  if (!it->second.evicted) --(it->second.served ? served_ : refusing_);
  connections_.erase(it);
  // Wakes shutdown, whose wait conditions depend on the entries left in the table.
  changed_.notify_all();
}

void ServerCore::set_idle(Connection* c, Clock::time_point since, bool kept) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = connections_.find(c);
  if (it == connections_.end() || it->second.evicted) return;
  it->second.idle_since = since;
  it->second.kept = kept;
}

void ServerCore::set_busy(Connection* c) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = connections_.find(c);
  if (it != connections_.end()) it->second.idle_since = Clock::time_point::max();
}

bool ServerCore::take_memory(std::uint64_t bytes) {
  std::uint64_t held = memory_held_.load(std::memory_order_relaxed);
  do {
    // Subtracting from the limit avoids the overflow that held + bytes could cause. With a limit
    // of 100 and 70 held, a request for 40 fails because 70 > 60. When another thread changes the
    // counter first, the exchange reloads held and the test runs again.
    if (bytes > options_.max_request_memory || held > options_.max_request_memory - bytes) {
      return false;
    }
  } while (!memory_held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void ServerCore::give_memory(std::uint64_t bytes) {
  memory_held_.fetch_sub(bytes, std::memory_order_relaxed);
}

ServerStats ServerCore::stats() const {
  ServerStats s;
  {
    std::lock_guard<std::mutex> g(mu_);
    s.connections = served_;
    s.connections_refused = refused_total_;
    s.connections_evicted = evicted_total_;
  }
  s.max_connections = options_.max_connections;
  s.request_memory = memory_held_.load(std::memory_order_relaxed);
  s.max_request_memory = options_.max_request_memory;
  s.memory_refused = memory_refused_.load(std::memory_order_relaxed);
  // Each lane takes its own snapshot under its own mutex, so figures of different lanes may be
  // from slightly different moments.
  for (const auto& lane : lanes_) s.lanes.push_back(lane->stats());
  return s;
}

class Server::Impl : public ServerCore {
 public:
  Impl(Handler handler, ServerOptions options)
      : ServerCore(std::move(handler), std::move(options)),
        acceptor_(asio::make_strand(ioc_)),
        retry_(acceptor_.get_executor()),
        guard_(asio::make_work_guard(ioc_)) {}

  // Handlers finish before the I/O context (which they post to) goes away.
  ~Impl() {
    // The lanes belong to the base class, which is destroyed after this class's members; leaving
    // the joins to their destructors would let handlers run on after ioc_ is gone.
    for (auto& lane : lanes_) lane->stop();
  }

  Result<> listen(std::string_view address);
  Result<> serve();
  bool shutdown(std::chrono::milliseconds bound);
  std::uint16_t port() const { return port_; }

 private:
  void run();
  void accept();
  void on_accept(error_code ec, tcp::socket socket);
  // Closes every connection now (after the shutdown bound, or when the
  // listener fails).
  void close_all();
  // The steps of a graceful stop: no more accepting; the open connections
  // (only those admitted before the drain, when `early`) close once idle.
  void close_acceptor();
  void stop_connections(bool early);
  void release();

  // Declared before the acceptor, timer and guard, so that it is built before them and outlives
  // them.
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  // Keeps ioc_.run() from returning while nothing is pending; release() drops it to let the
  // threads leave.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::optional<Error> failure_;
  std::uint16_t port_ = 0;
};

namespace {

// Accept failures that pass (out of descriptors or memory, an aborted
// handshake): the listener waits a moment and goes on.
bool is_temporary(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::try_again;
}

Result<std::vector<tcp::endpoint>> endpoints_for(asio::io_context& ioc, std::string_view host,
                                                 std::uint16_t port) {
  if (host.empty()) {
    // IPv6 comes first because its socket can take IPv4 clients too; the IPv4 endpoint is the
    // fallback where no IPv6 socket can be opened.
    return std::vector<tcp::endpoint>{tcp::endpoint(tcp::v6(), port),
                                      tcp::endpoint(tcp::v4(), port)};
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(addr, port)};
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return fail("lookup " + std::string(host) + ": " + ec.message());
  std::vector<tcp::endpoint> out;
  for (const auto& r : results) out.push_back(r.endpoint());
  return out;
}

}  // namespace

Result<> Server::Impl::listen(std::string_view address) {
  std::string prefix = "listen tcp " + std::string(address);
  // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and "8080" despite the
  // colons in the host.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail(prefix + ": missing port in address");
  std::string_view host = address.substr(0, colon);
  std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end check refuses trailing text such as "80x", and the range check refuses "70000", which
  // fits an unsigned but not a port.
  if (port_text.empty() || perr != std::errc{} || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return fail(prefix + ": invalid port");
  }
  auto endpoints = endpoints_for(ioc_, host, static_cast<std::uint16_t>(port));
  if (!endpoints) return fail_wrap(prefix, endpoints.error());

  error_code ec;
  for (const auto& ep : *endpoints) {
    acceptor_.close(ec);
    if (acceptor_.open(ep.protocol(), ec)) continue;  // e.g. no IPv6 here
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    // ":port" serves IPv4 clients on the IPv6 socket as well.
    if (host.empty() && ep.protocol() == tcp::v6())
      acceptor_.set_option(asio::ip::v6_only(false), ec);
    // Only a failed open moves on to the next endpoint. A failed bind or listen ends the loop with
    // its error in ec, so a port already in use on IPv6 is reported instead of being passed over
    // for IPv4.
    if (acceptor_.bind(ep, ec)) break;
    if (acceptor_.listen(asio::socket_base::max_listen_connections, ec)) break;
    // Read back from the socket because port 0 asks the system to choose one.
    port_ = acceptor_.local_endpoint().port();
    return {};
  }
  acceptor_.close();
  return fail(prefix + ": bind: " + ec.message());
}

Result<> Server::Impl::serve() {
  if (!acceptor_.is_open()) return fail("http: server is not listening");
  for (auto& lane : lanes_) {
    if (auto started = lane->start(); !started) return fail_wrap("http", started.error());
  }
  // Posted so that the first accept runs on the acceptor's strand, once a thread runs the context.
  asio::post(acceptor_.get_executor(), [this] { accept(); });
  std::size_t n = options_.io_threads;
  // hardware_concurrency may return 0 when the count is unknown.
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  try {
    // Starts at 1 because the calling thread serves too: for n = 4, three threads are created.
    for (std::size_t i = 1; i < n; ++i) threads.emplace_back([this] { run(); });
  } catch (const std::system_error& e) {
    // Fewer I/O threads serve as well, only slower.
    std::fprintf(stderr, "http: started %zu of %zu I/O threads: %s\n", threads.size() + 1, n,
                 e.what());
  }
  run();
  for (auto& t : threads) t.join();
  // Read after the joins, when no I/O thread can still be writing it.
  if (failure_) return fail(*failure_);
  return {};
}

void Server::Impl::run() {
  // A failure escaping a completion handler (memory exhausted) costs that
  // handler's work, not the process: the thread goes back to serving.
  while (true) {
    try {
      // An io_context may be run again after a handler's exception without a restart, so looping
      // is enough.
      ioc_.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "http: failure in an I/O handler: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "http: failure in an I/O handler\n");
    }
  }
}

ServerStats Server::stats() const { return impl_->stats(); }

void Server::Impl::accept() {
  // The new strand becomes the socket's executor: one connection's handlers do not overlap, while
  // different connections run in parallel. The completion itself runs on the acceptor's strand.
  acceptor_.async_accept(asio::make_strand(ioc_), [this](error_code ec, tcp::socket socket) {
    on_accept(ec, std::move(socket));
  });
}

void Server::Impl::on_accept(error_code ec, tcp::socket socket) {
  if (!acceptor_.is_open()) return;  // closed by shutdown
  if (ec == asio::error::operation_aborted) return;
  if (ec && is_temporary(ec)) {
    // The pause keeps a lasting shortage, such as no free descriptors, from turning into a busy
    // loop of failing accepts.
    retry_.expires_after(std::chrono::milliseconds(10));
    retry_.async_wait([this](error_code wait_ec) {
      if (!wait_ec && acceptor_.is_open()) accept();
    });
    return;
  }
  if (ec) {
    // Any other failure ends the server: the error is kept for serve to return, open connections
    // are closed, and dropping the guard lets the I/O threads finish.
    failure_ = Error("accept tcp: " + ec.message());
    acceptor_.close(ec);
    close_all();
    release();
    return;
  }
  try {
    auto c = std::make_shared<Connection>(*this, std::move(socket));
    // The captured pointer keeps the connection alive until start has run on its own strand.
    asio::dispatch(c->executor(), [c] { c->start(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http: dropped a connection: %s\n", e.what());
  }
  accept();
}

bool Server::Impl::shutdown(std::chrono::milliseconds bound) {
  // Both phases share this one time limit: with a bound of 10 seconds, a first phase of 7 leaves 3
  // for the late connections.
  const auto until = std::chrono::steady_clock::now() + bound;
  const bool answer_late =
      std::ranges::any_of(lanes_, [](const auto& lane) { return lane->serves_while_draining(); });
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    // While set, add still admits connections, marked late, so that lanes serving during the drain
    // can answer them.
    admit_late_ = answer_late;
  }
  if (!answer_late) close_acceptor();
  stop_connections(/*early=*/true);
  bool finished;
  {
    std::unique_lock<std::mutex> lock(mu_);
    finished = changed_.wait_until(lock, until, [&] { return !early_connections(); });
    // Cleared in the same lock hold that ended the wait, so add drops newcomers from here on and
    // the table can only shrink.
    admit_late_ = false;
  }
  if (answer_late) {
    // What was in flight is done: the connections opened meanwhile get
    // their one reply, and nothing more is accepted.
    close_acceptor();
    stop_connections(/*early=*/false);
    std::unique_lock<std::mutex> lock(mu_);
    // The wait stands on the left of && so that it takes place even when the first phase timed
    // out; the other order would skip it.
    finished = changed_.wait_until(lock, until, [&] { return connections_.empty(); }) && finished;
  }
  if (!finished) close_all();
  release();
  return finished;
}

void Server::Impl::close_acceptor() {
  // Shutdown runs on its caller's thread, and an acceptor must not be used from two threads at
  // once, so the close goes through its strand. The timer is cancelled too, in case an accept
  // retry is pending.
  asio::post(acceptor_.get_executor(), [this] {
    error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
  });
}

void Server::Impl::stop_connections(bool early) {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& [p, entry] : connections_) {
      if (early && entry.late) continue;
      if (auto c = entry.connection.lock()) live.push_back(std::move(c));
    }
  }
  // Posted because a connection's state is touched only on its strand; the captured pointer keeps
  // it alive until then.
  for (auto& c : live) asio::post(c->executor(), [c] { c->stop(); });
}

void Server::Impl::close_all() {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard<std::mutex> g(mu_);
    // A listener failure gets here without shutdown, so the flag is set here as well to make add
    // turn away connections not yet registered.
    stopping_ = true;
    for (auto& [p, entry] : connections_) {
      if (auto c = entry.connection.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) asio::post(c->executor(), [c] { c->force_close(); });
}

void Server::Impl::release() {
  // Shutdown and a failing accept may both get here from different threads; the mutex orders them,
  // and a second reset does nothing.
  std::lock_guard<std::mutex> g(mu_);
  guard_.reset();
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() = default;

Result<> Server::listen(std::string_view address) { return impl_->listen(address); }
std::uint16_t Server::port() const { return impl_->port(); }
Result<> Server::serve() { return impl_->serve(); }
bool Server::shutdown(std::chrono::milliseconds bound) { return impl_->shutdown(bound); }

}  // namespace vell::http
