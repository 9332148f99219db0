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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cdp/browser.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"

namespace vell::pdf {

class BrowserPool {
 public:
  using BrowserPtr = std::unique_ptr<cdp::Browser>;

  // How long NewBrowserPool waits for its browsers.
  enum class Start {
    // Every browser is up; any failed launch fails the pool.
    allReady,
    // The first browser is up, so requests can be served. It starts alone;
    // the others start side by side once it is up and join as they come.
    // A later launch that fails is logged and retried once.
    firstReady,
  };

  // Chooses the executable (chromiumPath unchanged when given, else an
  // installed browser, else the managed one), removes the profile folders
  // that processes no longer running left behind, and starts `size` browsers
  // side by side. Errors: "failed to get browser: %w" (no executable),
  // "failed to create browser instance: %w" (a launch the pool waits for
  // failed; the browsers started so far are closed).
  static Result<std::shared_ptr<BrowserPool>> NewBrowserPool(int size, std::string chromiumPath,
                                                             log::Logger logger,
                                                             Start start = Start::allReady);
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
  // One of the launches NewBrowserPool starts; the browser joins the pool.
  void startBrowser(Start start);
  // Waits until the launches `start` asks for are done.
  Result<> awaitStart(Start start);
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

  std::mutex start_mu_;  // the launches of NewBrowserPool
  std::condition_variable start_cv_;
  int launched_ = 0;
  int launches_done_ = 0;
  std::optional<Error> launch_error_;
  std::vector<std::jthread> launches_;  // last: joined before the state above goes
};

}  // namespace vell::pdf
