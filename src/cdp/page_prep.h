// Pages opened ahead of time. A fresh page costs a render most of its time
// in Chromium bringing up the page's renderer; when a render hands its page
// back, the browser opens the next render's page in the background and only
// then closes the used one, so the next render starts on a page that is
// already up. Every page still serves exactly one render: a page handed
// back is never handed out again.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "cdp/session.h"
#include "core/context.h"
#include "core/error.h"

namespace vell::cdp {

class Browser;

class PagePrep {
 public:
  explicit PagePrep(Browser& browser);
  ~PagePrep();
  PagePrep(const PagePrep&) = delete;
  PagePrep& operator=(const PagePrep&) = delete;

  // The page prepared for the next render, waiting on `ctx` while it is
  // still being opened. Nothing when none was prepared, its opening failed,
  // or it was set up otherwise than `setup`: the caller then opens one.
  Result<std::unique_ptr<PageSession>> take(const ContextPtr& ctx, const PageSetup& setup);

  // Takes back a used page: prepares the next page (set up the same way)
  // and then closes this one, both in the background.
  void recycle(std::unique_ptr<PageSession> used);

  // Ends the background work at once, for a browser that is closing: pages
  // not handed out are dropped with it, later used pages are only dropped.
  // Idempotent.
  void stop();

 private:
  enum class Spare { None, Wanted, Opening, Ready };

  void run();

  Browser& browser_;
  const ContextPtr stop_;  // cancelled by stop(): ends the background calls

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  Spare state_ = Spare::None;
  PageSetup setup_;
  std::unique_ptr<PageSession> spare_;
  std::deque<std::unique_ptr<PageSession>> retired_;

  std::thread worker_;  // last: starts after, and stops before, the state above
};

}  // namespace vell::cdp
