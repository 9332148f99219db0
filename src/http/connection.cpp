#include "http/connection.h"

#include <array>
#include <boost/beast/http/error.hpp>
#include <cstdio>
#include <cstring>

#include "http/server_core.h"
#include "http/status.h"
#include "http/wire.h"

namespace vell::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
// While a request waits or is handled, the socket is read to notice a client
// that goes away; bytes of pipelined requests are kept, up to this much.
// Past it the socket is left alone until the reply is out (a close then goes
// unnoticed).
constexpr std::size_t kWatchLimit = 64 * 1024;

// The memory budget is taken in steps of this much, not per read.
constexpr std::uint64_t kHoldStep = 16 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string format_endpoint(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  std::string out = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return out + ":" + std::to_string(ep.port());
}

void report_failure(const std::string& remote, std::string_view what) {
  std::fprintf(stderr, "http: panic serving %s: %.*s\n", remote.c_str(),
               static_cast<int>(what.size()), what.data());
}

// The head of a request refused before its head could be read.
Request unread_request() {
  Request r;
  r.target = "/";
  r.path = "/";
  return r;
}

}  // namespace

struct Connection::Job {
  Request request;
  Response response;
  ContextPtr ctx;
  Lane* lane = nullptr;
  std::shared_ptr<Lane::Ticket> ticket;
  bool keep_alive = true;
  bool aborted = false;

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // A reply that was never written in full reached nobody.
  ~Job() { response.done(0); }
};

Connection::Connection(ServerCore& server, tcp::socket socket)
    : server_(server),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      scratch_(kReadChunk) {
  error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  remote_addr_ = ec ? std::string("unknown:0") : format_endpoint(ep);
  socket_.set_option(tcp::no_delay(true), ec);
}

Connection::~Connection() { server_.remove(this); }

void Connection::start() {
  head_until_ = Clock::now() + server_.options().head_timeout;
  std::shared_ptr<Connection> evict;
  auto admission = server_.add(this, shared_from_this(), evict);
  if (evict) asio::post(evict->executor(), [evict] { evict->force_close(); });
  switch (admission) {
    case ServerCore::Admission::Serve:
      read_next();
      return;
    case ServerCore::Admission::Draining:
      late_ = true;
      read_next();
      stop_asked_ = true;  // one request, then close
      return;
    case ServerCore::Admission::Refuse:
      received_ = Clock::now();
      deadline_ = received_ + server_.options().request_timeout;
      refuse(503, unread_request(), /*close=*/true);
      return;
    case ServerCore::Admission::Drop:
      close();
      return;
  }
}

void Connection::stop() {
  stop_asked_ = true;
  if (state_ == State::Idle) close();
}

void Connection::force_close() { close(); }

// ---- states and their expiries ----------------------------------------

Clock::time_point Connection::expiry_of(State state) const {
  const ServerOptions& o = server_.options();
  switch (state) {
    case State::Idle:
      return served_any_ ? entered_ + o.idle_timeout : head_until_;
    case State::Reading:
      return header_seen_ ? deadline_ : std::min(deadline_, head_until_);
    case State::Queued:
      return deadline_;
    case State::Handling:
    case State::Writing:
      return deadline_ + o.write_grace;
    case State::Lingering:
      return entered_ + o.linger_time;
    case State::Closed:
      break;
  }
  return Clock::time_point::max();
}

void Connection::enter(State state) {
  // The registry knows which connections are idle: at the cap, they are the
  // ones closed to make room.
  if (state == State::Idle || state == State::Lingering) {
    // Lingering, the connection has nothing more to give: closed first.
    server_.set_idle(this, Clock::now(), served_any_ || state == State::Lingering);
  } else if (state_ == State::Idle || state_ == State::Lingering) {
    server_.set_busy(this);
  }
  state_ = state;
  entered_ = Clock::now();
  if (state == State::Closed) {
    timer_.cancel();
    return;
  }
  Clock::time_point at = expiry_of(state);
  // A later expiry needs no new wait: the pending one fires first and waits
  // again for the rest. Expiries mostly move later, so a busy keep-alive
  // connection costs about one timer wake-up per time-out, not one per state.
  if (timer_waiting_ && timer_.expiry() <= at) return;
  timer_.expires_at(at);
  timer_waiting_ = true;
  timer_.async_wait([self = shared_from_this()](error_code ec) { self->on_timer(ec); });
}

void Connection::on_timer(error_code ec) {
  if (ec == asio::error::operation_aborted) return;  // replaced by a sooner wait, or closed
  timer_waiting_ = false;
  if (state_ == State::Closed) return;
  Clock::time_point at = expiry_of(state_);
  if (Clock::now() < at) {
    timer_.expires_at(at);
    timer_waiting_ = true;
    timer_.async_wait([self = shared_from_this()](error_code e) { self->on_timer(e); });
    return;
  }
  expire();
}

void Connection::expire() {
  if (state_ == State::Queued && job_) {
    // No worker came in time: the request leaves its lane and is told so.
    if (job_->lane->withdraw(job_->ticket)) {
      auto job = std::move(job_);
      refuse(503, std::move(job->request), /*close=*/true);
      return;
    }
    // A worker took it in this instant: it is being handled.
    enter(State::Handling);
    return;
  }
  // Reading too slowly, idle too long, or a reply that can no longer be
  // delivered in time (the handler's context is cancelled).
  close();
}

// ---- reading ----------------------------------------------------------

void Connection::read_next() {
  release_held();
  if (stop_asked_) {
    close();
    return;
  }
  parser_.emplace();
  parser_->header_limit(server_.options().max_header_size);
  parser_->body_limit(server_.options().max_body_size);
  header_seen_ = false;
  head_bytes_ = 0;
  close_after_ = false;
  lane_ = nullptr;
  if (buffer_.size() == 0) {
    enter(State::Idle);
    if (!read_pending_) do_read();
    return;
  }
  received_ = Clock::now();
  deadline_ = received_ + server_.options().request_timeout;
  head_until_ = received_ + server_.options().head_timeout;
  enter(State::Reading);
  parse();
}

void Connection::do_read() {
  read_pending_ = true;
  socket_.async_read_some(
      asio::buffer(scratch_),
      [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); });
}

void Connection::watch() {
  if (!read_pending_ && buffer_.size() < kWatchLimit) do_read();
}

void Connection::on_read(error_code ec, std::size_t n) {
  read_pending_ = false;
  if (state_ == State::Closed) return;
  if (state_ == State::Lingering) {
    drained_ += n;
    if (ec || drained_ > server_.options().linger_bytes) {
      close();
    } else {
      do_read();
    }
    return;
  }
  if (n > 0) {
    auto dst = buffer_.prepare(n);
    std::memcpy(dst.data(), scratch_.data(), n);
    buffer_.commit(n);
  }
  if (state_ == State::Queued || state_ == State::Handling || state_ == State::Writing) {
    if (!ec) {
      watch();
      return;
    }
    // The client closed (or reset) its side: stop the work done for it. A
    // request still waiting leaves its lane, and its place is free.
    peer_gone_ = true;
    if (state_ == State::Queued) {
      close();  // leaves the lane
      return;
    }
    if (job_ && job_->ctx) job_->ctx->cancel();
    return;
  }
  if (ec) {
    close();
    return;
  }
  if (state_ == State::Idle) {
    // The request's time starts with its first byte.
    received_ = Clock::now();
    deadline_ = received_ + server_.options().request_timeout;
    // A new connection's head time runs from its opening.
    if (served_any_) head_until_ = received_ + server_.options().head_timeout;
    enter(State::Reading);
  }
  parse();
}

std::uint64_t Connection::needed() const {
  if (!parser_->is_header_done()) return buffer_.size();
  if (auto length = parser_->content_length()) return head_bytes_ + *length;
  return head_bytes_ + parser_->get().body().size() + buffer_.size();
}

bool Connection::hold(std::uint64_t bytes) {
  if (bytes <= held_) return true;
  // A step more than needed, so that a body arriving in pieces takes the
  // budget a few times rather than once per read; just what is needed when
  // the budget is tighter than that.
  const std::uint64_t want = (bytes / kHoldStep + 1) * kHoldStep;
  for (std::uint64_t amount : {want, bytes}) {
    if (server_.take_memory(amount - held_)) {
      held_ = amount;
      return true;
    }
  }
  return false;
}

void Connection::release_held() {
  server_.give_memory(held_);
  held_ = 0;
}

void Connection::parse() {
  while (state_ == State::Reading) {
    // Memory is budgeted before it is spent: a request that would pass the
    // budget is refused now, and the rest of it is never kept.
    if (!hold(needed())) {
      server_.note_memory_refused();
      refuse(503, header_seen_ ? head_request() : unread_request(), /*close=*/true);
      return;
    }
    if (buffer_.size() == 0 || (buffer_.size() < wire::kChunkedTailMin &&
                                parser_->is_header_done() && parser_->chunked())) {
      if (!read_pending_) do_read();
      return;
    }
    boost::beast::error_code ec;
    const bool in_head = !parser_->is_header_done();
    std::size_t used = parser_->put(buffer_.data(), ec);
    // The parser takes a head whole, so the head's bytes are all in view
    // here: a folded line (which the parser would join) is refused.
    if (!ec && in_head && parser_->is_header_done() &&
        wire::has_obs_fold({static_cast<const char*>(buffer_.data().data()), used})) {
      refuse(400, unread_request(), /*close=*/true);
      return;
    }
    buffer_.consume(used);
    if (in_head) head_bytes_ += used;
    if (ec == bhttp::error::need_more) {
      if (!read_pending_) do_read();
      return;
    }
    if (ec == bhttp::error::body_limit) {
      // The head has been read: the limit is checked against its length,
      // or against the chunks that follow it.
      refuse(413, head_request(), /*close=*/true);
      return;
    }
    if (ec == bhttp::error::header_limit) {
      refuse(431, unread_request(), /*close=*/true);
      return;
    }
    if (ec) {
      refuse(400, unread_request(), /*close=*/true);
      return;
    }
    if (parser_->is_header_done() && !header_seen_) {
      // The parser applies its head limit only while it looks for the
      // head's end, so a head a few bytes over the limit that arrives in
      // one piece would pass; the limit holds to the byte here.
      if (head_bytes_ > server_.options().max_header_size) {
        refuse(431, unread_request(), /*close=*/true);
        return;
      }
      on_header();
      if (state_ != State::Reading) return;  // refused on its head
      parser_->eager(true);
    }
    if (parser_->is_done()) {
      Request r = head_request();
      r.body = std::move(parser_->get().body());
      close_after_ = !parser_->get().keep_alive();
      dispatch(std::move(r));
      return;
    }
  }
}

Request Connection::head_request() const {
  const auto& msg = parser_->get();
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  r.version = static_cast<int>(msg.version());
  for (const auto& f : msg) r.headers.add(f.name_string(), f.value());
  if (!wire::split_target(r.target, r.path, r.raw_query)) r.path = "/";
  return r;
}

void Connection::on_header() {
  header_seen_ = true;
  const auto& msg = parser_->get();
  std::string path, query;
  if (!wire::split_target(msg.target(), path, query)) {
    refuse(400, unread_request(), /*close=*/true);
    return;
  }
  Request head = head_request();
  // Framing that a proxy in front may read differently is refused, and the
  // connection closed (its next bytes could not be trusted).
  if (!wire::framing_ok(head)) {
    refuse(400, std::move(head), /*close=*/true);
    return;
  }
  lane_ = &server_.lane_for(head);
  // No room in its lane, or a connection opened during the drain asking
  // for work the drain does not take: refused now, before its body is read
  // or kept.
  if (!lane_->has_room() || (late_ && !lane_->serves_while_draining())) {
    lane_->note_refused();
    refuse(503, std::move(head), /*close=*/true);
    return;
  }
  if (!hold(needed())) {
    server_.note_memory_refused();
    refuse(503, std::move(head), /*close=*/true);
    return;
  }
  // A client that asks first is told to send the body, unless it already has.
  if (msg.version() >= 11 && !parser_->is_done() && buffer_.size() == 0 &&
      equal_fold(msg[bhttp::field::expect], "100-continue")) {
    send_continue();
  }
}

void Connection::send_continue() {
  continue_pending_ = true;
  asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                    [self = shared_from_this()](error_code, std::size_t) {
                      self->continue_pending_ = false;
                      if (self->deferred_ && self->state_ != State::Closed) {
                        self->write_reply(std::exchange(self->deferred_, nullptr));
                      }
                    });
}

// ---- handling ---------------------------------------------------------

void Connection::run_handler(Job& job, const Handler& handler, const std::string& remote) {
  try {
    handler(job.response, job.request);
  } catch (const std::exception& e) {
    report_failure(remote, e.what());
    job.aborted = true;
  } catch (...) {
    report_failure(remote, "unknown exception");
    job.aborted = true;
  }
  job.ctx->cancel();
}

void Connection::dispatch(Request request) {
  auto job = std::make_shared<Job>();
  job->request = std::move(request);
  job->request.remote_addr = remote_addr_;
  job->request.received = received_;
  job->request.queued = Clock::now();
  if (const auto& timeout_of = server_.options().timeout_of) {
    if (auto own = timeout_of(job->request)) deadline_ = received_ + *own;
  }
  job->ctx = Context::with_deadline(Context::background(), deadline_);
  job->request.ctx = job->ctx;
  job->keep_alive = !close_after_;
  job->lane = lane_;
  if (lane_->runs_inline()) {
    // Cheap answers (probes) never wait for a worker: handled here, now.
    job_ = job;
    enter(State::Handling);
    lane_->run_inline([&] { run_handler(*job, server_.handler(), remote_addr_); });
    on_handled(job);
    return;
  }
  job->ticket = lane_->submit([self = shared_from_this(), job, ex = socket_.get_executor(),
                               handler = &server_.handler(), remote = remote_addr_] {
    asio::post(ex, [self, job] { self->on_started(job); });
    run_handler(*job, *handler, remote);
    asio::post(ex, [self, job] { self->on_handled(job); });
  });
  if (!job->ticket) {
    // Every worker busy and the queue full: refused at once.
    refuse(503, std::move(job->request), /*close=*/true);
    return;
  }
  job_ = job;
  enter(State::Queued);
  watch();
}

void Connection::on_started(const std::shared_ptr<Job>& job) {
  if (state_ == State::Queued && job_ == job) enter(State::Handling);
}

void Connection::on_handled(const std::shared_ptr<Job>& job) {
  if (state_ == State::Closed || job_ != job) return;
  if (job->aborted || peer_gone_) {
    close();
    return;
  }
  write_reply(job);
}

void Connection::refuse(int status, Request request, bool close) {
  auto job = std::make_shared<Job>();
  job->request = std::move(request);
  job->request.remote_addr = remote_addr_;
  job->request.received = received_;
  job->ctx = Context::with_deadline(Context::background(), deadline_);
  job->request.ctx = job->ctx;
  job->keep_alive = !close;
  if (close) close_after_ = true;
  job->response.write_header(status);
  if (const Handler& refused = server_.refused()) {
    try {
      refused(job->response, job->request);
    } catch (...) {
      report_failure(remote_addr_, "refused handler failed");
    }
  } else {
    job->response.headers().set("Content-Type", "text/plain; charset=utf-8");
    job->response.write(std::to_string(status) + " " + std::string(status_text(status)));
  }
  job->ctx->cancel();
  job_ = job;
  write_reply(job);
}

// ---- writing ----------------------------------------------------------

void Connection::write_reply(const std::shared_ptr<Job>& job) {
  if (continue_pending_) {
    deferred_ = job;
    return;
  }
  enter(State::Writing);
  const Request& req = job->request;
  bool keep = job->keep_alive && !close_after_ && !stop_asked_ && !peer_gone_ &&
              !equal_fold(job->response.headers().get("Connection"), "close");
  close_after_ = !keep;
  wire::ReplyHead how;
  how.version = req.version == 10 ? 10 : 11;
  how.keep_alive = keep;
  how.keep_alive_10 = req.version == 10 && keep;
  how.head_request = req.method == "HEAD";
  head_.clear();
  bool with_body = wire::write_head(job->response, how, head_);
  job_ = job;
  std::array<asio::const_buffer, 2> buffers{
      asio::buffer(head_), with_body ? asio::buffer(job->response.body()) : asio::const_buffer{}};
  asio::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
    self->on_written(ec);
  });
}

void Connection::on_written(error_code ec) {
  if (auto job = std::exchange(job_, nullptr)) {
    int status = job->response.status();
    job->response.done(ec ? 0 : (status == 0 ? 200 : status));
  }
  release_held();  // the request and its reply are done with
  if (state_ == State::Closed) return;
  if (ec) {
    close();
    return;
  }
  if (close_after_) {
    // Linger: stop sending, drop what still arrives for a while, close.
    // Closing with unread data would send a TCP reset, which can destroy
    // the reply before the client reads it: a client that sends its whole
    // body before reading (no "Expect: 100-continue") would see a broken
    // pipe instead of the 413.
    buffer_.clear();
    drained_ = 0;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    enter(State::Lingering);
    if (!read_pending_) do_read();
    return;
  }
  served_any_ = true;
  read_next();
}

void Connection::close() {
  if (state_ == State::Closed) return;
  const bool queued = state_ == State::Queued;
  enter(State::Closed);
  if (auto job = std::exchange(job_, nullptr)) {
    // A request still waiting does not run: it leaves its lane and frees its
    // place. A running one is told to stop.
    if (queued && job->lane->withdraw(job->ticket)) unserved(*job);
    if (job->ctx) job->ctx->cancel();
  }
  release_held();
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

void Connection::unserved(Job& job) {
  // The refused handler sees it as a 503 it was never sent, so that it is
  // on record like every other request.
  if (const Handler& refused = server_.refused()) {
    job.response.write_header(503);
    try {
      refused(job.response, job.request);
    } catch (...) {
      report_failure(remote_addr_, "refused handler failed");
    }
  }
  job.response.done(0);
}

}  // namespace vell::http
