// One accepted connection: reads requests, puts each in its lane, writes the
// replies in order, and enforces the request's deadline and the body limit.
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
#include "http/lane.h"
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
  // Immediate stop: closes the socket and cancels a running handler (also
  // how an idle connection gives up its place at the cap).
  void force_close();

  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  // The life of a connection, one state at a time. Each state has one
  // expiry, and what happens when it passes:
  //   idle       next request's first byte  idle_timeout   close
  //              (a new connection's)       head_timeout   close
  //   reading    the request arriving       deadline       close
  //              (its head)                 head_timeout   close
  //   queued     waiting in its lane        deadline       leave the lane, 503
  //   handling   its handler running        deadline+grace close, cancel it
  //   writing    the reply going out        deadline+grace close
  //   lingering  reply sent, draining       kLinger        close
  //   closed     -
  // The deadline is the request's first byte plus request_timeout. Moves:
  // idle->reading (first byte); reading->queued (request complete);
  // reading|queued->writing (refused: 400, 413, 431, 503);
  // queued->handling (a worker took it); handling->writing (handler done);
  // writing->idle|reading (kept alive) or ->lingering; any->closed.
  enum class State { Idle, Reading, Queued, Handling, Writing, Lingering, Closed };
  struct Job;

  void enter(State state);
  Clock::time_point expiry_of(State state) const;
  void on_timer(boost::system::error_code ec);
  void expire();

  void read_next();
  void do_read();
  void on_read(boost::system::error_code ec, std::size_t n);
  void watch();
  void parse();
  void on_header();
  void dispatch(Request request);
  // Runs the handler of a job (on a worker, or inline) and ends its context.
  static void run_handler(Job& job, const Handler& handler, const std::string& remote);
  void on_started(const std::shared_ptr<Job>& job);
  void on_handled(const std::shared_ptr<Job>& job);
  // Answers a request the server refuses itself, through the refused
  // handler; `close` when the rest of the request stays unread.
  void refuse(int status, Request request, bool close);
  // Puts a request that left its lane unrun (its client went away, the
  // server stopped) on record: nothing reached the client.
  void unserved(Job& job);
  Request head_request() const;
  void write_reply(const std::shared_ptr<Job>& job);
  void on_written(boost::system::error_code ec);
  void send_continue();
  void close();
  // Bytes the request being read holds in memory now, or for a body of
  // declared length, will hold once read.
  std::uint64_t needed() const;
  // Counts `bytes` of the request against the server's memory budget; false
  // when the budget has no room (the request is then refused).
  bool hold(std::uint64_t bytes);
  void release_held();

  ServerCore& server_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::string remote_addr_;
  std::vector<char> scratch_;  // reads land here, then join buffer_

  State state_ = State::Idle;
  Clock::time_point entered_;   // when the state began
  Clock::time_point received_;  // first byte of the request in progress
  Clock::time_point deadline_;  // of the request in progress
  bool timer_waiting_ = false;  // a wait is pending on timer_

  // Going on beside the state:
  bool read_pending_ = false;      // a read is in flight
  bool continue_pending_ = false;  // "100 Continue" being written
  bool stop_asked_ = false;        // graceful stop: close after this reply
  bool peer_gone_ = false;         // the client closed its side
  bool header_seen_ = false;       // of the request being read
  std::size_t head_bytes_ = 0;     // bytes of that request's head read so far
  bool close_after_ = false;       // this reply ends the connection
  bool late_ = false;              // opened while the server drains
  bool served_any_ = false;        // a reply went out and the connection stayed
  Clock::time_point head_until_;   // the request head must be complete by then

  Lane* lane_ = nullptr;           // of the request being read
  std::shared_ptr<Job> job_;       // queued, handled or being written
  std::shared_ptr<Job> deferred_;  // reply waiting for "100 Continue" to go out
  std::string head_;               // reply head being written
  std::size_t drained_ = 0;
  std::uint64_t held_ = 0;  // counted against the memory budget
};

}  // namespace vell::http
