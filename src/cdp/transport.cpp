#include "cdp/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/json.h"

namespace vell::cdp {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kKeptBuffer = 4 << 20;

// Writing into a pipe whose reader is gone raises SIGPIPE, which would end
// the process. Block it on this thread for the write and swallow one that
// the write itself raised, leaving the process's signal dispositions alone.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  void consume_if_raised() {
    if (was_pending_) return;
    timespec zero{};
    while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t set_;
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

PipeTransport::PipeTransport(int write_fd, int read_fd) : write_fd_(write_fd), read_fd_(read_fd) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  // Only our end: the browser's end of the pipe keeps its own flags.
  if (int flags = fcntl(write_fd_, F_GETFL); flags >= 0) {
    (void)fcntl(write_fd_, F_SETFL, flags | O_NONBLOCK);
  }
}

PipeTransport::~PipeTransport() {
  for (int fd : {write_fd_, read_fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

Result<> PipeTransport::write_message(std::string_view message) {
  return write_message(message, Context::with_timeout(Context::background(), kWritePatience));
}

Result<> PipeTransport::write_message(std::string_view message, const ContextPtr& ctx) {
  using namespace std::chrono_literals;
  // Waits are sliced so that a cancelled context is noticed as well as a
  // passed deadline.
  constexpr auto kSlice = 20ms;
  std::unique_lock<std::timed_mutex> lock(write_mu_, std::defer_lock);
  while (!lock.try_lock_for(kSlice)) {
    if (auto e = ctx->err()) return fail_wrap("write to browser", *e);
  }
  if (broken_) return fail("browser pipe broken", std::string(kClosedCode));
  static const char kNul = '\0';
  iovec iov[2] = {{const_cast<char*>(message.data()), message.size()},
                  {const_cast<char*>(&kNul), 1}};
  int idx = 0;
  bool started = false;
  SigpipeGuard guard;
  while (idx < 2) {
    ssize_t n = writev(write_fd_, iov + idx, 2 - idx);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto e = ctx->err()) {
          // Part of a message would make the rest of the stream unreadable.
          if (started) broken_ = true;
          return fail_wrap("write to browser", *e);
        }
        pollfd out{write_fd_, POLLOUT, 0};
        (void)poll(&out, 1, static_cast<int>(kSlice.count()));
        continue;
      }
      int err = errno;
      if (err == EPIPE) {
        guard.consume_if_raised();
        return fail("browser connection closed", std::string(kClosedCode));
      }
      return fail(std::string("write to browser: ") + std::strerror(err), std::string(kClosedCode));
    }
    started = started || n > 0;
    auto done = static_cast<std::size_t>(n);
    while (idx < 2 && done >= iov[idx].iov_len) {
      done -= iov[idx].iov_len;
      ++idx;
    }
    if (idx < 2) {
      iov[idx].iov_base = static_cast<char*>(iov[idx].iov_base) + done;
      iov[idx].iov_len -= done;
    }
  }
  return {};
}

bool PipeTransport::read_message(std::string_view& message) {
  while (true) {
    const char* begin = buf_.data() + start_;
    const void* nul = std::memchr(begin + scan_, '\0', buf_.size() - start_ - scan_);
    if (nul != nullptr) {
      std::size_t len = static_cast<const char*>(nul) - begin;
      message = std::string_view(begin, len);
      start_ += len + 1;
      scan_ = 0;
      return true;
    }
    scan_ = buf_.size() - start_;
    // Drop what was handed out before growing the buffer. A large message
    // (a layout snapshot, a chunk of a long PDF) leaves a buffer of its size
    // behind: that goes back rather than stay with the connection for good.
    if (start_ > 0) {
      if (buf_.capacity() > kKeptBuffer && buf_.size() - start_ <= kKeptBuffer) {
        std::string rest(buf_, start_);
        buf_.swap(rest);
      } else {
        buf_.erase(0, start_);
      }
      start_ = 0;
    }
    pollfd fds[2] = {{read_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) return false;
    std::size_t old = buf_.size();
    ssize_t got = 0;
    buf_.resize_and_overwrite(old + kReadChunk, [&](char* p, std::size_t) {
      do {
        got = read(read_fd_, p + old, kReadChunk);
      } while (got < 0 && errno == EINTR);
      return old + (got > 0 ? static_cast<std::size_t>(got) : 0);
    });
    if (got <= 0) return false;
  }
}

void PipeTransport::stop() {
  if (wake_[1] >= 0) {
    char c = 1;
    ssize_t ignored = write(wake_[1], &c, 1);
    (void)ignored;
  }
}

void append_json_string(std::string& out, std::string_view s) {
  json::append_quoted(out, s, /*html_safe=*/false);
}

}  // namespace vell::cdp
