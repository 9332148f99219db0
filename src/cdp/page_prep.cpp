#include "cdp/page_prep.h"

#include <chrono>

#include "cdp/browser.h"
#include "cdp/session.h"

namespace vell::cdp {

namespace {

using namespace std::chrono_literals;

// Bounds for the background calls, which no request's deadline covers.
constexpr auto kOpenTimeout = 30s;
constexpr auto kClosePatience = 5s;

}  // namespace

PagePrep::PagePrep(Browser& browser)
    : browser_(browser),
      stop_(Context::with_cancel(Context::background())),
      worker_([this] { run(); }) {}

PagePrep::~PagePrep() { stop(); }

void PagePrep::stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  stop_->cancel();
  if (worker_.joinable()) worker_.join();
}

Result<std::unique_ptr<PageSession>> PagePrep::take(const ContextPtr& ctx, const PageSetup& setup) {
  std::unique_lock<std::mutex> lock(mu_);
  auto waited = wait_for(
      ctx, cv_, lock, [&] { return stopping_ || state_ == Spare::None || state_ == Spare::Ready; });
  if (!waited) return fail(waited.error());
  if (state_ != Spare::Ready) return std::unique_ptr<PageSession>();
  state_ = Spare::None;
  std::unique_ptr<PageSession> page = std::move(spare_);
  // A page of a browser that has gone is no use; the caller's own attempt
  // then reports the browser's state.
  if (browser_.connection().closed()) return std::unique_ptr<PageSession>();
  if (page->setup() != setup) {
    retired_.push_back(std::move(page));
    cv_.notify_all();
  }
  return page;
}

void PagePrep::recycle(std::unique_ptr<PageSession> used) {
  if (!used) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_) return;
    if (state_ == Spare::None) {
      state_ = Spare::Wanted;
      setup_ = used->setup();
    }
    retired_.push_back(std::move(used));
  }
  cv_.notify_all();
}

void PagePrep::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stopping_ || state_ == Spare::Wanted || !retired_.empty(); });
    if (stopping_) break;
    // The next page first: a render may already be waiting for it, while
    // the used page can go a moment later.
    if (state_ == Spare::Wanted) {
      state_ = Spare::Opening;
      PageSetup setup = setup_;
      lock.unlock();
      auto page =
          PageSession::open(Context::with_timeout(stop_, kOpenTimeout), browser_, std::move(setup));
      lock.lock();
      if (page && !stopping_) {
        spare_ = std::move(*page);
        state_ = Spare::Ready;
      } else {
        state_ = Spare::None;
      }
      cv_.notify_all();
      continue;
    }
    std::unique_ptr<PageSession> used = std::move(retired_.front());
    retired_.pop_front();
    lock.unlock();
    (void)used->close(stop_, kClosePatience);
    used.reset();
    lock.lock();
  }
  // Dropped, not closed: the browser is shutting down and takes its pages along.
  spare_.reset();
  retired_.clear();
}

}  // namespace vell::cdp
