// Test support for the end-to-end tests: a raw HTTP/1.1 client over
// loopback, and the `server` program started with its own browsers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"

namespace e2e {

inline std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Reply {
  int status = 0;  // 0 when no reply could be read
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // Every value of a header, names compared without letter case.
  std::vector<std::string> values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (lower(k) == lower(name)) out.push_back(v);
    }
    return out;
  }
  std::string header(const std::string& name) const {
    auto v = values(name);
    return v.empty() ? std::string() : v.front();
  }
  bool has(const std::string& name) const { return !values(name).empty(); }
};

// A connected loopback socket, closed with the object.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one reply (or what arrives before the peer closes or `timeout`).
  Reply read_reply(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    Reply r;
    auto end = std::chrono::steady_clock::now() + timeout;
    size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(end)) return r;
    }
    std::string head = buf_.substr(0, head_end);
    buf_.erase(0, head_end + 4);
    size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.size() >= 12) r.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t v = line.find_first_not_of(' ', colon + 1);
        r.headers.emplace_back(line.substr(0, colon),
                               v == std::string::npos ? "" : line.substr(v));
      }
      pos = e + 2;
    }
    if (lower(r.header("Transfer-Encoding")) == "chunked") {
      for (;;) {
        size_t le;
        while ((le = buf_.find("\r\n")) == std::string::npos) {
          if (!fill(end)) return r;
        }
        size_t size = std::stoul(buf_.substr(0, le), nullptr, 16);
        while (buf_.size() < le + 2 + size + 2) {
          if (!fill(end)) return r;
        }
        r.body += buf_.substr(le + 2, size);
        buf_.erase(0, le + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (r.has("Content-Length")) {
      size_t len = std::stoul(r.header("Content-Length"));
      while (buf_.size() < len) {
        if (!fill(end)) break;
      }
      r.body = buf_.substr(0, std::min(len, buf_.size()));
      buf_.erase(0, r.body.size());
    } else {
      while (fill(end)) {
      }
      r.body = std::move(buf_);
      buf_.clear();
    }
    return r;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buf_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;
using Env = std::map<std::string, std::string>;

// The bytes of one request; a body gets its Content-Length.
inline std::string request_text(const std::string& method, const std::string& target,
                                const std::optional<std::string>& body = std::nullopt,
                                const Headers& headers = {}) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (body) req += "Content-Type: application/json\r\nContent-Length: " +
                   std::to_string(body->size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  if (body) req += *body;
  return req;
}

// One request on a fresh connection.
inline Reply call(int port, const std::string& method, const std::string& target,
                  const std::optional<std::string>& body = std::nullopt,
                  const Headers& headers = {}) {
  Connection c(port);
  if (!c.ok() || !c.send_all(request_text(method, target, body, headers))) return {};
  return c.read_reply();
}

inline std::string bin(const std::string& name) {
  return std::string(VELL_BINARY_DIR) + "/bin/" + name;
}

// A `server` process on a free loopback port, run from the source tree so
// that it finds templates/ (or from `cwd`). Its browsers keep their profiles
// under a temporary directory of their own, so they can be told apart from
// other tests' browsers.
class ServerProcess {
 public:
  explicit ServerProcess(Env env, const std::filesystem::path& cwd = VELL_SOURCE_DIR)
      : port_(testsupport::free_port()) {
    env["SERVER_PORT"] = std::to_string(port_);
    env["TMPDIR"] = tmp_.let_others_pass().path().string();
    env.try_emplace("BROWSER_POOL_SIZE", "2");
    proc_.emplace(std::vector<std::string>{bin("server")}, env, cwd);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end) {
      if (call(port_, "GET", "/health").status == 200) {
        ready_ = true;
        break;
      }
      if (proc_->wait(std::chrono::milliseconds(200)) >= 0) break;
    }
  }

  // A graceful stop, so that the browsers go with the server.
  ~ServerProcess() {
    if (proc_ && !stopped_) stop();
  }

  // Sends SIGTERM and waits for the exit; the exit status, or -1.
  int stop(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    stopped_ = true;
    proc_->signal(SIGTERM);
    return proc_->wait(timeout);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ready() const { return ready_; }
  int port() const { return port_; }
  pid_t pid() const { return proc_->pid(); }
  std::string log() const { return proc_->log(); }
  // Browser processes started by this server (their profiles live in its TMPDIR).
  int browsers() const { return testsupport::count_processes(tmp_.path().string()); }

  // Polls the log until it holds `needle`.
  bool wait_log(const std::string& needle,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (log().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return log().find(needle) != std::string::npos;
  }

 private:
  testsupport::TempDir tmp_;
  int port_;
  std::optional<testsupport::Background> proc_;
  bool ready_ = false;
  bool stopped_ = false;
};

}  // namespace e2e
