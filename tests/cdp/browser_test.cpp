// The DevTools client against the real chromium-headless-shell.
#include "cdp/browser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cdp/browser_path.h"
#include "cdp/session.h"
#include "support/process.h"

namespace vell::cdp {
namespace {

using namespace std::chrono_literals;

std::string browser_path() {
  auto found = find_installed_browser();
  return found ? *found : std::string();
}

bool process_exists(pid_t pid) {
  // A zombie is as good as gone: look at the state, not just the pid.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// One browser shared by the tests of this file that only open pages.
class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto b = Browser::launch(browser_path());
    ASSERT_TRUE(b) << b.error().what();
    shared_ = b->release();
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  static Browser* shared_;
};
Browser* BrowserTest::shared_ = nullptr;

TEST_F(BrowserTest, PageAnswersAndCloses) {
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto page = PageSession::open(ctx, *shared_, {});
  ASSERT_TRUE(page) << page.error().what();
  auto r = (*page)->call(ctx, "Runtime.evaluate", R"({"expression":"6*7","returnByValue":true})");
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->at("result").at("value").to_number<int>(), 42);
  EXPECT_TRUE((*page)->close(Context::background(), 10s));
}

TEST_F(BrowserTest, ProtocolErrorNamesTheMethod) {
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto r = shared_->connection().call(ctx, "Target.closeTarget", R"({"targetId":"nope"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what().rfind("Target.closeTarget: ", 0), 0u) << r.error().what();
}

TEST_F(BrowserTest, DeadlineWakesAWaitingCommand) {
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto page = PageSession::open(ctx, *shared_, {});
  ASSERT_TRUE(page) << page.error().what();
  auto short_ctx = Context::with_timeout(Context::background(), 300ms);
  auto r = (*page)->call(short_ctx, "Runtime.evaluate",
                         R"js({"expression":"new Promise(function(){})","awaitPromise":true})js");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "context deadline exceeded");
  EXPECT_TRUE((*page)->close(Context::background(), 10s));
}

TEST_F(BrowserTest, CancelWakesAWaitingCommand) {
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto page = PageSession::open(ctx, *shared_, {});
  ASSERT_TRUE(page) << page.error().what();
  auto cancel_ctx = Context::with_cancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel_ctx->cancel();
  });
  auto r = (*page)->call(cancel_ctx, "Runtime.evaluate",
                         R"js({"expression":"new Promise(function(){})","awaitPromise":true})js");
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "context canceled");
  EXPECT_TRUE((*page)->close(Context::background(), 10s));
}

TEST(Browser, ProfilesLeftByGoneProcessesAreRemoved) {
  // A pid that is surely free: a child already reaped.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const auto tmp = std::filesystem::temp_directory_path();
  auto folder = [&](pid_t pid, const char* tail) {
    auto dir = tmp / ("vell-chromium-" + std::to_string(pid) + tail);
    std::filesystem::create_directories(dir / "Default");
    std::ofstream(dir / "Default" / "Preferences") << "{}";
    return dir;
  };
  const auto stale = folder(gone, "-Ab12Cd");
  const auto live = folder(getpid(), "-Ab12Cd");
  const auto unlike = folder(gone, "-short");
  EXPECT_GE(remove_stale_profiles(), 1);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(unlike));
  std::filesystem::remove_all(live);
  std::filesystem::remove_all(unlike);
}

TEST(Browser, KilledBrowserFailsPendingAndLaterCommandsAtOnce) {
  auto b = Browser::launch(browser_path());
  ASSERT_TRUE(b) << b.error().what();
  Browser& browser = **b;
  auto ctx = Context::background();  // no deadline: only the closed pipe can end the wait
  auto page = PageSession::open(ctx, browser, {});
  ASSERT_TRUE(page) << page.error().what();
  std::thread killer([&] {
    std::this_thread::sleep_for(200ms);
    kill(browser.pid(), SIGKILL);
  });
  auto r = (*page)->call(ctx, "Runtime.evaluate",
                         R"js({"expression":"new Promise(function(){})","awaitPromise":true})js");
  killer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "browser connection closed");
  auto later = browser.connection().call(ctx, "Browser.getVersion");
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().has_code(kClosedCode));
  EXPECT_FALSE(browser.alive());
  std::string profile = browser.profile_dir();
  page->reset();
  browser.close();
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(Browser, CloseEndsProcessAndRemovesProfile) {
  auto b = Browser::launch(browser_path());
  ASSERT_TRUE(b) << b.error().what();
  pid_t pid = (*b)->pid();
  std::string profile = (*b)->profile_dir();
  EXPECT_TRUE(std::filesystem::is_directory(profile));
  EXPECT_TRUE((*b)->alive());
  (*b)->close();
  EXPECT_FALSE(process_exists(pid));
  EXPECT_FALSE(std::filesystem::exists(profile));
  EXPECT_FALSE((*b)->alive());
}

TEST(Browser, MissingExecutableFailsAtLaunch) {
  auto b = Browser::launch("/nonexistent/chromium");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().what(), "fork/exec /nonexistent/chromium: no such file or directory");
}

// Run as a child of the test below: launches a browser, reports its pid and
// waits to be killed.
TEST(Browser, HelperLaunchAndHang) {
  const char* out = std::getenv("VELL_TEST_BROWSER_PID_FILE");
  if (out == nullptr) GTEST_SKIP() << "helper for BrowserDiesWithKilledParent";
  // Launched from a thread that ends at once: the browser must outlive it.
  pid_t pid = -1;
  std::string profile;
  std::thread([&] {
    auto b = Browser::launch(browser_path());
    if (b) pid = (*b)->pid(), profile = (*b)->profile_dir(), b->release();
  }).join();
  std::this_thread::sleep_for(500ms);
  { std::ofstream(std::string(out) + ".tmp") << pid << " " << profile << "\n"; }
  std::filesystem::rename(std::string(out) + ".tmp", out);
  while (true) pause();
}

TEST(Browser, BrowserDiesWithKilledParent) {
  std::string pid_file =
      (std::filesystem::temp_directory_path() / ("vell-pid-" + std::to_string(getpid()))).string();
  const testsupport::ExecArgs args({"/proc/self/exe", "--gtest_filter=Browser.HelperLaunchAndHang"},
                                   {{"VELL_TEST_BROWSER_PID_FILE", pid_file}});
  pid_t helper = fork();
  if (helper == 0) args.exec();
  ASSERT_GT(helper, 0);
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  pid_t browser = -1;
  std::string profile;
  std::ifstream(pid_file) >> browser >> profile;
  std::filesystem::remove(pid_file);
  ASSERT_GT(browser, 0) << "helper did not start a browser";
  // Still running although the thread that launched it has ended.
  EXPECT_TRUE(process_exists(browser));
  kill(helper, SIGKILL);
  waitpid(helper, nullptr, 0);
  until = std::chrono::steady_clock::now() + 10s;
  while (process_exists(browser) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(process_exists(browser));
  // Nobody was left to remove the profile folder of a killed program.
  if (profile.starts_with(std::filesystem::temp_directory_path().string())) {
    std::filesystem::remove_all(profile);
  }
}

}  // namespace
}  // namespace vell::cdp
