// A small raw HTTP/1.1 client for tests over loopback: writes bytes exactly
// as given and reads replies back one by one, so keep-alive, pipelining and
// byte-exact replies can be checked.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vell::testing {

struct Reply {
  std::string raw;   // status line, header fields and body as received
  std::string head;  // status line and fields, up to the blank line
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (fold(k) == fold(name)) return v;
    }
    return {};
  }
  std::vector<std::string> header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (fold(k) == fold(name)) out.push_back(v);
    }
    return out;
  }
  bool has_header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (fold(k) == fold(name)) return true;
    }
    return false;
  }
  // The head without the "Date" line (which changes every second).
  std::string head_without_date() const {
    std::string out;
    std::size_t pos = 0;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      if (!line.starts_with("Date: ")) out += line + "\r\n";
      pos = end + 2;
    }
    return out;
  }

  static std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
};

class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(ioc_) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    connected_ = !ec;
    // No test waits forever on a server that fails to answer.
    timeval tv{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // Reads one reply; nothing when the connection ends first. `head_request`:
  // the reply to a HEAD carries no body whatever its "Content-Length".
  std::optional<Reply> read_reply(bool head_request = false) {
    Reply r;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    r.head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    std::size_t line_end = r.head.find("\r\n");
    std::string status_line = r.head.substr(0, line_end);
    r.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end + 2;
    while (pos < r.head.size()) {
      std::size_t e = r.head.find("\r\n", pos);
      std::string line = r.head.substr(pos, e - pos);
      std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
      pos = e + 2;
    }
    std::size_t length = 0;
    if (!head_request && r.has_header("Content-Length"))
      length = std::stoul(r.header("Content-Length"));
    while (buf_.size() < length) {
      if (!fill()) return std::nullopt;
    }
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    r.raw = r.head + "\r\n" + r.body;
    return r;
  }

  // True when the server closed the connection (end of stream or reset)
  // before sending anything more.
  bool closed_by_server() {
    if (!buf_.empty()) return false;
    char c;
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(boost::asio::buffer(&c, 1), ec);
    if (n > 0) {
      buf_.push_back(c);
      return false;
    }
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

  void close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }

  // The rest of what was received (for checking interim replies).
  std::string& buffered() { return buf_; }

 private:
  bool fill() {
    char tmp[8192];
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(boost::asio::buffer(tmp), ec);
    if (n == 0) return false;
    buf_.append(tmp, n);
    return true;
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  bool connected_ = false;
  std::string buf_;
};

// A request text with "Host" and, when there is a body, "Content-Length".
inline std::string request_text(std::string_view method, std::string_view target,
                                std::vector<std::pair<std::string, std::string>> headers = {},
                                std::string_view body = {}) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST")
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// One request on a fresh connection.
inline std::optional<Reply> round_trip(std::uint16_t port, const std::string& text,
                                       bool head_request = false) {
  Client c(port);
  if (!c.connected() || !c.send(text)) return std::nullopt;
  return c.read_reply(head_request);
}

}  // namespace vell::testing
