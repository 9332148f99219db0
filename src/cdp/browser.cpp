#include "cdp/browser.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cdp/browser_path.h"
#include "cdp/launcher.h"
#include "cdp/page_prep.h"
#include "cdp/sandbox.h"
#include "cdp/transport.h"

extern char** environ;

namespace vell::cdp {

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 5> kPoolSwitches = {"disable-gpu", "disable-dev-shm-usage",
                                                           "disable-setuid-sandbox", "no-first-run",
                                                           "no-default-browser-check"};

// This machine has no network beyond loopback: keep the browser from
// calling home (updates, sync, safe browsing, metrics, field trials).
constexpr std::array<std::string_view, 10> kClosedNetworkSwitches = {
    "disable-background-networking",
    "disable-component-update",
    "disable-sync",
    "disable-default-apps",
    "disable-extensions",
    "disable-domain-reliability",
    "disable-client-side-phishing-detection",
    "disable-breakpad",
    "no-pings",
    "metrics-recording-only"};

// Pages run no script (render.h), so nothing below should ever be reached;
// each switch shuts one more door in case something does run. WebRTC would
// otherwise send UDP past the proxy and request interception alike, a
// pop-up would outlive its render, and a prefetched host name would be
// looked up in DNS (renders need no name resolved: every load is refused or
// answered locally).
constexpr std::array<std::string_view, 3> kContentSwitches = {
    "force-webrtc-ip-handling-policy=disable_non_proxied_udp", "block-new-web-contents",
    "host-resolver-rules=MAP * ~NOTFOUND"};

constexpr auto kStartTimeout = 60s;
constexpr auto kExitWait = 5s;
constexpr auto kGroupWait = 2s;

// Whether any process of the group is still running. Zombies do not count:
// helpers orphaned to an init that does not reap stay zombies forever.
bool group_has_live_members(pid_t pgid) {
  std::error_code ec;
  // Stepped with an error code: the range-for increment throws.
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    if (group == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

constexpr std::string_view kProfilePrefix = "vell-chromium-";

// The owner's pid of a profile folder name "vell-chromium-<pid>-XXXXXX".
std::optional<pid_t> profile_owner(std::string_view name) {
  if (!name.starts_with(kProfilePrefix)) return std::nullopt;
  name.remove_prefix(kProfilePrefix.size());
  auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 6) {
    return std::nullopt;
  }
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 100'000'000) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// The environment of a browser switched to another account: ours, with its
// home (where Chromium and fontconfig keep caches) and its temporary folder
// (where printed PDFs wait to be read) moved into the profile folder, the
// one place that account owns.
std::vector<std::string> account_environment(const std::string& profile) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("HOME=") || entry.starts_with("TMPDIR=") ||
        entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
        entry.starts_with("XDG_DATA_HOME=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + profile);
  env.push_back("TMPDIR=" + profile);
  return env;
}

// Whether `account` may pass through every folder on the way to `dir`
// (mode bits only: how a private TMPDIR shows up).
bool searchable_by(const std::filesystem::path& dir, const BrowserAccount& account) {
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    struct stat st {};
    if (stat(at.c_str(), &st) != 0) return false;
    mode_t bit = st.st_uid == account.uid ? S_IXUSR : st.st_gid == account.gid ? S_IXGRP : S_IXOTH;
    if ((st.st_mode & bit) == 0) return false;
  }
  return true;
}

// Where profile folders go: the temporary folder, unless browsers run as
// another account that cannot reach it (a private TMPDIR, such as
// pam_tmpdir's), in which case /tmp.
Result<std::filesystem::path> profile_parent() {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(fmt::format("find the temporary folder: {}", ec.message()));
  const auto& account = sandbox_plan().account;
  if (!account || searchable_by(tmp, *account)) return tmp;
  if (searchable_by("/tmp", *account)) return std::filesystem::path("/tmp");
  return fail(fmt::format(
      "browsers run as {} and can reach neither {} nor /tmp: let that account search one of them",
      account->name, tmp.string()));
}

}  // namespace

void close_content_targets(Connection& conn, std::string_view method, const json::Object& params) {
  if (method != "Target.targetCreated") return;
  const auto* info = params.if_contains("targetInfo");
  if (info == nullptr || !info->is_object()) return;
  const auto& target = info->get_object();
  auto text = [&](std::string_view key) -> std::string_view {
    const auto* v = target.if_contains(key);
    if (v == nullptr || !v->is_string()) return {};
    return {v->get_string().data(), v->get_string().size()};
  };
  std::string_view type = text("type");
  bool opened = !text("openerId").empty() || type == "service_worker" || type == "shared_worker";
  if (!opened || text("targetId").empty()) return;
  std::string params_json = R"({"targetId":)";
  append_json_string(params_json, text("targetId"));
  params_json += '}';
  (void)conn.send("Target.closeTarget", params_json);
}

int remove_stale_profiles() {
  const auto& account = sandbox_plan().account;
  auto ours = [&](uid_t owner) { return owner == geteuid() || (account && owner == account->uid); };
  auto tmp = profile_parent();
  if (!tmp) return 0;
  std::error_code ec;
  int removed = 0;
  // Stepped with an error code: the range-for increment throws.
  for (std::filesystem::directory_iterator it(*tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    auto owner = profile_owner(entry.path().filename().string());
    if (!owner) continue;
    struct stat st {};
    // Only our own folders, of processes that are gone (a pid in use, by
    // whatever process, keeps its folder).
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ours(st.st_uid)) {
      continue;
    }
    if (kill(*owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (std::filesystem::remove_all(entry.path(), ignored) > 0) ++removed;
  }
  return removed;
}

std::vector<std::string> browser_command_line(const std::string& path,
                                              const std::string& profile_dir, bool sandbox) {
  std::vector<std::string> argv{path};
  if (!sandbox) argv.emplace_back("--no-sandbox");
  for (auto s : kPoolSwitches) argv.push_back(fmt::format("--{}", s));
  if (needs_headless_switch(path)) argv.emplace_back("--headless");
  for (auto s : kClosedNetworkSwitches) argv.push_back(fmt::format("--{}", s));
  for (auto s : kContentSwitches) argv.push_back(fmt::format("--{}", s));
  // Defence in depth behind request interception: whatever escapes it (a
  // WebSocket, a future bypass) goes to a proxy that refuses every
  // connection. "<-loopback>" removes the implicit loopback bypass.
  argv.push_back(fmt::format("--proxy-server=http://127.0.0.1:{}", dead_end_port()));
  argv.emplace_back("--proxy-bypass-list=<-loopback>");
  argv.push_back("--user-data-dir=" + profile_dir);
  argv.emplace_back("--remote-debugging-pipe");
  argv.emplace_back("about:blank");
  return argv;
}

Browser::Browser(pid_t pid, std::string profile_dir, std::unique_ptr<Connection> connection)
    : pid_(pid),
      profile_dir_(std::move(profile_dir)),
      connection_(std::move(connection)),
      pages_(std::make_unique<PagePrep>(*this)) {}

Browser::~Browser() { close(); }

Result<std::unique_ptr<Browser>> Browser::launch(const std::string& path, SandboxMode sandbox) {
  const SandboxPlan& plan = sandbox_plan(sandbox);
  auto tmp = profile_parent();
  if (!tmp) return fail(tmp.error());
  // The folder names its owner, so a later start can tell when it was left behind.
  std::string profile = fmt::format("{}/{}{}-XXXXXX", tmp->string(), kProfilePrefix, getpid());
  if (mkdtemp(profile.data()) == nullptr) {
    return fail(fmt::format("create browser profile folder: {}", std::strerror(errno)));
  }
  auto remove_profile = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
  };
  LaunchSpec spec{browser_command_line(path, profile, plan.sandbox), {}, plan.account};
  if (plan.account) {
    if (chown(profile.c_str(), plan.account->uid, plan.account->gid) != 0) {
      int err = errno;
      remove_profile();
      return fail(fmt::format("hand the browser profile folder to {}: {}", plan.account->name,
                              std::strerror(err)));
    }
    spec.env = account_environment(profile);
  }
  auto child = spawn_browser_process(spec);
  if (!child) {
    remove_profile();
    return fail(child.error());
  }
  std::unique_ptr<Browser> browser(new Browser(
      child->pid, profile,
      std::make_unique<Connection>(child->to_browser, child->from_browser, close_content_targets)));
  auto ctx = Context::with_timeout(Context::background(), kStartTimeout);
  Result<json::Value> ready = browser->connection_->call(ctx, "Browser.getVersion");
  // A download would write into the account's files; target discovery is
  // what lets close_content_targets see pop-ups.
  if (ready) {
    ready =
        browser->connection_->call(ctx, "Browser.setDownloadBehavior", R"({"behavior":"deny"})");
  }
  if (ready) {
    ready = browser->connection_->call(ctx, "Target.setDiscoverTargets", R"({"discover":true})");
  }
  if (!ready) {
    browser->close();
    return fail_wrap("browser did not answer", ready.error());
  }
  return browser;
}

bool Browser::reap(bool block) {
  if (exited_) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
  return exited_;
}

bool Browser::alive() {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_ || connection_->closed()) return false;
  return !reap(false);
}

bool Browser::answers(Clock::duration patience) {
  if (!alive()) return false;
  auto ctx = Context::with_timeout(Context::background(), patience);
  return connection_->call(ctx, "Browser.getVersion").has_value();
}

void Browser::close(bool graceful) {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return;
  closed_ = true;
  // A browser that does not answer holds its pages' calls until they time
  // out; ending them first lets the background work stop at once.
  if (!graceful) connection_->shutdown();
  pages_->stop();
  if (graceful && !reap(false) && !connection_->closed()) {
    // Browser.close lets the browser shut down its helpers and profile cleanly.
    (void)connection_->send("Browser.close", "{}");
    auto until = Clock::now() + kExitWait;
    while (!reap(false) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  }
  if (!reap(false)) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    reap(true);
  }
  // The browser's helpers (zygote, renderers) leave after it; give them a
  // moment so none still writes into the profile while it is removed.
  auto until = Clock::now() + kGroupWait;
  bool lingering = group_has_live_members(pid_);
  while (lingering && Clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    lingering = group_has_live_members(pid_);
  }
  if (lingering) kill(-pid_, SIGKILL);
  connection_->shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(profile_dir_, ignored);
}

}  // namespace vell::cdp
