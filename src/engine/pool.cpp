#include "engine/pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "cdp/browser_path.h"
#include "cdp/sandbox.h"

namespace vell::engine {

namespace {

using namespace std::chrono_literals;

// The keeper's pause after a failed launch, doubled up to the longest.
constexpr auto kFirstRetryPause = 1s;
constexpr auto kLongestRetryPause = 30s;
// Idle browsers are asked whether they answer this often; a browser that
// takes longer than the patience to answer Browser.getVersion (a fraction
// of a millisecond when well) is taken for stuck.
constexpr auto kIdleCheckInterval = 5s;
constexpr auto kAnswerPatience = 2s;

Error closed_error() { return Error("browser pool is closed", ErrorKind::Unavailable); }

}  // namespace

BrowserPool::Loan& BrowserPool::Loan::operator=(Loan&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    browser_ = std::move(other.browser_);
  }
  return *this;
}

void BrowserPool::Loan::release() {
  if (browser_) {
    pool_->lent_.fetch_sub(1);
    pool_->put(std::move(browser_));
  }
  pool_.reset();
}

BrowserPool::BrowserPool(int size, std::string chromium_path, log::Logger logger,
                         cdp::SandboxMode sandbox)
    : size_(size),
      chromium_path_(std::move(chromium_path)),
      sandbox_(sandbox),
      logger_(std::move(logger)) {
  keeper_thread_ = std::thread([this] { keep(); });
}

BrowserPool::~BrowserPool() {
  (void)close();
  {
    std::lock_guard<std::mutex> g(keeper_->mu);
    keeper_->stopping = true;
  }
  keeper_->cv.notify_all();
  keeper_thread_.join();
}

Result<std::shared_ptr<BrowserPool>> BrowserPool::new_browser_pool(int size,
                                                                   std::string chromium_path,
                                                                   log::Logger logger, Start start,
                                                                   cdp::SandboxMode sandbox) {
  if (size < 0) return fail(fmt::format("invalid browser pool size: {}", size));
  if (chromium_path.empty()) {
    if (auto installed = cdp::find_installed_browser()) {
      chromium_path = *installed;
    } else {
      logger.debug().msg(
          "No system browser found, looking for the managed browser in the local cache");
      auto managed = cdp::managed_browser();
      if (!managed) return fail_wrap("failed to get browser", managed.error());
      logger.debug().str("path", *managed).msg("Using managed browser");
      chromium_path = *managed;
    }
  }
  if (const auto& plan = cdp::sandbox_plan(sandbox); !plan.sandbox) {
    logger.warn()
        .str("reason", plan.reason)
        .msg("Browser sandbox unavailable, browsers run without it");
  } else if (plan.account) {
    logger.info()
        .str("account", plan.account->name)
        .msg("Browsers run sandboxed as an unprivileged account");
  }
  if (int removed = cdp::remove_stale_profiles(); removed > 0) {
    logger.info().num("count", removed).msg("Removed browser profiles left behind");
  }
  std::shared_ptr<BrowserPool> pool(
      new BrowserPool(size, std::move(chromium_path), logger, sandbox));
  // The browsers start side by side: start-up then costs about one browser's
  // start instead of `size` of them. The forks themselves still happen on the
  // one launcher thread. To serve early, the first starts alone: browsers
  // starting together share the cores, and each would be ready later.
  for (int i = 0; i < size; ++i) {
    pool->launches_.emplace_back([p = pool.get(), start, i] {
      if (start == Start::FirstReady && i > 0) {
        std::unique_lock<std::mutex> lock(p->start_mu_);
        p->start_cv_.wait(lock, [p] { return p->launches_done_ > 0; });
      }
      p->start_browser(start);
    });
  }
  if (auto started = pool->await_start(start); !started) {
    (void)pool->close();
    return fail_wrap("failed to create browser instance", started.error());
  }
  return pool;
}

void BrowserPool::start_browser(Start start) {
  Result<BrowserPtr> browser = closed_ ? fail(closed_error()) : create_browser();
  if (!browser && start == Start::FirstReady && !closed_) {
    // The pool may already be serving: try again rather than run short.
    logger_.warn().err(browser.error()).msg("Failed to start browser instance, retrying");
    browser = create_browser();
  }
  if (browser) adopt(std::move(*browser));
  bool last;
  int running;
  {
    std::lock_guard<std::mutex> g(start_mu_);
    ++launches_done_;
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
  // new_browser_pool fails instead.
  if (last && start == Start::FirstReady && running > 0 && !closed_) {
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
  // A serving pool heals: the keeper goes on trying.
  if (!browser && start == Start::FirstReady && !closed_) {
    {
      std::lock_guard<std::mutex> g(keeper_->mu);
      ++keeper_->missing;
    }
    keeper_->cv.notify_all();
  }
}

Result<> BrowserPool::await_start(Start start) {
  std::unique_lock<std::mutex> lock(start_mu_);
  start_cv_.wait(lock, [&] {
    if (launches_done_ == size_) return true;
    return start == Start::FirstReady && launched_ > 0;
  });
  if (start == Start::AllReady && launch_error_) return fail(*launch_error_);
  if (size_ > 0 && launched_ == 0) return fail(*launch_error_);
  return {};
}

Result<BrowserPool::BrowserPtr> BrowserPool::create_browser() {
  // A launch starts threads of its own: a system out of them is a failed
  // launch (retried later by the keeper), not the end of the process.
  Result<BrowserPtr> browser = fail("not started");
  try {
    browser = cdp::Browser::launch(chromium_path_, sandbox_);
  } catch (const std::exception& e) {
    browser = fail(std::string("start browser: ") + e.what());
  }
  (browser ? started_ : launch_failures_).fetch_add(1, std::memory_order_relaxed);
  return browser;
}

Result<BrowserPool::Loan> BrowserPool::get(const ContextPtr& ctx) {
  while (true) {
    auto browser = take(ctx);
    if (!browser) return fail(browser.error());
    // Its death may not have been noticed yet (the pipe's end is read on
    // another thread): a dead browser is never lent.
    if ((*browser)->alive()) {
      lent_.fetch_add(1);
      return Loan(shared_from_this(), std::move(*browser));
    }
    retire(std::move(*browser));
  }
}

Result<BrowserPool::BrowserPtr> BrowserPool::take(const ContextPtr& ctx) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return fail(closed_error());
  }
  std::unique_lock<std::mutex> lock(queue_mu_);
  if (queue_closed_) return fail(closed_error());
  if (waiters_.empty() && !browsers_.empty()) {
    BrowserPtr b = std::move(browsers_.front());
    browsers_.pop_front();
    return b;
  }
  waits_.fetch_add(1);
  Waiter w;
  waiters_.push_back(&w);
  auto waited = wait_for(ctx, w.cv, lock, [&] { return w.browser != nullptr || w.closed; });
  std::erase(waiters_, &w);
  // A browser handed over in the instant the context ended is still ours.
  if (w.browser) return std::move(w.browser);
  if (w.closed) return fail(closed_error());
  return fail(waited.error());
}

BrowserPool::BrowserPtr BrowserPool::offer(BrowserPtr browser) {
  std::lock_guard<std::mutex> g(queue_mu_);
  if (queue_closed_) return browser;
  for (Waiter* w : waiters_) {
    if (w->browser || w->closed) continue;
    w->browser = std::move(browser);
    w->cv.notify_all();
    std::erase(waiters_, w);
    return nullptr;
  }
  if (static_cast<int>(browsers_.size()) >= size_) return browser;
  browsers_.push_back(std::move(browser));
  return nullptr;
}

void BrowserPool::adopt(BrowserPtr browser) {
  // The hook only wakes the keeper: it runs on the connection's reader
  // thread, which must not wait for a lock held around a close.
  browser->connection().on_closed([keeper = keeper_] {
    {
      std::lock_guard<std::mutex> g(keeper->mu);
      keeper->poked = true;
    }
    keeper->cv.notify_all();
  });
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

void BrowserPool::retire(BrowserPtr dead) {
  {
    std::lock_guard<std::mutex> g(keeper_->mu);
    keeper_->dead.push_back(std::move(dead));
  }
  keeper_->cv.notify_all();
}

void BrowserPool::put(BrowserPtr browser) {
  if (!browser) return;
  // Replacing takes a launch: the keeper does it, not the render handing back.
  if (!closed_ && !browser->alive()) {
    retire(std::move(browser));
    return;
  }
  // So does asking a browser whether it answers, which may take the patience.
  if (!closed_ && browser->suspect()) {
    {
      std::lock_guard<std::mutex> g(keeper_->mu);
      keeper_->suspects.push_back(std::move(browser));
    }
    keeper_->cv.notify_all();
    return;
  }
  adopt(std::move(browser));
}

BrowserPool::BrowserPtr BrowserPool::take_idle() {
  std::lock_guard<std::mutex> g(queue_mu_);
  if (browsers_.empty()) return nullptr;
  BrowserPtr b = std::move(browsers_.front());
  browsers_.pop_front();
  return b;
}

int BrowserPool::check_answers(std::vector<BrowserPtr> browsers) {
  int killed = 0;
  for (auto& b : browsers) {
    if (closed_) {
      b->close();
      continue;
    }
    if (b->answers(kAnswerPatience)) {
      b->clear_suspect();
      adopt(std::move(b));
      continue;
    }
    if (b->alive()) {
      logger_.warn()
          .num("pid", b->pid())
          .boolean("after_failed_render", b->suspect())
          .msg("Browser instance stopped answering, starting a replacement");
      unresponsive_.fetch_add(1);
    } else {
      logger_.warn().num("pid", b->pid()).msg("Browser instance died, starting a replacement");
      died_.fetch_add(1);
    }
    b->close(/*graceful=*/false);
    ++killed;
  }
  return killed;
}

void BrowserPool::sweep_idle(std::vector<BrowserPtr>& dead) {
  std::lock_guard<std::mutex> g(queue_mu_);
  for (auto it = browsers_.begin(); it != browsers_.end();) {
    if ((*it)->connection().closed()) {
      dead.push_back(std::move(*it));
      it = browsers_.erase(it);
    } else {
      ++it;
    }
  }
}

void BrowserPool::keep() {
  Keeper& k = *keeper_;
  auto pause = std::chrono::duration_cast<Clock::duration>(kFirstRetryPause);
  Clock::time_point retry_at{};  // failed launches are tried again from here on
  Clock::time_point check_at = Clock::now() + kIdleCheckInterval;  // the next idle check
  std::unique_lock<std::mutex> lock(k.mu);
  while (true) {
    auto due = [&] {
      return k.stopping || k.poked || !k.dead.empty() || !k.suspects.empty() ||
             (k.missing > 0 && !closed_ && Clock::now() >= retry_at);
    };
    Clock::time_point wake = check_at;
    if (k.missing > 0 && !closed_) wake = std::min(wake, retry_at);
    k.cv.wait_until(lock, wake, due);
    if (k.stopping) break;
    k.poked = false;
    std::vector<BrowserPtr> dead = std::move(k.dead);
    k.dead.clear();
    std::vector<BrowserPtr> suspects = std::move(k.suspects);
    k.suspects.clear();
    std::size_t handed_back = dead.size();
    lock.unlock();

    int stuck = check_answers(std::move(suspects));
    if (Clock::now() >= check_at && !closed_) {
      // One at a time, so that the others stay available meanwhile.
      std::size_t idle;
      {
        std::lock_guard<std::mutex> g(queue_mu_);
        idle = browsers_.size();
      }
      for (std::size_t i = 0; i < idle; ++i) {
        BrowserPtr b = take_idle();
        if (!b) break;
        std::vector<BrowserPtr> one;
        one.push_back(std::move(b));
        stuck += check_answers(std::move(one));
      }
      check_at = Clock::now() + kIdleCheckInterval;
    }

    sweep_idle(dead);
    const int found = static_cast<int>(dead.size());
    for (std::size_t i = 0; i < dead.size(); ++i) {
      if (!closed_) {
        logger_.warn()
            .num("pid", dead[i]->pid())
            .boolean("idle", i >= handed_back)
            .msg("Browser instance died, starting a replacement");
      }
      died_.fetch_add(1);
      dead[i]->close();
    }
    dead.clear();

    lock.lock();
    if (!closed_) k.missing += found + stuck;
    // Start what is missing, one at a time, until a launch fails or the
    // pool stops.
    while (k.missing > 0 && !k.stopping && !closed_ && Clock::now() >= retry_at) {
      lock.unlock();
      Result<BrowserPtr> fresh = create_browser();
      if (fresh) {
        replaced_.fetch_add(1);
        adopt(std::move(*fresh));
      } else {
        logger_.error()
            .err(fresh.error())
            .dur("retry_in", pause)
            .msg("Failed to start a replacement browser instance");
      }
      lock.lock();
      if (!fresh) {
        retry_at = Clock::now() + pause;
        pause = std::min<Clock::duration>(pause * 2, kLongestRetryPause);
        break;
      }
      --k.missing;
      pause = kFirstRetryPause;
    }
  }
}

Result<> BrowserPool::close() {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return {};
  closed_ = true;
  std::deque<BrowserPtr> idle;
  {
    std::lock_guard<std::mutex> q(queue_mu_);
    queue_closed_ = true;
    idle.swap(browsers_);
    for (Waiter* w : waiters_) {
      w->closed = true;
      w->cv.notify_all();
    }
  }
  for (auto& b : idle) b->close();
  keeper_->cv.notify_all();
  return {};
}

json::Object BrowserPool::health() const {
  std::size_t available;
  {
    std::lock_guard<std::mutex> q(queue_mu_);
    available = browsers_.size();
  }
  json::Object health;
  health["available"] = static_cast<std::int64_t>(available);
  health["closed"] = closed_.load();
  health["size"] = static_cast<std::int64_t>(size_);
  return health;
}

BrowserPool::Stats BrowserPool::stats() const {
  Stats s;
  s.size = size_;
  {
    std::lock_guard<std::mutex> q(queue_mu_);
    s.available = static_cast<int>(browsers_.size());
  }
  s.lent = lent_.load();
  {
    std::lock_guard<std::mutex> g(start_mu_);
    s.starting = size_ - launches_done_;
  }
  {
    std::lock_guard<std::mutex> g(keeper_->mu);
    s.starting += keeper_->missing;
  }
  s.closed = closed_.load();
  s.launched = started_.load();
  s.died = died_.load();
  s.unresponsive = unresponsive_.load();
  s.replaced = replaced_.load();
  s.launch_failures = launch_failures_.load();
  s.waits = waits_.load();
  return s;
}

}  // namespace vell::engine
