// Finding the browser and the command line it is started with.
#include "cdp/browser_path.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "cdp/browser.h"
#include "cdp/launcher.h"
#include "support/process.h"

namespace vell::cdp {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  // `name` is kept as a bare pointer and must outlive the object, which string literals do. The
  // old value is copied before setenv, because the pointer from getenv need not stay valid after
  // it.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // An empty optional means the variable was not set before, so it is removed again; a variable
  // that was set but empty gets its empty value back.
  ~EnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An executable ELF file (a copy of true) at `path`.
void fake_binary(const fs::path& path) {
  // The parent folders are made on demand, so a test can name a nested path such as lib/ or
  // zelvellora/chromium/ without preparing it.
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/true", path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

void script(const fs::path& path, const std::string& text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

TEST(BrowserCommandLine, SwitchesInOrder) {
  auto argv =
      browser_command_line("/usr/lib/chromium/chromium-headless-shell", "/tmp/profile", false);
  // The order matters here, so a whole slice is compared: the program itself and six switches.
  // With the sandbox argument false, the two switches that turn sandboxes off stand at places 1
  // and 4.
  std::vector<std::string> head(argv.begin(), argv.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::string>{"/usr/lib/chromium/chromium-headless-shell",
                                            "--no-sandbox", "--disable-gpu",
                                            "--disable-dev-shm-usage", "--disable-setuid-sandbox",
                                            "--no-first-run", "--no-default-browser-check"}));
  // The URL to open comes last, after the switches.
  std::vector<std::string> tail(argv.end() - 3, argv.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--user-data-dir=/tmp/profile",
                                            "--remote-debugging-pipe", "about:blank"}));
  auto has = [&](const std::string& s) {
    return std::find(argv.begin(), argv.end(), s) != argv.end();
  };
  EXPECT_FALSE(has("--headless"));  // the headless shell has no such switch to give
  for (const char* s :
       {"--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--proxy-bypass-list=<-loopback>", "--block-new-web-contents",
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"}) {
    EXPECT_TRUE(has(s)) << s;
  }
  // This relies on dead_end_port() giving the same port on each call in a process: the command
  // line was built with an earlier call.
  EXPECT_TRUE(has("--proxy-server=http://127.0.0.1:" + std::to_string(dead_end_port())));

  // With the sandbox on, the pool's switches come first.
  auto full = browser_command_line("/usr/lib/chromium/chromium", "/tmp/p", true);
  // With the sandbox argument true, --no-sandbox no longer takes place 1, so --disable-gpu moves
  // up from 2. The full chromium binary, unlike the headless shell, is given --headless.
  EXPECT_EQ(full[1], "--disable-gpu");
  EXPECT_EQ(full[6], "--headless");
}

TEST(DeadEndPort, RefusesConnections) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(dead_end_port()));
  int r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // errno is saved first, because close() may overwrite it.
  int err = errno;
  close(fd);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(err, ECONNREFUSED);
}

// A wrapper is followed only if it names a browser binary that exists; otherwise the given path
// comes back unchanged. other-tool is a real executable as well, so its name alone sets it apart.
// The first wrapper has an option on its #! line and an empty line before the command, and both
// must be passed over.
TEST(ResolveWrapper, Table) {
  TempDir dir;
  fake_binary(dir / "lib" / "chromium-headless-shell");
  fake_binary(dir / "lib" / "other-tool");
  script(dir / "wrapper",
         "#!/bin/sh -e\n\n" + (dir / "lib" / "chromium-headless-shell").string() + " \"$@\"\n");
  script(dir / "wrapper-other",
         "#!/bin/sh\n" + (dir / "lib" / "other-tool").string() + " \"$@\"\n");
  script(dir / "wrapper-missing", "#!/bin/sh\n" + (dir / "nowhere" / "chromium").string() + "\n");
  struct Row {
    const char* name;
    std::string path;
    std::string want;
  };
  const Row rows[] = {
      {"wrapper naming the real binary", (dir / "wrapper").string(),
       (dir / "lib" / "chromium-headless-shell").string()},
      {"wrapper naming another program", (dir / "wrapper-other").string(),
       (dir / "wrapper-other").string()},
      {"wrapper naming a missing binary", (dir / "wrapper-missing").string(),
       (dir / "wrapper-missing").string()},
      {"a binary itself", (dir / "lib" / "chromium-headless-shell").string(),
       (dir / "lib" / "chromium-headless-shell").string()},
  };
  for (const auto& row : rows) EXPECT_EQ(resolve_wrapper(row.path), row.want) << row.name;
}

TEST(ResolveWrapper, DebianHeadlessShell) {
  if (!fs::exists("/usr/bin/chromium-headless-shell")) GTEST_SKIP() << "not installed";
  EXPECT_EQ(resolve_wrapper("/usr/bin/chromium-headless-shell"),
            "/usr/lib/chromium/chromium-headless-shell");
}

TEST(FindInstalledBrowser, PrefersTheHeadlessShellOnPath) {
  TempDir dir;
  fake_binary(dir / "bin" / "chromium");
  fake_binary(dir / "bin" / "chromium-headless-shell");
  // PATH is replaced, not extended, so browsers installed on the machine are not found through it.
  // Both candidates lie in the same folder, which leaves the file name to decide.
  EnvVar path("PATH", (dir / "bin").string());
  EXPECT_EQ(find_installed_browser(), (dir / "bin" / "chromium-headless-shell").string());
}

TEST(ManagedBrowser, FoundOnlyInTheCache) {
  TempDir dir;
  EnvVar cache("XDG_CACHE_HOME", dir.path().string());
  // The cache starts empty, so the first lookup fails with a hint for the user. The second lookup,
  // after the binary is put in place, must succeed, so a failure may not be remembered between
  // calls.
  auto none = managed_browser();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().what().find("set CHROMIUM_PATH"), std::string::npos)
      << none.error().what();
  fake_binary(dir / "zelvellora" / "chromium" / "chrome");
  auto found = managed_browser();
  ASSERT_TRUE(found) << found.error().what();
  EXPECT_EQ(*found, (dir / "zelvellora" / "chromium" / "chrome").string());
}

}  // namespace
}  // namespace vell::cdp
