// Starting browser processes.
//
// Every browser is forked from one long-lived launcher thread: the death
// signal set in the child (PR_SET_PDEATHSIG) fires when the *thread* that
// forked exits, so forking from short-lived request threads would kill a
// browser as soon as its creator's thread ended. The launcher thread lives
// until the process ends, and with it every browser dies, even after a fatal
// exit or kill -9 of this program.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "cdp/sandbox.h"
#include "core/error.h"

namespace vell::cdp {

// A started browser process and our ends of its DevTools pipes.
struct ChildProcess {
  pid_t pid = -1;
  int to_browser = -1;    // we write commands; the browser reads it as fd 3
  int from_browser = -1;  // we read replies and events; the browser writes fd 4
};

// What to start: the command line, the environment ("NAME=value" entries;
// empty: this process's own) and the account to switch to before the exec
// (none: stay this process's user).
struct LaunchSpec {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::optional<BrowserAccount> account;
};

// Forks and execs `argv[0]` on the launcher thread. The child gets fd 3/4 as
// its DevTools pipes, /dev/null as stdin/stdout/stderr, a session of its own
// (so its helpers can be killed as one group), the account and the death
// signal. An exec failure (missing file, no permission) or a failed switch
// of account is reported here rather than as an early exit.
Result<ChildProcess> spawn_browser_process(const LaunchSpec& spec);

// A loopback TCP port on which nothing listens and nothing can: this
// process holds it bound without listening. Browsers use it as their proxy,
// so a request that escapes interception is refused at once.
int dead_end_port();

}  // namespace vell::cdp
