// One accepted connection: reads requests, hands each to the worker pool,
// writes the replies in order, and enforces the time-outs and body limit.
// Every member runs on the connection's strand.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "http/message.h"

namespace vell::http {

class ServerCore;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore& server, boost::asio::ip::tcp::socket socket);
  ~Connection();

  void start();
  // Graceful stop: an idle connection closes now, a busy one after its reply.
  void stop();
  // Immediate stop: closes the socket and cancels a running handler.
  void force_close();

  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  enum class Phase { idle, reading, handling, writing, draining, closed };
  struct Job;

  void read_next();
  void do_read();
  void on_read(boost::system::error_code ec, std::size_t n);
  void parse();
  void on_header();
  void refuse(int status);
  void dispatch(const Handler& handler, Request request, bool watch);
  void on_handled(const std::shared_ptr<Job>& job);
  void write_reply(const std::shared_ptr<Job>& job);
  void on_written(boost::system::error_code ec);
  void send_continue();
  void linger();
  void close();
  void arm(std::chrono::steady_clock::time_point deadline);
  void on_timer(boost::system::error_code ec);

  ServerCore& server_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::string remote_addr_;
  Phase phase_ = Phase::idle;
  bool reading_ = false;  // a read is pending
  bool header_checked_ = false;
  bool stopping_ = false;          // graceful stop asked: close after this reply
  bool close_after_ = false;       // this reply ends the connection
  bool peer_gone_ = false;         // the client closed its side
  bool write_expired_ = false;     // the reply can no longer be delivered
  bool continue_pending_ = false;  // "100 Continue" being written
  std::shared_ptr<Job> deferred_;  // reply waiting for "100 Continue" to go out
  std::chrono::steady_clock::time_point write_deadline_;
  std::chrono::steady_clock::time_point deadline_;  // of the current phase
  bool timer_waiting_ = false;
  ContextPtr ctx_;    // of the request being handled
  std::string head_;  // reply head being written
  std::shared_ptr<Job> writing_;
  std::vector<char> scratch_;  // reads land here, then join buffer_
  std::size_t drained_ = 0;
};

}  // namespace vell::http
