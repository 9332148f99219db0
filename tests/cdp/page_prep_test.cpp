// Pages prepared ahead of time, against the real chromium-headless-shell.
#include "cdp/page_prep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "cdp/browser.h"
#include "cdp/browser_path.h"
#include "cdp/session.h"

namespace vell::cdp {
namespace {

using namespace std::chrono_literals;

const PageSetup kSetup = {{"Fetch.requestPaused"}, {}, {}};

std::unique_ptr<Browser> launch() {
  auto path = find_installed_browser();
  auto b = Browser::launch(path ? *path : std::string());
  EXPECT_TRUE(b) << b.error().what();
  return b ? std::move(*b) : nullptr;
}

std::set<std::string> page_targets(Browser& browser) {
  auto ctx = Context::with_timeout(Context::background(), 10s);
  auto r = browser.connection().call(ctx, "Target.getTargets");
  std::set<std::string> ids;
  if (!r) return ids;
  for (const auto& t : r->at("targetInfos").as_array()) {
    if (t.at("type").as_string() == "page") ids.emplace(t.at("targetId").as_string());
  }
  return ids;
}

// A browser that took back one used page, set up as `setup`.
std::unique_ptr<Browser> after_one_render(const PageSetup& setup) {
  auto browser = launch();
  if (!browser) return nullptr;
  auto used = PageSession::open(Context::with_timeout(Context::background(), 30s), *browser, setup);
  EXPECT_TRUE(used) << used.error().what();
  if (!used) return nullptr;
  browser->pages().recycle(std::move(*used));
  return browser;
}

bool eventually(const std::function<bool()>& cond) {
  for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    if (cond()) return true;
  }
  return false;
}

TEST(PagePrep, UsedPageMakesWayForAFreshOne) {
  auto browser = launch();
  ASSERT_TRUE(browser);
  auto ctx = Context::with_timeout(Context::background(), 30s);
  // Nothing is prepared before a page was handed back.
  auto none = browser->pages().take(ctx, kSetup);
  ASSERT_TRUE(none) << none.error().what();
  EXPECT_EQ(*none, nullptr);

  auto first = PageSession::open(ctx, *browser, kSetup);
  ASSERT_TRUE(first) << first.error().what();
  const std::string used_id = (*first)->target_id();
  browser->pages().recycle(std::move(*first));

  auto next = browser->pages().take(ctx, kSetup);
  ASSERT_TRUE(next) << next.error().what();
  ASSERT_NE(*next, nullptr);
  EXPECT_NE((*next)->target_id(), used_id);
  EXPECT_EQ((*next)->setup(), kSetup);
  // The prepared page works, and the used one goes.
  auto r = (*next)->call(ctx, "Runtime.evaluate", R"({"expression":"6*7","returnByValue":true})");
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->at("result").at("value").to_number<int>(), 42);
  EXPECT_TRUE(eventually([&] { return !page_targets(*browser).contains(used_id); }));
  EXPECT_TRUE(page_targets(*browser).contains((*next)->target_id()));

  // A page is handed out once: the next take has nothing until a page comes back.
  auto again = browser->pages().take(ctx, kSetup);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, nullptr);
  browser->close();
}

TEST(PagePrep, PreparedPageSetUpOtherwiseIsNotHandedOut) {
  auto browser = after_one_render({});
  ASSERT_TRUE(browser);
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto other = browser->pages().take(ctx, kSetup);
  ASSERT_TRUE(other) << other.error().what();
  EXPECT_EQ(*other, nullptr);
  // It is closed instead: only the start page stays.
  EXPECT_TRUE(eventually([&] { return page_targets(*browser).size() == 1; }));
  browser->close();
}

TEST(PagePrep, TakeWaitsOnTheCallersContext) {
  auto browser = after_one_render(kSetup);
  ASSERT_TRUE(browser);
  auto canceled = Context::with_cancel(Context::background());
  canceled->cancel();
  // Either the page is ready already or the wait ends with the context.
  auto r = browser->pages().take(canceled, kSetup);
  if (!r) {
    EXPECT_EQ(r.error().what(), "context canceled");
  }
  browser->close();
}

TEST(PagePrep, ClosedBrowserPreparesNothing) {
  auto browser = launch();
  ASSERT_TRUE(browser);
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto page = PageSession::open(ctx, *browser, kSetup);
  ASSERT_TRUE(page) << page.error().what();
  browser->close();
  browser->pages().recycle(std::move(*page));
  auto r = browser->pages().take(ctx, kSetup);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(*r, nullptr);
}

}  // namespace
}  // namespace vell::cdp
