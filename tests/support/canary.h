// Loopback listeners, one TCP and one UDP, that a render must never reach.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// Owns two sockets. Copying is disabled because two objects would close the same descriptors.
class Canary {
 public:
  Canary() {
    tcp_ = listener(SOCK_STREAM, tcp_port_);
    udp_ = listener(SOCK_DGRAM, udp_port_);
    ::listen(tcp_, 16);
  }
  ~Canary() {
    ::close(tcp_);
    ::close(udp_);
  }
  Canary(const Canary&) = delete;
  Canary& operator=(const Canary&) = delete;

  int tcp_port() const { return tcp_port_; }
  int udp_port() const { return udp_port_; }
  // Connections accepted plus datagrams received since the last call.
  int hits() {
    int n = 0;
    // The socket does not block, so accept4 fails once no connection is waiting, and that ends the
    // loop.
    for (int c; (c = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
    // A datagram longer than the buffer is cut but still counts once. An empty one returns 0 and
    // counts too.
    char buf[2048];
    while (::recv(udp_, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++n;
    return n;
  }

 private:
  static int listener(int type, int& port) {
    int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one and getsockname reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
  }

  int tcp_ = -1, udp_ = -1;
  int tcp_port_ = 0, udp_port_ = 0;
};

}  // namespace testsupport
