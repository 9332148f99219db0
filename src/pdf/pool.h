// The browser pool: a fixed number of running headless browsers, lent to one
// render at a time and taken back afterwards, so no render starts a browser.
//
// Idle browsers wait in a first-in, first-out queue; callers waiting in Get
// are served in the order they began to wait. A browser whose process died
// or whose connection is gone is not put back into rotation: Put launches a
// replacement in its place, so a crash costs at most the render that met it.
// The pool never opens pages; renders do (render.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "cdp/browser.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"

namespace vell::pdf {

class BrowserPool {
 public:
  using BrowserPtr = std::unique_ptr<cdp::Browser>;

  // Chooses the executable (chromiumPath unchanged when given, else an
  // installed browser, else the managed one) and starts `size` browsers side
  // by side. Errors: "failed to get browser: %w" (no executable),
  // "failed to create browser instance: %w" (a launch failed; the browsers
  // started so far are closed).
  static Result<std::shared_ptr<BrowserPool>> NewBrowserPool(int size, std::string chromiumPath,
                                                             log::Logger logger);
  ~BrowserPool();
  BrowserPool(const BrowserPool&) = delete;
  BrowserPool& operator=(const BrowserPool&) = delete;

  // An idle browser, waiting for one while all are lent out. Errors: "browser
  // pool is closed", or the context's own error when it ends first.
  Result<BrowserPtr> Get(const ContextPtr& ctx);
  // Hands a browser back; must be called exactly once per Get, on every way out.
  void Put(BrowserPtr browser);
  // Closes the pool and its idle browsers; lent ones are closed when handed
  // back. Idempotent; never fails.
  Result<> Close();
  // {"available": idle browsers now, "closed": flag, "size": size}, keys in
  // ascending order.
  json::Object Health() const;

  const std::string& chromiumPath() const { return chromiumPath_; }

 private:
  struct Waiter {
    BrowserPtr browser;
    bool closed = false;
    std::condition_variable cv;
  };

  BrowserPool(int size, std::string chromiumPath, log::Logger logger);
  Result<BrowserPtr> createBrowser();
  // Queue side, under queue_mu_: hands the browser to the first waiter or
  // queues it. Gives it back when the queue is full or closed.
  BrowserPtr offer(BrowserPtr browser);
  BrowserPtr replaceDead(BrowserPtr dead);

  const int size_;
  const std::string chromiumPath_;
  log::Logger logger_;

  std::mutex mu_;  // guards closed_; orders every hand-back against Close
  std::atomic<bool> closed_{false};

  mutable std::mutex queue_mu_;
  std::deque<BrowserPtr> browsers_;
  std::deque<Waiter*> waiters_;
  bool queue_closed_ = false;
};

}  // namespace vell::pdf
