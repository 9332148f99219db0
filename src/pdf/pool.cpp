/*
 * Launches each initial browser on its own thread, then moves ownership of browsers between the
 * idle queue and the callers of Get and Put. New and returned browsers both go through offer,
 * which prefers a waiting caller to the queue. mu_ orders hand-backs against Close, queue_mu_
 * covers idle browsers and waiters, and start_mu_ covers the launch counts. Where two are held,
 * mu_ is taken before queue_mu_; start_mu_ is held alone, and launches run with none held.
 */
#include "pdf/pool.h"

#include <fmt/format.h>

#include <algorithm>

#include "cdp/browser_path.h"

namespace vell::pdf {

namespace {

Error closed_error() { return Error("browser pool is closed"); }

}  // namespace

BrowserPool::BrowserPool(int size, std::string chromiumPath, log::Logger logger)
    : size_(size), chromiumPath_(std::move(chromiumPath)), logger_(std::move(logger)) {}

// Close comes first so that launch threads still under way see closed_ and close what they
// started; the members' destruction then joins them.
BrowserPool::~BrowserPool() { (void)Close(); }

Result<std::shared_ptr<BrowserPool>> BrowserPool::NewBrowserPool(int size, std::string chromiumPath,
                                                                 log::Logger logger, Start start) {
  // Zero is accepted: nothing is launched, and Get then waits until its context ends or the pool
  // closes.
  if (size < 0) return fail(fmt::format("invalid browser pool size: {}", size));
  if (chromiumPath.empty()) {
    if (auto installed = cdp::find_installed_browser()) {
      chromiumPath = *installed;
    } else {
      logger.debug().msg(
          "No system browser found, looking for the managed browser in the local cache");
      auto managed = cdp::managed_browser();
      if (!managed) return fail_wrap("failed to get browser", managed.error());
      logger.debug().str("path", *managed).msg("Using managed browser");
      chromiumPath = *managed;
    }
  }
  if (int removed = cdp::remove_stale_profiles(); removed > 0) {
    logger.info().num("count", removed).msg("Removed browser profiles left behind");
  }
  std::shared_ptr<BrowserPool> pool(new BrowserPool(size, std::move(chromiumPath), logger));
  // The browsers start side by side: start-up then costs about one browser's
  // start instead of `size` of them. The forks themselves still happen on the
  // one launcher thread. To serve early, the first starts alone: browsers
  // starting together share the cores, and each would be ready later.
  for (int i = 0; i < size; ++i) {
    // The threads hold a plain pointer, which stays valid because the pool's destruction joins
    // them.
    pool->launches_.emplace_back([p = pool.get(), start, i] {
      if (start == Start::firstReady && i > 0) {
        std::unique_lock<std::mutex> lock(p->start_mu_);
        // Counts finished launches, not successful ones, so a failed first launch still releases
        // the others.
        p->start_cv_.wait(lock, [p] { return p->launches_done_ > 0; });
      }
      p->startBrowser(start);
    });
  }
  if (auto started = pool->awaitStart(start); !started) {
    (void)pool->Close();
    return fail_wrap("failed to create browser instance", started.error());
  }
  return pool;
}

void BrowserPool::startBrowser(Start start) {
  Result<BrowserPtr> browser = closed_ ? fail(closed_error()) : createBrowser();
  if (!browser && start == Start::firstReady && !closed_) {
    // The pool may already be serving: try again rather than run short.
    logger_.warn().err(browser.error()).msg("Failed to start browser instance, retrying");
    browser = createBrowser();
  }
  if (browser) {
    std::lock_guard<std::mutex> g(mu_);
    // Close may have run during the launch, so closed_ is read again under mu_ and a browser that
    // comes too late is closed here.
    BrowserPtr extra = closed_ ? std::move(*browser) : offer(std::move(*browser));
    if (extra) extra->close();
  }
  bool last;
  int running;
  {
    // Counted only after the browser was offered, so a caller released by awaitStart finds it
    // already in the pool.
    std::lock_guard<std::mutex> g(start_mu_);
    ++launches_done_;
    // Tests the Result, not the pointer moved out of it above.
    if (browser) {
      ++launched_;
    } else if (!launch_error_) {
      launch_error_ = browser.error();
    }
    last = launches_done_ == size_;
    running = launched_;
  }
  start_cv_.notify_all();
  // Reported here only once the pool serves; with no browser at all,
  // NewBrowserPool fails instead.
  if (last && start == Start::firstReady && running > 0 && !closed_) {
    if (running < size_) {
      logger_.error()
          .num("running", running)
          .num("size", size_)
          .err(*launch_error_)
          .msg("Browser pool started short of browsers");
    } else {
      logger_.info().num("size", size_).msg("All browser instances started");
    }
  }
}

Result<> BrowserPool::awaitStart(Start start) {
  std::unique_lock<std::mutex> lock(start_mu_);
  // With size 3 and firstReady, a failed first launch gives one done and none launched, so the
  // wait goes on until another succeeds or all three are done.
  start_cv_.wait(lock, [&] {
    if (launches_done_ == size_) return true;
    return start == Start::firstReady && launched_ > 0;
  });
  if (start == Start::allReady && launch_error_) return fail(*launch_error_);
  // The size check keeps an empty pool from reading an error that was never set.
  if (size_ > 0 && launched_ == 0) return fail(*launch_error_);
  return {};
}

Result<BrowserPool::BrowserPtr> BrowserPool::createBrowser() {
  return cdp::Browser::launch(chromiumPath_);
}

Result<BrowserPool::BrowserPtr> BrowserPool::Get(const ContextPtr& ctx) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return fail(closed_error());
  }
  std::unique_lock<std::mutex> lock(queue_mu_);
  // Checked again because Close can run between the two locks.
  if (queue_closed_) return fail(closed_error());
  if (waiters_.empty() && !browsers_.empty()) {
    BrowserPtr b = std::move(browsers_.front());
    browsers_.pop_front();
    return b;
  }
  Waiter w;
  waiters_.push_back(&w);
  auto waited = wait_for(ctx, w.cv, lock, [&] { return w.browser != nullptr || w.closed; });
  // The waiter lives in this stack frame, so its pointer must leave the queue before returning.
  // After a hand-over offer has already removed it, and this finds nothing.
  std::erase(waiters_, &w);
  // A browser handed over in the instant the context ended is still ours.
  if (w.browser) return std::move(w.browser);
  if (w.closed) return fail(closed_error());
  return fail(waited.error());
}

// A non-null result passes ownership back to the caller, which has to close that browser.
BrowserPool::BrowserPtr BrowserPool::offer(BrowserPtr browser) {
  std::lock_guard<std::mutex> g(queue_mu_);
  if (queue_closed_) return browser;
  for (Waiter* w : waiters_) {
    if (w->browser || w->closed) continue;
    w->browser = std::move(browser);
    // Notified with queue_mu_ held, so the waiter cannot return and destroy its condition variable
    // during the call.
    w->cv.notify_all();
    // This invalidates the loop's iterators, so the return must follow at once.
    std::erase(waiters_, w);
    return nullptr;
  }
  // Only idle browsers count here: with size 2, a third is refused when two are already queued.
  if (static_cast<int>(browsers_.size()) >= size_) return browser;
  browsers_.push_back(std::move(browser));
  return nullptr;
}

BrowserPool::BrowserPtr BrowserPool::replaceDead(BrowserPtr dead) {
  logger_.warn().num("pid", dead->pid()).msg("Browser instance died, starting a replacement");
  dead->close();
  dead.reset();
  Result<BrowserPtr> fresh = createBrowser();
  if (!fresh) fresh = createBrowser();  // one retry: a launch can fail transiently
  if (!fresh) {
    logger_.error().err(fresh.error()).msg("Failed to start a replacement browser instance");
    return nullptr;
  }
  return std::move(*fresh);
}

void BrowserPool::Put(BrowserPtr browser) {
  if (!browser) return;
  // Launching takes a while: do it before taking mu, so Get and Health are
  // not held up; the closed check below still decides where the new one goes.
  if (!closed_ && !browser->alive()) {
    browser = replaceDead(std::move(browser));
    if (!browser) return;
  }
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) {
    browser->close();
    return;
  }
  if (BrowserPtr extra = offer(std::move(browser))) {
    logger_.warn().msg("Browser pool full, closing extra browser instance");
    extra->close();
  }
}

Result<> BrowserPool::Close() {
  // Held to the end, so a concurrent second Close returns only once the idle browsers are closed.
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return {};
  closed_ = true;
  std::deque<BrowserPtr> idle;
  {
    std::lock_guard<std::mutex> q(queue_mu_);
    queue_closed_ = true;
    // Taken out under the lock but closed after it, so woken waiters need not wait for browsers to
    // shut down.
    idle.swap(browsers_);
    for (Waiter* w : waiters_) {
      w->closed = true;
      w->cv.notify_all();
    }
  }
  for (auto& b : idle) b->close();
  return {};
}

json::Object BrowserPool::Health() const {
  std::size_t available;
  {
    std::lock_guard<std::mutex> q(queue_mu_);
    available = browsers_.size();
  }
  json::Object health;
  health["available"] = static_cast<std::int64_t>(available);
  // Read without mu_, so a health check does not wait for a Close in progress; the two values may
  // come from slightly different moments.
  health["closed"] = closed_.load();
  health["size"] = static_cast<std::int64_t>(size_);
  return health;
}

}  // namespace vell::pdf
