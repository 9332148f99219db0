// The browser pool: a fixed number of running headless browsers, lent to one
// render at a time and taken back afterwards, so no render starts a browser.
//
// A render borrows a browser as a Loan, whose destructor hands the browser
// back: it comes back on every way out of the render, an exception included.
// Idle browsers wait in a first-in, first-out queue; callers waiting in Get
// are served in the order they began to wait.
//
// The pool keeps itself whole on a thread of its own, the keeper. A browser
// handed back dead, or one whose process ends while it sits idle (its
// DevTools pipe closes), leaves the queue at once; the keeper closes it and
// starts a replacement, and keeps trying with a growing pause while launches
// fail. So a render never waits for a launch, a dead browser is never lent,
// and Health's "available" counts live browsers only.
//
// A live process is not yet a browser that works: a stopped or wedged one
// keeps its process and its pipe. A browser handed back after a render that
// failed (marked suspect), and every idle browser every kIdleCheckInterval,
// is asked a cheap command; one that does not answer within
// kAnswerPatience is killed with its whole process group and replaced like
// a dead one. While it is asked it is not idle, so it is neither lent nor
// counted as available: a stuck browser costs at most the render that found
// it. The pool never opens pages; renders do (render.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

namespace vell::engine {

class BrowserPool : public std::enable_shared_from_this<BrowserPool> {
 public:
  using BrowserPtr = std::unique_ptr<cdp::Browser>;

  // One browser lent by the pool. Moving passes the loan on; the destructor
  // (or release) hands the browser back. An empty loan holds nothing.
  class Loan {
   public:
    Loan() = default;
    Loan(Loan&&) noexcept = default;
    Loan& operator=(Loan&& other) noexcept;
    ~Loan() { release(); }

    cdp::Browser& operator*() const { return *browser_; }
    cdp::Browser* operator->() const { return browser_.get(); }
    explicit operator bool() const { return browser_ != nullptr; }

    // Hands the browser back now; the loan is empty afterwards.
    void release();

   private:
    friend class BrowserPool;
    Loan(std::shared_ptr<BrowserPool> pool, BrowserPtr browser)
        : pool_(std::move(pool)), browser_(std::move(browser)) {}

    std::shared_ptr<BrowserPool> pool_;
    BrowserPtr browser_;
  };

  // How long new_browser_pool waits for its browsers.
  enum class Start {
    // Every browser is up; any failed launch fails the pool.
    AllReady,
    // The first browser is up, so requests can be served. It starts alone;
    // the others start side by side once it is up and join as they come.
    // A later launch that fails is logged, retried once, and then left to
    // the keeper.
    FirstReady,
  };

  // The pool's state for operators and metrics: a snapshot, taken without
  // disturbing renders.
  struct Stats {
    int size = 0;       // browsers the pool keeps
    int available = 0;  // idle and alive now
    int lent = 0;       // on loan to renders
    int starting = 0;   // being started, at start-up or as replacements
    bool closed = false;
    std::uint64_t launched = 0;         // browsers started, at start-up and as replacements
    std::uint64_t launch_failures = 0;  // launches that failed, at start-up or later
    std::uint64_t died = 0;             // browsers found dead, idle or handed back
    std::uint64_t unresponsive = 0;     // browsers killed because they stopped answering
    std::uint64_t replaced = 0;         // replacements that started
    std::uint64_t waits = 0;            // Gets that found no idle browser and waited
  };

  // Chooses the executable (chromium_path unchanged when given, else an
  // installed browser, else the managed one), removes the profile folders
  // that processes no longer running left behind, and starts `size` browsers
  // side by side, in their sandbox as `sandbox` allows. Errors: "failed to
  // get browser: %w" (no executable), "failed to create browser instance:
  // %w" (a launch the pool waits for failed; the browsers started so far are
  // closed).
  static Result<std::shared_ptr<BrowserPool>> new_browser_pool(
      int size, std::string chromium_path, log::Logger logger, Start start = Start::AllReady,
      cdp::SandboxMode sandbox = cdp::SandboxMode::Automatic);
  ~BrowserPool();
  BrowserPool(const BrowserPool&) = delete;
  BrowserPool& operator=(const BrowserPool&) = delete;

  // A live idle browser, waiting for one while all are lent out. Errors:
  // "browser pool is closed" (kind unavailable), or the context's own error
  // when it ends first.
  Result<Loan> get(const ContextPtr& ctx);
  // Hands a browser back at once (as the loan's destructor would).
  void put(Loan loan) { loan.release(); }
  // Takes a browser into the pool: queued when alive and there is room,
  // closed when the pool is closed or full, replaced when dead.
  void put(BrowserPtr browser);
  // Closes the pool and its idle browsers; lent ones are closed when handed
  // back, and nothing more is started. Idempotent; never fails.
  Result<> close();
  // {"available": idle browsers now, "closed": flag, "size": size}, keys in
  // ascending order.
  json::Object health() const;
  Stats stats() const;

  const std::string& chromium_path() const { return chromium_path_; }

 private:
  struct Waiter {
    BrowserPtr browser;
    bool closed = false;
    std::condition_variable cv;
  };
  // What the keeper works from, shared with the close hooks of the browsers'
  // connections (which may outlive a hand-back).
  struct Keeper {
    std::mutex mu;
    std::condition_variable cv;
    bool poked = false;  // a connection closed: look for dead idle browsers
    bool stopping = false;
    std::vector<BrowserPtr> dead;      // to close and replace
    std::vector<BrowserPtr> suspects;  // to ask whether they answer
    int missing = 0;                   // browsers to start
  };

  BrowserPool(int size, std::string chromium_path, log::Logger logger, cdp::SandboxMode sandbox);
  Result<BrowserPtr> create_browser();
  // One of the launches new_browser_pool starts; the browser joins the pool.
  void start_browser(Start start);
  // Waits until the launches `start` asks for are done.
  Result<> await_start(Start start);
  // The old-style Get: an idle browser or the wait's error, alive or not.
  Result<BrowserPtr> take(const ContextPtr& ctx);
  // Queue side, under queue_mu_: hands the browser to the first waiter or
  // queues it. Gives it back when the queue is full or closed.
  BrowserPtr offer(BrowserPtr browser);
  // Queues a live browser (under mu_, so never after Close), watching its
  // connection so that its death while idle is noticed.
  void adopt(BrowserPtr browser);
  // Hands a dead browser to the keeper.
  void retire(BrowserPtr dead);
  // The keeper thread: closes dead browsers and starts what is missing.
  void keep();
  // Moves the idle browsers whose connection closed into `dead`.
  void sweep_idle(std::vector<BrowserPtr>& dead);
  // Asks each browser whether it answers: those that do are queued again,
  // those that do not are killed; returns how many were.
  int check_answers(std::vector<BrowserPtr> browsers);
  // Takes one idle browser out of the queue, if any.
  BrowserPtr take_idle();

  const int size_;
  const std::string chromium_path_;
  const cdp::SandboxMode sandbox_;
  log::Logger logger_;

  std::mutex mu_;  // guards closed_; orders every hand-back against Close
  std::atomic<bool> closed_{false};

  mutable std::mutex queue_mu_;
  std::deque<BrowserPtr> browsers_;
  std::deque<Waiter*> waiters_;
  bool queue_closed_ = false;

  std::atomic<int> lent_{0};
  std::atomic<std::uint64_t> started_{0};
  std::atomic<std::uint64_t> died_{0};
  std::atomic<std::uint64_t> unresponsive_{0};
  std::atomic<std::uint64_t> replaced_{0};
  std::atomic<std::uint64_t> launch_failures_{0};
  std::atomic<std::uint64_t> waits_{0};

  mutable std::mutex start_mu_;  // the launches of new_browser_pool
  std::condition_variable start_cv_;
  int launched_ = 0;
  int launches_done_ = 0;
  std::optional<Error> launch_error_;

  const std::shared_ptr<Keeper> keeper_ = std::make_shared<Keeper>();
  std::thread keeper_thread_;           // joined by the destructor
  std::vector<std::jthread> launches_;  // last: joined before the state above goes
};

}  // namespace vell::engine
