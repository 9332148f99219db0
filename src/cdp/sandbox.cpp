#include "cdp/sandbox.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vell::cdp {

namespace {

// The unprivileged account browsers run as when this program is root.
constexpr const char* kBrowserAccount = "nobody";

std::optional<BrowserAccount> lookup_account(const char* name) {
  passwd entry{};
  passwd* found = nullptr;
  char buf[4096];
  if (getpwnam_r(name, &entry, buf, sizeof buf, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return BrowserAccount{found->pw_uid, found->pw_gid, found->pw_name};
}

// Whether a process of `account` (or of ours) can create the namespaces
// Chromium's sandbox is built from. Answered by a child that tries: the
// kernel's switches for this differ between distributions and security
// modules, and trying is the only test that covers them all. 0 on success,
// else the errno of the step that failed.
int probe_namespaces(const std::optional<BrowserAccount>& account) {
  pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    // Raw system calls: they change this thread only, which is all a child
    // of a multi-threaded parent has.
    if (account) {
      if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, account->gid) != 0 ||
          syscall(SYS_setuid, account->uid) != 0) {
        _exit(errno & 0x7f);
      }
    }
    if (unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET) != 0) _exit(errno & 0x7f);
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (!WIFEXITED(status)) return ECHILD;
  return WEXITSTATUS(status);
}

SandboxPlan decide() {
  SandboxPlan plan;
  if (geteuid() == 0) {
    plan.account = lookup_account(kBrowserAccount);
    if (!plan.account) {
      // Chromium will not sandbox a root browser, and no account to switch to.
      plan.reason = fmt::format("running as root and there is no \"{}\" account", kBrowserAccount);
      return plan;
    }
  }
  if (int err = probe_namespaces(plan.account); err != 0) {
    plan.reason = fmt::format("the kernel refuses user namespaces: {}", std::strerror(err));
    return plan;
  }
  plan.sandbox = true;
  return plan;
}

}  // namespace

const SandboxPlan& sandbox_plan(SandboxMode mode) {
  static const SandboxPlan kAutomaticPlan = decide();
  static const SandboxPlan kOffPlan = [] {
    SandboxPlan plan = kAutomaticPlan;
    plan.sandbox = false;
    plan.reason = "switched off by configuration";
    return plan;
  }();
  return mode == SandboxMode::Off ? kOffPlan : kAutomaticPlan;
}

}  // namespace vell::cdp
