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
// While a handler runs, the socket is read to notice a client that goes away;
// bytes of pipelined requests are kept, up to this much. Past it the socket
// is left alone until the reply is out (a close then goes unnoticed).
constexpr std::size_t kWatchLimit = 64 * 1024;
// After a reply that ends the connection, what the client still sends is
// read and dropped for a short while: closing with unread data would send a
// TCP reset that can destroy the reply before the client reads it.
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr std::size_t kLingerLimit = 256 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string format_endpoint(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  std::string out = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return out + ":" + std::to_string(ep.port());
}

Request header_request(const bhttp::request<bhttp::string_body>& msg) {
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  r.version = static_cast<int>(msg.version());
  for (const auto& f : msg) r.headers.add(f.name_string(), f.value());
  return r;
}

void report_failure(const std::string& remote, std::string_view what) {
  std::fprintf(stderr, "http: panic serving %s: %.*s\n", remote.c_str(),
               static_cast<int>(what.size()), what.data());
}

}  // namespace

struct Connection::Job {
  Request request;
  Response response;
  const Handler* handler = nullptr;
  ContextPtr ctx;
  bool keep_alive = true;
  bool aborted = false;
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
  if (!server_.add(this, shared_from_this())) {
    close();
    return;
  }
  read_next();
}

void Connection::stop() {
  stopping_ = true;
  if (phase_ == Phase::idle) close();
}

void Connection::force_close() { close(); }

void Connection::read_next() {
  if (stopping_) {
    close();
    return;
  }
  parser_.emplace();
  parser_->header_limit(server_.options().max_header_size);
  parser_->body_limit(server_.options().max_body_size);
  header_checked_ = false;
  close_after_ = false;
  write_expired_ = false;
  arm(Clock::now() + server_.options().read_timeout);
  if (buffer_.size() == 0) {
    phase_ = Phase::idle;
    if (!reading_) do_read();
    return;
  }
  phase_ = Phase::reading;
  parse();
}

void Connection::do_read() {
  reading_ = true;
  socket_.async_read_some(
      asio::buffer(scratch_),
      [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); });
}

void Connection::on_read(error_code ec, std::size_t n) {
  reading_ = false;
  if (phase_ == Phase::closed) return;
  if (phase_ == Phase::draining) {
    drained_ += n;
    if (ec || drained_ > kLingerLimit) {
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
  if (phase_ == Phase::handling || phase_ == Phase::writing) {
    if (ec) {
      // The client closed (or reset) its side: stop the work done for it.
      peer_gone_ = true;
      if (ctx_) ctx_->cancel();
    } else if (buffer_.size() < kWatchLimit) {
      do_read();
    }
    return;
  }
  if (ec) {
    close();
    return;
  }
  if (phase_ == Phase::idle) {
    // The whole-request time starts with its first bytes.
    phase_ = Phase::reading;
    arm(Clock::now() + server_.options().read_timeout);
  }
  parse();
}

void Connection::parse() {
  while (true) {
    if (buffer_.size() == 0) {
      if (!reading_) do_read();
      return;
    }
    boost::beast::error_code ec;
    std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) {
      if (!reading_) do_read();
      return;
    }
    if (ec == bhttp::error::body_limit) {
      refuse(413);
      return;
    }
    if (ec == bhttp::error::header_limit) {
      refuse(431);
      return;
    }
    if (ec) {
      refuse(400);
      return;
    }
    if (parser_->is_header_done() && !header_checked_) {
      header_checked_ = true;
      on_header();
      parser_->eager(true);
    }
    if (parser_->is_done()) {
      auto& msg = parser_->get();
      Request r = header_request(msg);
      r.body = std::move(msg.body());
      if (!wire::split_target(r.target, r.path, r.raw_query)) {
        refuse(400);
        return;
      }
      close_after_ = !msg.keep_alive();
      dispatch(server_.handler(), std::move(r), true);
      return;
    }
  }
}

void Connection::on_header() {
  write_deadline_ = Clock::now() + server_.options().write_timeout;
  const auto& msg = parser_->get();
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
                      if (self->deferred_ && self->phase_ != Phase::closed) {
                        self->write_reply(std::exchange(self->deferred_, nullptr));
                      }
                    });
}

void Connection::refuse(int status) {
  if (!header_checked_) write_deadline_ = Clock::now() + server_.options().write_timeout;
  close_after_ = true;
  if (status == 413 && server_.too_large()) {
    // The reply goes through the too-large handler; the body stays unread.
    Request r = header_request(parser_->get());
    if (!wire::split_target(r.target, r.path, r.raw_query)) r.path = "/";
    dispatch(server_.too_large(), std::move(r), false);
    return;
  }
  auto job = std::make_shared<Job>();
  job->keep_alive = false;
  auto& w = job->response;
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  w.write_header(status);
  w.write(std::to_string(status));
  w.write(" ");
  w.write(status_text(status));
  phase_ = Phase::handling;
  arm(write_deadline_);
  write_reply(job);
}

void Connection::dispatch(const Handler& handler, Request request, bool watch) {
  auto job = std::make_shared<Job>();
  job->handler = &handler;
  job->ctx = Context::with_cancel(Context::background());
  job->request = std::move(request);
  job->request.remote_addr = remote_addr_;
  job->request.ctx = job->ctx;
  job->keep_alive = !close_after_;
  ctx_ = job->ctx;
  phase_ = Phase::handling;
  arm(write_deadline_);
  // Watch the socket for a client that goes away (not when refusing: the
  // rest of the request is not to be read).
  if (watch && !reading_ && buffer_.size() < kWatchLimit) do_read();

  server_.workers().submit(
      [self = shared_from_this(), job, ex = socket_.get_executor(), remote = remote_addr_] {
        try {
          (*job->handler)(job->response, job->request);
        } catch (const AbortHandler&) {
          job->aborted = true;
        } catch (const std::exception& e) {
          report_failure(remote, e.what());
          job->aborted = true;
        } catch (...) {
          report_failure(remote, "unknown exception");
          job->aborted = true;
        }
        job->ctx->cancel();
        asio::post(ex, [self, job] { self->on_handled(job); });
      });
}

void Connection::on_handled(const std::shared_ptr<Job>& job) {
  ctx_.reset();
  if (phase_ == Phase::closed) return;
  if (job->aborted || write_expired_) {
    close();
    return;
  }
  write_reply(job);
}

void Connection::write_reply(const std::shared_ptr<Job>& job) {
  if (continue_pending_) {
    deferred_ = job;
    return;
  }
  phase_ = Phase::writing;
  const Request& req = job->request;
  bool keep = job->keep_alive && !close_after_ && !stopping_ && !peer_gone_ &&
              !equal_fold(job->response.headers().get("Connection"), "close");
  close_after_ = !keep;
  wire::ReplyHead how;
  how.version = req.version == 10 ? 10 : 11;
  how.keep_alive = keep;
  how.keep_alive_10 = req.version == 10 && keep;
  how.head_request = req.method == "HEAD";
  head_.clear();
  bool with_body = wire::write_head(job->response, how, head_);
  writing_ = job;
  std::array<asio::const_buffer, 2> buffers{
      asio::buffer(head_), with_body ? asio::buffer(job->response.body()) : asio::const_buffer{}};
  asio::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
    self->on_written(ec);
  });
}

void Connection::on_written(error_code ec) {
  writing_.reset();
  if (phase_ == Phase::closed) return;
  if (ec) {
    close();
    return;
  }
  if (close_after_) {
    linger();
    return;
  }
  read_next();
}

void Connection::linger() {
  phase_ = Phase::draining;
  buffer_.clear();
  drained_ = 0;
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  arm(Clock::now() + kLinger);
  if (!reading_) do_read();
}

void Connection::close() {
  if (phase_ == Phase::closed) return;
  phase_ = Phase::closed;
  if (ctx_) ctx_->cancel();
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  timer_.cancel();
}

void Connection::arm(Clock::time_point deadline) {
  deadline_ = deadline;
  // A later deadline needs no new wait: the pending one fires first and
  // waits again for the rest. Deadlines mostly move later, so a connection
  // costs one timer wake-up per time-out period rather than per request.
  if (timer_waiting_ && timer_.expiry() <= deadline) return;
  timer_.expires_at(deadline);
  timer_waiting_ = true;
  timer_.async_wait([self = shared_from_this()](error_code ec) { self->on_timer(ec); });
}

void Connection::on_timer(error_code ec) {
  if (ec == asio::error::operation_aborted) return;  // replaced by a sooner wait, or closed
  timer_waiting_ = false;
  if (phase_ == Phase::closed) return;
  if (Clock::now() < deadline_) {
    arm(deadline_);
    return;
  }
  if (phase_ == Phase::handling) {
    // The handler runs to its end, but its reply can no longer be delivered.
    write_expired_ = true;
    return;
  }
  close();
}

}  // namespace vell::http
