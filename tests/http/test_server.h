// Runs an http::Server on a free loopback port for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "http/server.h"

namespace vell::testing {

class TestServer {
 public:
  explicit TestServer(http::Handler handler, http::ServerOptions options = {})
      : server_(std::move(handler), std::move(options)) {
    auto r = server_.listen("127.0.0.1:0");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().what());
    thread_ = std::thread([this] { served_ = server_.serve(); });
  }
  ~TestServer() { stop(); }

  std::uint16_t port() const { return server_.port(); }
  http::Server& server() { return server_; }

  // Shuts down (once) and returns whether in-flight work finished in time.
  bool stop(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    if (!thread_.joinable()) return finished_;
    finished_ = server_.shutdown(bound);
    thread_.join();
    return finished_;
  }
  const Result<>& served() const { return served_; }

 private:
  http::Server server_;
  std::thread thread_;
  Result<> served_;
  bool finished_ = true;
};

}  // namespace vell::testing
