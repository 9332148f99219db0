// The browser pool with real browsers: lending, waiting, closing, and the
// replacement of a browser that died.
#include "engine/pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "cdp/browser_path.h"
#include "engine/render.h"
#include "support/log_lines.h"
#include "support/pdf.h"
#include "support/shared_pool.h"

namespace vell::engine {
namespace {

using namespace std::chrono_literals;

bool running(pid_t pid) {
  std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && stat[close + 2] != 'Z';
}

using Lines = testlog::LogLines;

std::string health(const BrowserPool& pool) { return json::serialize(pool.health()); }

// A shell script standing in for the browser, at dir/browser. Browsers may
// run as another account, which must run the script and keep its notes in `dir`.
void write_browser_script(const testsupport::TempDir& dir, const std::string& script) {
  testsupport::write_file(dir / "browser", script);
  chmod((dir / "browser").c_str(), 0755);
  chmod(dir.path().c_str(), 0777);
}

TEST(BrowserPool, EmptyPoolOnlyWaits) {
  auto pool = BrowserPool::new_browser_pool(0, "", log::Logger());
  ASSERT_TRUE(pool) << pool.error().what();
  EXPECT_FALSE((*pool)->chromium_path().empty());  // chosen even for no browsers
  EXPECT_EQ(health(**pool), R"({"available":0,"closed":false,"size":0})");
  auto got = (*pool)->get(Context::with_timeout(Context::background(), 200ms));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().what(), "context deadline exceeded");
}

TEST(BrowserPool, CloseWakesAWaiter) {
  auto pool = BrowserPool::new_browser_pool(0, "", log::Logger());
  ASSERT_TRUE(pool) << pool.error().what();
  Result<BrowserPool::Loan> got = fail("not run");
  std::thread waiter([&] { got = (*pool)->get(Context::background()); });
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE((*pool)->close());
  waiter.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().what(), "browser pool is closed");
  EXPECT_EQ(health(**pool), R"({"available":0,"closed":true,"size":0})");
}

TEST(BrowserPool, MissingExecutableFailsCreation) {
  auto pool = BrowserPool::new_browser_pool(2, "/nonexistent/chrome", log::Logger());
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().what(),
            "failed to create browser instance: fork/exec /nonexistent/chrome: no such file or "
            "directory");
}

TEST(BrowserPool, FailedSecondLaunchClosesTheFirst) {
  auto real = cdp::find_installed_browser();
  ASSERT_TRUE(real);
  testsupport::TempDir dir;
  // Starts the real browser once, then fails.
  std::string script = "#!/bin/sh\nif [ -e '" + (dir / "started").string() +
                       "' ]; then exit 3; fi\n: > '" + (dir / "started").string() + "'\nexec '" +
                       *real + "' \"$@\"\n";
  write_browser_script(dir, script);
  auto pool = BrowserPool::new_browser_pool(3, (dir / "browser").string(), log::Logger());
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().what(),
            "failed to create browser instance: browser did not answer: browser connection "
            "closed");
  // The first browser is gone with its profile folder.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat = testsupport::read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat[close + 2] == 'Z') continue;
    std::string cmdline = testsupport::read_file(entry.path() / "cmdline");
    EXPECT_EQ(cmdline.find(dir.path().string()), std::string::npos);
  }
}

TEST(BrowserPool, FirstReadyServesAtOnceAndRetriesALaterLaunch) {
  auto real = cdp::find_installed_browser();
  ASSERT_TRUE(real);
  testsupport::TempDir dir;
  // The second start fails; the first and every later one run the real browser.
  const std::string counter = (dir / "starts").string();
  std::string script = "#!/bin/sh\necho >> '" + counter + "'\nif [ \"$(wc -l < '" + counter +
                       "')\" -eq 2 ]; then exit 3; fi\nexec '" + *real + "' \"$@\"\n";
  write_browser_script(dir, script);
  Lines lines;
  auto pool = BrowserPool::new_browser_pool(2, (dir / "browser").string(), lines.logger(),
                                            BrowserPool::Start::FirstReady);
  ASSERT_TRUE(pool) << pool.error().what();
  // Serving: a browser is lent at once, whatever the second is doing.
  auto lent = (*pool)->get(Context::with_timeout(Context::background(), 10s));
  ASSERT_TRUE(lent) << lent.error().what();
  (*pool)->put(std::move(*lent));
  for (int i = 0; i < 600 && lines.count("All browser instances started") == 0; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(lines.count("Failed to start browser instance, retrying"), 1);
  EXPECT_EQ(lines.count("All browser instances started"), 1);
  EXPECT_EQ(health(**pool), R"({"available":2,"closed":false,"size":2})");
}

TEST(BrowserPool, APoolStartedShortHealsOnItsOwn) {
  auto real = cdp::find_installed_browser();
  ASSERT_TRUE(real);
  testsupport::TempDir dir;
  // The second start and its retry fail; the keeper's next try succeeds.
  const std::string counter = (dir / "starts").string();
  std::string script = "#!/bin/sh\necho >> '" + counter + "'\nn=$(wc -l < '" + counter +
                       "')\nif [ $n -eq 2 ] || [ $n -eq 3 ]; then exit 3; fi\nexec '" + *real +
                       "' \"$@\"\n";
  write_browser_script(dir, script);
  Lines lines;
  auto pool = BrowserPool::new_browser_pool(2, (dir / "browser").string(), lines.logger(),
                                            BrowserPool::Start::FirstReady);
  ASSERT_TRUE(pool) << pool.error().what();
  for (int i = 0; i < 1200 && (*pool)->stats().available < 2; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(lines.count("Browser pool started short of browsers"), 1);
  EXPECT_EQ((*pool)->stats().replaced, 1u);
  EXPECT_EQ((*pool)->stats().starting, 0);
  EXPECT_EQ(health(**pool), R"({"available":2,"closed":false,"size":2})");
}

TEST(BrowserPool, FirstReadyFailsWhenNoBrowserStarts) {
  auto pool = BrowserPool::new_browser_pool(2, "/nonexistent/chrome", log::Logger(),
                                            BrowserPool::Start::FirstReady);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().what(),
            "failed to create browser instance: fork/exec /nonexistent/chrome: no such file or "
            "directory");
}

TEST(BrowserPool, LendingHandingBackAndClosing) {
  Lines lines;
  auto made = BrowserPool::new_browser_pool(1, "", lines.logger());
  ASSERT_TRUE(made) << made.error().what();
  BrowserPool& pool = **made;
  EXPECT_EQ(health(pool), R"({"available":1,"closed":false,"size":1})");

  auto lent = pool.get(Context::background());
  ASSERT_TRUE(lent) << lent.error().what();
  EXPECT_EQ(health(pool), R"({"available":0,"closed":false,"size":1})");
  auto none = pool.get(Context::with_timeout(Context::background(), 200ms));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().what(), "context deadline exceeded");

  // A browser from elsewhere fills the queue; the lent one then finds it full.
  auto extra = cdp::Browser::launch(pool.chromium_path());
  ASSERT_TRUE(extra) << extra.error().what();
  pool.put(std::move(*extra));
  pid_t lent_pid = (*lent)->pid();
  pool.put(std::move(*lent));
  EXPECT_EQ(lines.count("Browser pool full, closing extra browser instance"), 1);
  EXPECT_FALSE(running(lent_pid));
  EXPECT_EQ(health(pool), R"({"available":1,"closed":false,"size":1})");

  // Close while one is lent: the idle one goes now, the lent one on return.
  auto again = pool.get(Context::background());
  ASSERT_TRUE(again) << again.error().what();
  EXPECT_TRUE(pool.close());
  EXPECT_TRUE(pool.close());
  auto after = pool.get(Context::background());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().what(), "browser pool is closed");
  pid_t again_pid = (*again)->pid();
  EXPECT_TRUE(running(again_pid));
  pool.put(std::move(*again));
  EXPECT_FALSE(running(again_pid));
  EXPECT_EQ(health(pool), R"({"available":0,"closed":true,"size":1})");
}

TEST(BrowserPool, KilledBrowserIsReplaced) {
  BrowserPool& pool = testpool::pool();
  auto ctx = Context::with_timeout(Context::background(), 60s);
  auto a = pool.get(ctx);
  auto b = pool.get(ctx);
  ASSERT_TRUE(a && b);
  kill((*a)->pid(), SIGKILL);
  // The render that meets the dead browser fails...
  auto failed = generate_with_browser(ctx, **a, "<p>x</p>", {}, "", "", RenderEnv{});
  ASSERT_FALSE(failed);
  // At whichever step meets the closed connection first (the page may have been prepared).
  EXPECT_TRUE(failed.error().what().ends_with(": browser connection closed"))
      << failed.error().what();
  const auto before = pool.stats();
  pool.put(std::move(*a));
  pool.put(std::move(*b));
  // The keeper replaces it, not the render that handed it back.
  for (int i = 0; i < 1200 && pool.stats().replaced == before.replaced; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(pool.stats().died, before.died + 1);
  EXPECT_EQ(pool.stats().replaced, before.replaced + 1);
  EXPECT_EQ(health(pool), R"({"available":2,"closed":false,"size":2})");

  // ...and afterwards the pool prints at full size again.
  std::vector<std::thread> renders;
  std::vector<std::string> pdfs(2);
  std::vector<BrowserPool::Loan> held(2);
  for (int i = 0; i < 2; ++i) {
    renders.emplace_back([&, i] {
      auto browser = pool.get(ctx);
      if (!browser) return;
      auto pdf = generate_with_browser(ctx, **browser, "<p>again</p>", {}, "", "", RenderEnv{});
      if (pdf) pdfs[i] = *pdf;
      held[i] = std::move(*browser);  // both lent at once: two different browsers
    });
  }
  for (auto& t : renders) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(pdfs[i].starts_with("%PDF")) << i;
    ASSERT_TRUE(held[i]);
  }
  EXPECT_NE(&*held[0], &*held[1]);
  for (auto& h : held) pool.put(std::move(h));
}

// Waits until every thread of `pid` has ended: only then are its pipes closed.
bool ended(pid_t pid) {
  for (int i = 0; i < 600; ++i) {
    if (testsupport::threads_ended(pid)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(BrowserPool, AnIdleBrowserThatDiesIsReplacedWithoutAFailedRender) {
  Lines lines;
  auto made = BrowserPool::new_browser_pool(1, "", lines.logger());
  ASSERT_TRUE(made) << made.error().what();
  BrowserPool& pool = **made;
  auto ctx = Context::with_timeout(Context::background(), 60s);
  pid_t first;
  {
    auto loan = pool.get(ctx);
    ASSERT_TRUE(loan) << loan.error().what();
    first = (*loan)->pid();
  }
  kill(first, SIGKILL);
  ASSERT_TRUE(ended(first));

  // The next render waits for the replacement instead of meeting the corpse.
  auto loan = pool.get(ctx);
  ASSERT_TRUE(loan) << loan.error().what();
  EXPECT_NE((*loan)->pid(), first);
  auto pdf = generate_with_browser(ctx, **loan, "<p>after</p>", {}, "", "", RenderEnv{});
  ASSERT_TRUE(pdf) << pdf.error().what();
  EXPECT_TRUE(pdf->starts_with("%PDF"));
  loan->release();

  // Unasked, while idle: the pool notices, and counts only the live one.
  pid_t second;
  {
    auto again = pool.get(ctx);
    ASSERT_TRUE(again);
    second = (*again)->pid();
  }
  kill(second, SIGKILL);
  ASSERT_TRUE(ended(second));
  for (int i = 0; i < 1200 && pool.stats().replaced < 2; ++i) std::this_thread::sleep_for(50ms);
  auto stats = pool.stats();
  EXPECT_EQ(stats.died, 2u);
  EXPECT_EQ(stats.replaced, 2u);
  EXPECT_EQ(stats.available, 1);
  EXPECT_EQ(stats.lent, 0);
  EXPECT_EQ(lines.count("Browser instance died, starting a replacement"), 2);
  EXPECT_EQ(health(pool), R"({"available":1,"closed":false,"size":1})");
}

TEST(BrowserPool, ALoanComesBackOnEveryWayOut) {
  BrowserPool& pool = testpool::pool();
  auto ctx = Context::with_timeout(Context::background(), 60s);
  auto idle = [&] { return pool.stats().available; };
  const int all = idle();
  ASSERT_EQ(all, 2);

  // A render that throws.
  try {
    auto loan = pool.get(ctx);
    ASSERT_TRUE(loan);
    EXPECT_EQ(idle(), all - 1);
    EXPECT_EQ(pool.stats().lent, 1);
    throw std::runtime_error("render failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(idle(), all);
  EXPECT_EQ(pool.stats().lent, 0);

  // A loan passed on is handed back once, by its last holder.
  {
    auto loan = pool.get(ctx);
    ASSERT_TRUE(loan);
    BrowserPool::Loan moved = std::move(*loan);
    BrowserPool::Loan assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_EQ(idle(), all - 1);
    assigned.release();
    EXPECT_FALSE(assigned);
    EXPECT_EQ(idle(), all);
  }
  EXPECT_EQ(idle(), all);
  EXPECT_EQ(pool.stats().lent, 0);
}

}  // namespace
}  // namespace vell::engine
