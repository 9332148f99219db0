// One launched browser: its process, its fresh temporary profile folder and
// its DevTools connection. This is the handle the browser pool lends out.
// Closing sends Browser.close so the browser can exit cleanly, falls back to
// killing its process group, reaps it and removes the profile folder.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cdp/connection.h"
#include "cdp/sandbox.h"
#include "core/context.h"
#include "core/error.h"

namespace vell::cdp {

class PagePrep;

// The switches every browser is started with, in this order: --no-sandbox
// when the sandbox is off, the five the pool requires, headless mode where
// the binary needs a flag for it, the ones a closed network needs, the ones
// that shut what page content could still open, the dead-end proxy, the
// profile and the pipe.
std::vector<std::string> browser_command_line(const std::string& path,
                                              const std::string& profile_dir, bool sandbox);

// Removes the profile folders in the temporary directory that browsers of
// processes no longer running left behind (a process killed outright cannot
// remove its own). Only folders of this user, or of the account browsers run
// as, are touched. Returns how many.
int remove_stale_profiles();

// The hook every browser's connection gets: it closes what page content
// opens by itself the moment it appears (Target.targetCreated, with target
// discovery on): a page with an opener, a pop-up, or a worker that could
// outlive its page. Renders open their pages through the browser, which
// gives them no opener.
void close_content_targets(Connection& conn, std::string_view method, const json::Object& params);

class Browser {
 public:
  // Starts the browser at `path` as sandbox_plan(sandbox) says and waits until it
  // answers over the pipe. Downloads are refused and every target a page
  // opens by itself (a pop-up) is closed as soon as it appears. On failure
  // nothing is left running and the profile folder is removed.
  static Result<std::unique_ptr<Browser>> launch(const std::string& path,
                                                 SandboxMode sandbox = SandboxMode::Automatic);

  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  Connection& connection() { return *connection_; }
  // The page prepared for the next render, and where used pages go.
  PagePrep& pages() { return *pages_; }
  pid_t pid() const { return pid_; }
  const std::string& profile_dir() const { return profile_dir_; }

  // False once the process has ended or the connection is gone.
  bool alive();

  // Whether the browser answers a cheap command (Browser.getVersion) within
  // `patience`: a stopped or wedged browser keeps its process and its pipe.
  bool answers(Clock::duration patience);

  // Set by a render that ended in a time-out or a protocol error: the
  // browser is to be asked whether it still answers before it is lent again.
  void mark_suspect() { suspect_ = true; }
  bool suspect() const { return suspect_; }
  void clear_suspect() { suspect_ = false; }

  // Ends the browser and cleans up after it. Errors are not reported: the
  // browser counts as closed afterwards. Idempotent. `graceful` first asks
  // the browser to close (which one that does not answer never does).
  void close(bool graceful = true);

 private:
  Browser(pid_t pid, std::string profile_dir, std::unique_ptr<Connection> connection);
  bool reap(bool block);

  pid_t pid_;
  std::string profile_dir_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<PagePrep> pages_;  // after the connection its pages use
  std::mutex mu_;
  bool exited_ = false;
  bool closed_ = false;
  std::atomic<bool> suspect_{false};
};

}  // namespace vell::cdp
