#include "http/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "client.h"
#include "http/server.h"

namespace vell::http {
namespace {

// In a child process of its own (the signal must not reach other tests): a
// stop signal shuts the server down and serve() returns normally.
void serve_until_signalled(int sig) {
  block_stop_signals();
  Server server([](Response& w, Request&) { w.write("up"); });
  if (!server.listen("127.0.0.1:0")) std::_Exit(2);
  on_stop_signal([&server](int) { server.shutdown(std::chrono::seconds(5)); });
  std::thread client([&server, sig] {
    auto reply = testing::round_trip(server.port(), testing::request_text("GET", "/"));
    if (!reply || reply->body != "up") std::_Exit(3);
    kill(getpid(), sig);
  });
  auto served = server.serve();
  client.join();
  std::_Exit(served ? 0 : 4);
}

TEST(StopSignals, ShutDownTheServerGracefully) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(serve_until_signalled(SIGTERM), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(serve_until_signalled(SIGINT), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vell::http
