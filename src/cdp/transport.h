// The DevTools pipe transport: the browser reads commands on its fd 3 and
// writes replies and events on its fd 4 (--remote-debugging-pipe); each JSON
// message ends with a NUL byte. No TCP debugging port is opened, so no other
// local process can drive our browsers.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace vell::cdp {

// Error code of "browser connection closed".
inline constexpr std::string_view kClosedCode = "cdp.closed";

// How long a write without a context of its own may wait for the browser to
// drain its pipe: a browser that reads nothing for this long is stuck.
inline constexpr auto kWritePatience = std::chrono::seconds(5);

class PipeTransport {
 public:
  // Takes ownership of both descriptors.
  PipeTransport(int write_fd, int read_fd);
  ~PipeTransport();
  PipeTransport(const PipeTransport&) = delete;
  PipeTransport& operator=(const PipeTransport&) = delete;

  // Writes one message and its terminating NUL; safe from any thread. A
  // browser that has gone away gives an error, never a SIGPIPE. The write
  // end does not block: a browser that stops draining its pipe makes the
  // write (or the wait for another thread's write) fail with the context's
  // error once `ctx` ends. A message cut off that way leaves the pipe
  // unusable: every later write fails with "browser pipe broken" (code
  // kClosedCode), so the browser is found not answering and replaced.
  Result<> write_message(std::string_view message, const ContextPtr& ctx);
  // The same, bounded by kWritePatience.
  Result<> write_message(std::string_view message);

  // Reads the next whole message (without its NUL). The view stays valid
  // until the next call. Returns false at end of stream or after stop().
  // One reader only.
  bool read_message(std::string_view& message);

  // Wakes a blocked read_message, which then returns false.
  void stop();

 private:
  int write_fd_;
  int read_fd_;
  int wake_[2] = {-1, -1};
  std::timed_mutex write_mu_;
  bool broken_ = false;  // under write_mu_
  std::string buf_;
  std::size_t start_ = 0;  // first byte not yet handed out
  std::size_t scan_ = 0;   // bytes from start_ already known to hold no NUL
};

// Appends `s` as a JSON string literal. Invalid UTF-8 becomes U+FFFD, since
// the browser's JSON parser would reject the whole command for one bad byte.
// Unlike json::append_quoted it leaves "<", ">" and "&" alone and copies
// plain runs whole: a page's HTML is full of them and goes out on every render.
void append_json_string(std::string& out, std::string_view s);

}  // namespace vell::cdp
