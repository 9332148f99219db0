/*
 * Runs the status check against a small server inside the test process and compares its exit code
 * and printed report. A test gives the stub a raw reply, passes the stub's URL and a string stream
 * to check_status, then reads back what was written. The stub listens before its constructor
 * returns, so a check can connect at once, and its destructor stops and joins the serving thread.
 * An empty reply makes it stay silent, which is how the time-out is provoked.
 */
#include "probe/probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

using namespace vell;

namespace {

// A one-connection-at-a-time HTTP stub on a free loopback port that answers
// every request with the same raw reply (or never answers, when empty).
class StubServer {
 public:
  explicit StubServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one, and getsockname then reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    // Started last, once the socket listens and the port is known. A client that connects before
    // the first accept waits in the backlog.
    thread_ = std::thread([this] { serve(); });
  }
  ~StubServer() {
    // Set before the join, or a thread holding a silent connection would never leave its loop. On
    // Linux the shutdown wakes a blocked accept, which fails and ends the thread; the join must
    // finish before the members it uses are destroyed.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // One read takes the request off the socket; its contents are not looked at, so any path
      // gets the same reply.
      char buf[4096];
      ::recv(c, buf, sizeof buf, 0);
      if (reply_.empty()) {
        // Hold the connection open without answering.
        while (!stop_) ::usleep(10000);
      } else {
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The length is computed from the body and the connection is announced as closing, matching the
// stub, which closes after one reply.
std::string http(int status, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

}  // namespace

// Green needs the exact lower-case word; a different case or an empty status comes out red.
TEST(Probe, ColorizeStatus) {
  EXPECT_EQ(probe::colorize_status("healthy"), "\x1b[32mhealthy\x1b[0m");
  EXPECT_EQ(probe::colorize_status("Healthy"), "\x1b[31mHealthy\x1b[0m");
  EXPECT_EQ(probe::colorize_status(""), "\x1b[31m\x1b[0m");
}

TEST(Probe, Reports) {
  struct Case {
    const char* name;
    std::string reply;
    int status;
    std::string output;
  };
  // A degraded service still exits with 0: the code tells whether a report could be read, not
  // whether the service is well. A missing uptime or pool leaves its heading with nothing after
  // it, unknown fields are skipped, and 1000000 prints as 1e+06.
  const Case cases[] = {
      {"healthy",
       http(200, R"({"status":"healthy","browser_pool":{"available":2,"closed":false,"size":3},)"
                 R"("uptime":"1m2.5s","extra":1e6})"),
       0,
       "PDF Service Status\n==================\nStatus:       \x1b[32mhealthy\x1b[0m\n"
       "Uptime:       1m2.5s\nBrowser Pool:\n  available: 2\n  closed: false\n  size: 3\n"},
      {"degraded, big numbers",
       http(200, R"({"status":"degraded","browser_pool":{"size":1000000,"x":2.5}})"), 0,
       "PDF Service Status\n==================\nStatus:       \x1b[31mdegraded\x1b[0m\n"
       "Uptime:       \nBrowser Pool:\n  size: 1e+06\n  x: 2.5\n"},
      {"no pool", http(200, R"({"status":"healthy","uptime":"1s"})"), 0,
       "PDF Service Status\n==================\nStatus:       \x1b[32mhealthy\x1b[0m\n"
       "Uptime:       1s\nBrowser Pool:\n"},
      {"503", http(503, "{}"), 1, "Server returned non-200 status: 503\n"},
      {"not JSON", http(200, "oops"), 1, ""},
  };
  for (const auto& c : cases) {
    StubServer stub(c.reply);
    std::ostringstream out;
    EXPECT_EQ(probe::check_status(stub.url(), out), c.status) << c.name;
    // The parser's own wording isn't pinned, so this case checks the prefix and the echoed body
    // instead of its empty output field.
    if (std::string(c.name) == "not JSON") {
      EXPECT_EQ(out.str().rfind("Error parsing JSON: json: ", 0), 0u) << out.str();
      EXPECT_NE(out.str().find("\nRaw response: oops\n"), std::string::npos) << out.str();
    } else {
      EXPECT_EQ(out.str(), c.output) << c.name;
    }
  }
}

TEST(Probe, ConnectionFailuresAndTimeOut) {
  // The connection succeeds and the wait for a reply runs out after 300 ms, unlike port 1 below,
  // where a refused connection is expected. Both end in exit code 1 and the same hint.
  StubServer silent("");
  std::ostringstream out;
  EXPECT_EQ(probe::check_status(silent.url(), out, std::chrono::milliseconds(300)), 1);
  EXPECT_EQ(out.str().rfind("Error connecting to server at " + silent.url() + "/health: ", 0), 0u)
      << out.str();
  EXPECT_NE(out.str().find("timed out"), std::string::npos) << out.str();
  EXPECT_TRUE(out.str().ends_with("\nIs the service running?\n"));

  std::ostringstream refused;
  EXPECT_EQ(probe::check_status("http://127.0.0.1:1", refused), 1);
  EXPECT_NE(refused.str().find("Is the service running?"), std::string::npos);
}
