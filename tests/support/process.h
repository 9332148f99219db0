// Test support: run programs and tools, find free ports, read files.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vell-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Lets other accounts pass through the folder (not list it): tests running
  // as root start browsers as an unprivileged account, which keeps its
  // profile folder here when this is its TMPDIR.
  const TempDir& let_others_pass() const {
    std::error_code ec;
    std::filesystem::permissions(
        path_, std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add, ec);
    return *this;
  }

 private:
  std::filesystem::path path_;
};

// A loopback port that was free a moment ago.
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A command line and environment laid out before a fork. The test programs
// run threads (browser connections, page preparation) that may hold the
// allocator's lock at the moment of the fork, so the child must not allocate
// between fork and exec: it only calls exec().
class ExecArgs {
 public:
  ExecArgs(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
      : args_(argv) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      const std::string name(entry.substr(0, entry.find('=')));
      // A test program run again for one case must run that case whichever
      // shard it falls in: the shard settings stay with the parent.
      if (name == "GTEST_TOTAL_SHARDS" || name.starts_with("GTEST_SHARD_")) continue;
      if (!env.count(name)) vars_.emplace_back(entry);
    }
    for (const auto& [k, v] : env) vars_.push_back(k + "=" + v);
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& v : vars_) envp_.push_back(v.data());
    envp_.push_back(nullptr);
  }

  [[noreturn]] void exec() const {
    ::execvpe(argv_[0], argv_.data(), envp_.data());
    ::_exit(127);
  }

 private:
  std::vector<std::string> args_, vars_;
  std::vector<char*> argv_, envp_;
};

struct RunResult {
  int status = -1;  // exit status, or 128+signal
  std::string out;
  std::string err;
};

// Runs a program to completion with extra environment variables, in `cwd`.
inline RunResult run(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env = {},
                     const std::filesystem::path& cwd = {}) {
  char out_tmpl[] = "/tmp/vell-out-XXXXXX";
  char err_tmpl[] = "/tmp/vell-err-XXXXXX";
  int out_fd = ::mkstemp(out_tmpl);
  int err_fd = ::mkstemp(err_tmpl);
  const ExecArgs args(argv, env);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    args.exec();
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out_tmpl);
  r.err = read_file(err_tmpl);
  ::close(out_fd);
  ::close(err_fd);
  ::unlink(out_tmpl);
  ::unlink(err_tmpl);
  return r;
}

// A program running in the background; its standard error goes to a file
// that tests can read while it runs. Killed (SIGKILL) if still running at
// destruction.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& cwd = {}) {
    char err_tmpl[] = "/tmp/vell-bg-XXXXXX";
    int err_fd = ::mkstemp(err_tmpl);
    err_path_ = err_tmpl;
    const ExecArgs args(argv, env);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err_fd, 2);
      ::dup2(err_fd, 1);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      args.exec();
    }
    ::close(err_fd);
  }
  ~Background() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(err_path_.c_str());
  }
  pid_t pid() const { return pid_; }
  std::string log() const { return read_file(err_path_); }
  void signal(int sig) { ::kill(pid_, sig); }
  // Waits up to `timeout` for the exit; returns the status or -1.
  int wait(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string err_path_;
};

// Processes whose command line mentions `needle` (to find stray browsers).
inline int count_processes(const std::string& needle) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = read_file(e.path() / "cmdline");
    if (cmd.find(needle) != std::string::npos) ++n;
  }
  return n;
}

// Whether every thread of `pid` has ended (or the process is gone). A killed
// process's leader shows as a zombie while its other threads still exit, and
// its pipes close only after the last one.
inline bool threads_ended(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string stat = read_file(it->path() / "stat");
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') {
      return false;
    }
  }
  return true;
}

// The direct children of `parent` (a server's browsers).
inline std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

}  // namespace testsupport
