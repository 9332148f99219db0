#include "cdp/launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/ascii.h"

extern char** environ;

namespace vell::cdp {

namespace {

// Runs jobs one after another on a thread that never ends. The object is
// deliberately never destroyed: joining it at exit would make the process
// wait, and its end is exactly what must take the browsers with it.
class LauncherThread {
 public:
  static LauncherThread& instance() {
    static LauncherThread* launcher = new LauncherThread();
    return *launcher;
  }

  void run(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    auto done = task.get_future();
    {
      std::lock_guard<std::mutex> g(mu_);
      jobs_.push_back(std::move(task));
    }
    cv_.notify_one();
    done.wait();
  }

 private:
  LauncherThread() {
    std::thread([this] { loop(); }).detach();
  }

  [[noreturn]] void loop() {
    while (true) {
      std::packaged_task<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> jobs_;
};

// Moves an fd to a number >= 10 with close-on-exec, so that the child's
// dup2 onto 3 and 4 can never clobber a source it still needs.
int high_fd(int fd) {
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

std::string errno_text(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = ascii::to_lower(s[0]);
  return s;
}

// The child's last words: the errno of the step that failed.
[[noreturn]] void report_and_exit(int report_fd, int err) {
  ssize_t ignored = write(report_fd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// Only async-signal-safe calls between fork and exec: the parent has other
// threads, whose locks may be held at the moment of the fork.
[[noreturn]] void exec_child(pid_t parent, char* const* argv, char* const* envp,
                             const std::optional<BrowserAccount>& account, int in_fd, int out_fd,
                             int null_fd, int report_fd) {
  if (account) {
    // Raw system calls: glibc's wrappers would try to reach the parent's
    // other threads, which the child does not have. Groups first, the user
    // last: after it, nothing else may be changed.
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, account->gid) != 0 ||
        syscall(SYS_setuid, account->uid) != 0) {
      report_and_exit(report_fd, errno);
    }
  }
  // Armed after the switch of user, which clears it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the death signal was armed.
  if (getppid() != parent) _exit(127);
  setsid();
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  dup2(in_fd, 3);
  dup2(out_fd, 4);
  // Descriptors opened by other threads without close-on-exec must not leak
  // into the browser; keep report_fd (close-on-exec) until the exec.
  for (int fd = 5; fd < report_fd; ++fd) close(fd);
  if (syscall(SYS_close_range, static_cast<unsigned>(report_fd) + 1, ~0U, 0) != 0) {
    for (int fd = report_fd + 1; fd < 65536; ++fd) close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, envp);
  report_and_exit(report_fd, errno);
}

// A null-terminated array of pointers into `strings`, built before the fork.
std::vector<char*> c_array(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

Result<ChildProcess> spawn_on_this_thread(const LaunchSpec& spec) {
  const auto& args = spec.argv;
  std::vector<char*> argv = c_array(args);
  std::vector<char*> envp = c_array(spec.env);

  int to_browser[2], from_browser[2], report[2];
  if (pipe2(to_browser, O_CLOEXEC) != 0) return fail("create pipe: " + errno_text(errno));
  if (pipe2(from_browser, O_CLOEXEC) != 0) {
    int err = errno;
    close(to_browser[0]), close(to_browser[1]);
    return fail("create pipe: " + errno_text(err));
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    close(to_browser[0]), close(to_browser[1]), close(from_browser[0]), close(from_browser[1]);
    return fail("create pipe: " + errno_text(err));
  }
  int child_in = high_fd(to_browser[0]);
  int child_out = high_fd(from_browser[1]);
  int null_fd = high_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  int report_fd = high_fd(report[1]);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    exec_child(parent, argv.data(), spec.env.empty() ? environ : envp.data(), spec.account,
               child_in, child_out, null_fd, report_fd);
  }
  int fork_err = errno;
  close(child_in), close(child_out), close(null_fd), close(report_fd);
  if (pid < 0) {
    close(to_browser[1]), close(from_browser[0]), close(report[0]);
    return fail("fork: " + errno_text(fork_err));
  }

  // The report pipe closes on a successful exec; otherwise it carries errno.
  int exec_err = 0;
  ssize_t n;
  do {
    n = read(report[0], &exec_err, sizeof exec_err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    close(to_browser[1]), close(from_browser[0]);
    return fail(fmt::format("fork/exec {}: {}", args.front(), errno_text(exec_err)));
  }
  return ChildProcess{pid, to_browser[1], from_browser[0]};
}

}  // namespace

Result<ChildProcess> spawn_browser_process(const LaunchSpec& spec) {
  if (spec.argv.empty()) return fail("no browser executable given");
  Result<ChildProcess> result = fail("browser launch did not run");
  LauncherThread::instance().run([&] { result = spawn_on_this_thread(spec); });
  return result;
}

int dead_end_port() {
  static const int kPort = [] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 9;  // discard: closed on any sane machine
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(fd);
      return 9;
    }
    // Kept open and never listened on for the life of the process: connects
    // are refused, and no other program can take the port meanwhile.
    return static_cast<int>(ntohs(addr.sin_port));
  }();
  return kPort;
}

}  // namespace vell::cdp
