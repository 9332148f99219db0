// Who a browser runs as, and whether Chromium's own sandbox confines it.
//
// Chromium's renderers parse whatever a request sends, so one renderer
// exploit must not own this program's user. The sandbox (seccomp plus
// namespaces) needs two things: a browser that is not root (Chromium refuses
// to sandbox as root) and unprivileged user namespaces from the kernel. So:
//   - running as root, every browser runs as an unprivileged account
//     ("nobody"), with a profile folder that account owns;
//   - the sandbox is switched on whenever that account can create a user
//     namespace, and off (--no-sandbox) only when the kernel cannot provide
//     one, which the pool reports as a warning.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vell::cdp {

// The account a browser is switched to before it starts.
struct BrowserAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

struct SandboxPlan {
  // Set when this program runs as root: browsers run as this account.
  std::optional<BrowserAccount> account;
  // Whether the browser can run with its sandbox on.
  bool sandbox = false;
  // Why the sandbox is off, for the log ("" when it is on).
  std::string reason;
};

enum class SandboxMode {
  Automatic,  // on whenever the kernel allows
  Off,        // never (the account is still used when this program is root)
};

// Decided once per process, on first use, by probing the kernel from a
// short-lived child that takes on the browser's account.
const SandboxPlan& sandbox_plan(SandboxMode mode = SandboxMode::Automatic);

}  // namespace vell::cdp
