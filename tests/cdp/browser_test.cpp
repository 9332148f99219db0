// The DevTools client against the real chromium-headless-shell.
#include "cdp/browser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cdp/browser_path.h"
#include "cdp/sandbox.h"
#include "cdp/session.h"
#include "support/process.h"

namespace vell::cdp {
namespace {

using namespace std::chrono_literals;

// The lookup error is dropped and a missing browser becomes an empty path, so callers have to
// check the result of the launch.
std::string browser_path() {
  auto found = find_installed_browser();
  return found ? *found : std::string();
}

bool process_exists(pid_t pid) {
  // A zombie is as good as gone: look at the state, not just the pid.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The process name stands in parentheses and may itself hold spaces or parentheses, so the
  // search runs from the end. The state letter is two characters further: in "12 (a) b) S 1" the
  // last ')' is followed by a space and then S.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// One browser shared by the tests of this file that only open pages.
class BrowserTest : public ::testing::Test {
 protected:
  // The suite takes the browser out of its owning pointer, because the static member is a raw one;
  // TearDownTestSuite has to delete it. If the launch fails, `shared` stays null.
  static void SetUpTestSuite() {
    auto b = Browser::launch(browser_path());
    ASSERT_TRUE(b) << b.error().what();
    shared = b->release();
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  static Browser* shared;
};
Browser* BrowserTest::shared = nullptr;

TEST_F(BrowserTest, PageAnswersAndCloses) {
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto page = PageSession::open(ctx, *shared, {});
  ASSERT_TRUE(page) << page.error().what();
  auto r = (*page)->call(ctx, "Runtime.evaluate", R"({"expression":"6*7","returnByValue":true})");
  ASSERT_TRUE(r) << r.error().what();
  // The outer "result" of the protocol message is already taken off by call(); the one read here
  // belongs to the answer of Runtime.evaluate.
  EXPECT_EQ(r->at("result").at("value").to_number<int>(), 42);
  EXPECT_TRUE((*page)->close(Context::background(), 10s));
}

TEST_F(BrowserTest, ProtocolErrorNamesTheMethod) {
  auto ctx = Context::with_timeout(Context::background(), 30s);
  // This goes over the browser's own connection and not through a page session. Finding the prefix
  // at position 0 proves that the error text begins with the method name.
  auto r = shared->connection().call(ctx, "Target.closeTarget", R"({"targetId":"nope"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what().rfind("Target.closeTarget: ", 0), 0u) << r.error().what();
}

// A reply read in place reaches its reader as the whole message, large or
// small; a protocol error fails the call without reaching it.
TEST_F(BrowserTest, RepliesReadInPlace) {
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto page = PageSession::open(ctx, *shared, {});
  ASSERT_TRUE(page) << page.error().what();
  // The lengths give 'ab' repeated 5 and 150000 times. The long reply is larger than a Linux pipe
  // holds by default (64 KiB), so it should arrive in several pieces and still be handed over as
  // one.
  for (int length : {10, 300000}) {
    std::string seen;
    auto r = (*page)->call_reading(
        ctx, "Runtime.evaluate",
        fmt::format(R"js({{"expression":"'ab'.repeat({})","returnByValue":true}})js", length / 2),
        [&](std::string_view reply) -> Result<> {
          // The view is copied because the checks below run after the callback has returned.
          seen = reply;
          return {};
        });
    ASSERT_TRUE(r) << r.error().what();
    // The reader sees the raw message from its "id" on, where call() would give only the result
    // part.
    EXPECT_EQ(seen.rfind(R"({"id":)", 0), 0u) << length;
    std::string value;
    for (int i = 0; i < length / 2; ++i) value += "ab";
    EXPECT_NE(seen.find(R"("value":")" + value + '"'), std::string::npos) << length;
  }
  bool read = false;
  auto r = shared->connection().call_reading(ctx, "Target.closeTarget", R"({"targetId":"nope"})",
                                             {}, [&](std::string_view) -> Result<> {
                                               read = true;
                                               return {};
                                             });
  ASSERT_FALSE(r);
  EXPECT_FALSE(read);
  EXPECT_EQ(r.error().what().rfind("Target.closeTarget: ", 0), 0u) << r.error().what();
  // An error returned by the reader becomes the error of the call, with no method name in front.
  // The close below shows that the page still works afterwards.
  auto failed = (*page)->call_reading(ctx, "Runtime.evaluate", R"({"expression":"1"})",
                                      [](std::string_view) -> Result<> { return fail("no"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().what(), "no");
  EXPECT_TRUE((*page)->close(Context::background(), 10s));
}

TEST_F(BrowserTest, DeadlineWakesAWaitingCommand) {
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto page = PageSession::open(ctx, *shared, {});
  ASSERT_TRUE(page) << page.error().what();
  // The promise never settles, so only this shorter context can end the call. The page was opened
  // under the 30 second one, and the close gets a fresh context because this one has expired by
  // then.
  auto short_ctx = Context::with_timeout(Context::background(), 300ms);
  auto r = (*page)->call(short_ctx, "Runtime.evaluate",
                         R"js({"expression":"new Promise(function(){})","awaitPromise":true})js");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "context deadline exceeded");
  EXPECT_TRUE((*page)->close(Context::background(), 10s));
}

TEST_F(BrowserTest, CancelWakesAWaitingCommand) {
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto page = PageSession::open(ctx, *shared, {});
  ASSERT_TRUE(page) << page.error().what();
  auto cancel_ctx = Context::with_cancel(Context::background());
  // The call blocks this thread, so the cancel has to come from another. The 200 ms are there to
  // let the command be sent and start waiting.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel_ctx->cancel();
  });
  auto r = (*page)->call(cancel_ctx, "Runtime.evaluate",
                         R"js({"expression":"new Promise(function(){})","awaitPromise":true})js");
  // The join comes before the assertions: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "context canceled");
  EXPECT_TRUE((*page)->close(Context::background(), 10s));
}

TEST(Browser, ProfilesLeftByGoneProcessesAreRemoved) {
  // A pid that is surely free: a child already reaped.
  pid_t gone = fork();
  // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from the
  // test program.
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is reaped the child remains as a zombie and keeps its pid in use.
  waitpid(gone, nullptr, 0);
  const auto tmp = std::filesystem::temp_directory_path();
  // The folders get a nested file, so removing one takes a recursive delete.
  auto folder = [&](pid_t pid, const char* tail) {
    auto dir = tmp / ("vell-chromium-" + std::to_string(pid) + tail);
    std::filesystem::create_directories(dir / "Default");
    std::ofstream(dir / "Default" / "Preferences") << "{}";
    return dir;
  };
  // The three folders differ in one point each: `live` carries the pid of this running process,
  // and `unlike` has the dead pid but five characters after the dash instead of six. Only the
  // first may go.
  const auto stale = folder(gone, "-Ab12Cd");
  const auto live = folder(getpid(), "-Ab12Cd");
  const auto unlike = folder(gone, "-short");
  // At least one, not exactly one: the temporary folder is shared and may hold leftovers of
  // earlier runs.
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
  // The context has no deadline here either, so a command sent after the loss must fail by itself
  // instead of waiting for a reply.
  auto later = browser.connection().call(ctx, "Browser.getVersion");
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().has_code(kClosedCode));
  EXPECT_FALSE(browser.alive());
  // The path is copied while the browser object is still open, and the session opened on it is
  // dropped before the browser is closed.
  std::string profile = browser.profile_dir();
  page->reset();
  browser.close();
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(Browser, CloseEndsProcessAndRemovesProfile) {
  auto b = Browser::launch(browser_path());
  ASSERT_TRUE(b) << b.error().what();
  // Pid and folder are noted before close(), so that the checks afterwards look at the real
  // process and the real path.
  pid_t pid = (*b)->pid();
  std::string profile = (*b)->profile_dir();
  EXPECT_TRUE(std::filesystem::is_directory(profile));
  EXPECT_TRUE((*b)->alive());
  (*b)->close();
  EXPECT_FALSE(process_exists(pid));
  EXPECT_FALSE(std::filesystem::exists(profile));
  EXPECT_FALSE((*b)->alive());
}

// The processes of a browser's group whose command line holds `switch_text`.
std::vector<pid_t> group_processes(pid_t group, std::string_view switch_text) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string stat = testsupport::read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat[close + 2] == 'Z') continue;
    // After the name come the state, the parent's pid and the process group, in that order.
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgid = 0;
    rest >> state >> ppid >> pgid;
    std::string cmdline = testsupport::read_file(entry.path() / "cmdline");
    if (pgid == group && cmdline.find(switch_text) != std::string::npos) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

std::string status_field(pid_t pid, std::string_view field) {
  std::istringstream status(testsupport::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // The colon must follow the name directly; otherwise "Seccomp" would also match a line such as
    // "Seccomp_filters:". For "Seccomp:\t2" the result is "2", and a field that is not found gives
    // an empty string.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      auto value = line.substr(field.size() + 1);
      return value.substr(value.find_first_not_of(" \t"));
    }
  }
  return {};
}

TEST_F(BrowserTest, RenderersRunSandboxed) {
  const SandboxPlan& plan = sandbox_plan();
  if (!plan.sandbox) GTEST_SKIP() << "no sandbox on this machine: " << plan.reason;
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto page = PageSession::open(ctx, *shared, {});
  ASSERT_TRUE(page) << page.error().what();
  // A script that has run proves that the page has a working renderer before the processes are
  // listed.
  ASSERT_TRUE((*page)->call(ctx, "Runtime.evaluate", R"({"expression":"1"})"));
  auto renderers = group_processes(shared->pid(), "--type=renderer");
  ASSERT_FALSE(renderers.empty());
  // The link names the namespace by its inode number, so two processes share a user namespace
  // exactly when their links read the same.
  const auto own_namespace = std::filesystem::read_symlink("/proc/self/ns/user");
  for (pid_t pid : renderers) {
    EXPECT_EQ(status_field(pid, "Seccomp"), "2") << "renderer " << pid;  // a seccomp filter
    EXPECT_NE(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/user"),
              own_namespace)
        << "renderer " << pid;
  }
  // As root, the whole browser runs as the unprivileged account.
  if (plan.account) {
    // The Uid line lists the real, effective, saved and file system ids; the first one, the real
    // id, is compared.
    std::string uid = status_field(shared->pid(), "Uid");
    EXPECT_EQ(uid.substr(0, uid.find_first_of(" \t")), std::to_string(plan.account->uid));
    struct stat st {};
    ASSERT_EQ(stat(shared->profile_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, plan.account->uid);
  }
  EXPECT_TRUE((*page)->close(Context::background(), 10s));
}

// A page that is busy in script does not answer Page.close: it is closed
// through the browser instead.
TEST_F(BrowserTest, BusyPageIsStillClosed) {
  auto ctx = Context::with_timeout(Context::background(), 30s);
  auto page = PageSession::open(ctx, *shared, {});
  ASSERT_TRUE(page) << page.error().what();
  // send() is used because the endless loop gives no reply for call() to wait for.
  ASSERT_TRUE((*page)->send("Runtime.evaluate", R"({"expression":"while (true) {}"})"));
  EXPECT_TRUE((*page)->close(Context::background(), 1s));
}

// Reads what the connection sent over the pipe: messages split at NUL.
std::vector<std::string> sent_messages(int fd, std::size_t want) {
  // The last element is the message still being read, so the list is one longer than the number of
  // finished messages. With `want` 4 the loop stops at size 5. A wait of 5 seconds without data
  // also ends it, and the caller then gets a shorter list instead of a hang.
  std::vector<std::string> messages(1);
  char buf[4096];
  while (messages.size() <= want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\0') {
        messages.emplace_back();
      } else {
        messages.back() += buf[i];
      }
    }
  }
  // Drops the unfinished message, which is empty if the data ended at a NUL.
  messages.pop_back();
  return messages;
}

TEST(BrowserEvents, TargetsOpenedByContentAreClosed) {
  // The test plays the browser: the connection writes into to_browser and reads from from_browser,
  // and the test holds the opposite ends.
  int to_browser[2], from_browser[2];
  ASSERT_EQ(pipe(to_browser), 0);
  ASSERT_EQ(pipe(from_browser), 0);
  Connection conn(to_browser[1], from_browser[0], close_content_targets);
  // In order: what the browser announces. Only the pop-ups and the workers
  // are closed, so what the connection sends names exactly those.
  const std::string events[] = {
      R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"ours","type":"page","openerId":""}}})",
      R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"popup","type":"page","openerId":"ours"}}})",
      R"({"method":"Target.targetInfoChanged","params":{"targetInfo":{"targetId":"changed","type":"page","openerId":"ours"}}})",
      R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"frame","type":"iframe"}}})",
      R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"sw","type":"service_worker"}}})",
      R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"shared","type":"shared_worker"}}})",
      R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page","openerId":"ours"}}})",
      R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"last","type":"page","openerId":"x"}}})",
  };
  std::string stream;
  // Adds the NUL that ends each message on the pipe; the string literals themselves do not carry
  // it.
  for (const auto& e : events) stream += e + '\0';
  ASSERT_EQ(write(from_browser[1], stream.data(), stream.size()),
            static_cast<ssize_t>(stream.size()));
  // The event for "last" comes at the end on purpose. Once its close command has been seen, the
  // events before it have been handled, so a wrong close of "changed" or "frame" would show up in
  // the list.
  auto sent = sent_messages(to_browser[0], 4);
  std::vector<std::string> closed;
  for (const auto& m : sent) {
    auto v = boost::json::parse(m).as_object();
    EXPECT_EQ(v.at("method").as_string(), "Target.closeTarget");
    closed.emplace_back(v.at("params").at("targetId").as_string());
  }
  EXPECT_EQ(closed, (std::vector<std::string>{"popup", "sw", "shared", "last"}));
  conn.shutdown();
  close(from_browser[1]);
  close(to_browser[0]);
}

TEST(Browser, PrivateTemporaryFolderFallsBackToTmp) {
  const auto& account = sandbox_plan().account;
  if (!account) GTEST_SKIP() << "browsers run as this process's own user";
  testsupport::TempDir private_tmp;  // 0700, root's own: the account cannot enter
  const char* old = std::getenv("TMPDIR");
  // The value is copied because the pointer from getenv need not stay valid once setenv changes
  // the variable.
  std::string saved = old ? old : "";
  setenv("TMPDIR", private_tmp.path().c_str(), 1);
  auto b = Browser::launch(browser_path());
  // The variable is restored before the ASSERT, so a failed launch does not leave later tests with
  // the private folder.
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(b) << b.error().what();
  EXPECT_TRUE((*b)->profile_dir().starts_with("/tmp/vell-chromium-")) << (*b)->profile_dir();
  (*b)->close();
}

TEST(Browser, MissingExecutableFailsAtLaunch) {
  auto b = Browser::launch("/nonexistent/chromium");
  ASSERT_FALSE(b);
  // The failed exec is reported by launch() itself, with the system's error text, and not later as
  // a lost connection.
  EXPECT_EQ(b.error().what(), "fork/exec /nonexistent/chromium: no such file or directory");
}

// Run as a child of the test below: launches a browser, reports its pid and
// waits to be killed.
TEST(Browser, HelperLaunchAndHang) {
  // In an ordinary run the variable is missing and the test is skipped; without this check it
  // would hang forever in the pause loop.
  const char* out = std::getenv("VELL_TEST_BROWSER_PID_FILE");
  if (out == nullptr) GTEST_SKIP() << "helper for BrowserDiesWithKilledParent";
  // Launched from a thread that ends at once: the browser must outlive it.
  pid_t pid = -1;
  std::string profile;
  // release() keeps the browser from being closed when `b` goes out of scope. If the launch fails,
  // the pid stays -1 and is still written out, so the waiting test fails soon instead of using up
  // its 60 seconds.
  std::thread([&] {
    auto b = Browser::launch(browser_path());
    if (b) pid = (*b)->pid(), profile = (*b)->profile_dir(), b->release();
  }).join();
  // Gives a browser that is tied to the ended thread time to go away before its pid is reported.
  std::this_thread::sleep_for(500ms);
  { std::ofstream(std::string(out) + ".tmp") << pid << " " << profile << "\n"; }
  // The rename makes the finished file appear in one step, so the waiting test cannot read a
  // half-written one.
  std::filesystem::rename(std::string(out) + ".tmp", out);
  while (true) pause();
}

TEST(Browser, BrowserDiesWithKilledParent) {
  std::string pid_file =
      (std::filesystem::temp_directory_path() / ("vell-pid-" + std::to_string(getpid()))).string();
  // The arguments are built before the fork, since the child of a program with several threads may
  // call only async-signal-safe functions until it execs. /proc/self/exe starts this same test
  // program again, limited to the helper.
  const testsupport::ExecArgs args({"/proc/self/exe", "--gtest_filter=Browser.HelperLaunchAndHang"},
                                   {{"VELL_TEST_BROWSER_PID_FILE", pid_file}});
  pid_t helper = fork();
  if (helper == 0) args.exec();
  ASSERT_GT(helper, 0);
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  // If the file never appeared, nothing is read and the pid stays -1, which the ASSERT below
  // catches.
  pid_t browser = -1;
  std::string profile;
  std::ifstream(pid_file) >> browser >> profile;
  std::filesystem::remove(pid_file);
  ASSERT_GT(browser, 0) << "helper did not start a browser";
  // Still running although the thread that launched it has ended.
  EXPECT_TRUE(process_exists(browser));
  // SIGKILL cannot be handled, so the helper has no chance to close the browser itself.
  kill(helper, SIGKILL);
  waitpid(helper, nullptr, 0);
  until = std::chrono::steady_clock::now() + 10s;
  // The browser is not a child of this process and cannot be waited for, so its state is polled. A
  // zombie counts as gone, whoever is to reap it.
  while (process_exists(browser) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(process_exists(browser));
  // Nobody was left to remove the profile folder of a killed program.
  if (profile.starts_with(std::filesystem::temp_directory_path().string())) {
    // The check on the prefix keeps the recursive delete inside the temporary folder, also when
    // the profile path was read as empty.
    std::filesystem::remove_all(profile);
  }
}

}  // namespace
}  // namespace vell::cdp
