/*
 * Turns the text under /proc into the figures of ProcessStats. read_stat parses one process's stat
 * file; read_self uses it for this process, and read_descendants for the numbered folders of
 * /proc, following parent links to find the processes below this one. read_process_stats does both
 * on each call, while recent_process_stats shares one descendant reading among its callers behind
 * a mutex.
 */
#include "api/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vell::api {

namespace {

// Holds the kernel's own units: ticks become seconds in read_self, and pages become bytes where
// the readers multiply by the page size.
struct Stat {
  int ppid = 0;
  std::uint64_t ticks = 0;  // utime + stime
  std::uint64_t threads = 0;
  std::uint64_t vsize = 0;
  std::uint64_t rss_pages = 0;
};

// Gives nullopt when the file cannot be opened, as happens when a process ends between the listing
// of /proc and this read.
std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// /proc/<pid>/stat: the command name is in parentheses and may hold spaces
// and parentheses, so the fields are counted from its last ")".
std::optional<Stat> read_stat(const std::string& dir) {
  auto text = slurp(dir + "/stat");
  if (!text) return std::nullopt;
  std::size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(std::move(w));
  // After the name: state(0) ppid(1) ... utime(11) stime(12) ...
  // num_threads(17) ... vsize(20) rss(21).
  if (f.size() < 22) return std::nullopt;
  // A field that does not parse as an unsigned number counts as 0 and does not fail the whole
  // reading.
  auto num = [&](std::size_t i) {
    std::uint64_t v = 0;
    std::from_chars(f[i].data(), f[i].data() + f[i].size(), v);
    return v;
  };
  Stat s;
  s.ppid = static_cast<int>(num(1));
  s.ticks = num(11) + num(12);
  s.threads = num(17);
  s.vsize = num(20);
  s.rss_pages = num(21);
  return s;
}

std::uint64_t count_fds() {
  std::uint64_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    // The directory's own descriptor.
    if (n > 0) --n;
  }
  return n;
}

}  // namespace

namespace {

// The server's own figures.
std::optional<ProcessStats> read_self() {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  auto self = read_stat("/proc/self");
  // sysconf returns -1 on failure, so this check also keeps the division below from using a bad
  // tick rate.
  if (!self || tick <= 0) return std::nullopt;

  ProcessStats out;
  // With 100 ticks a second, 250 ticks give 2.5 seconds.
  out.cpu_seconds = static_cast<double>(self->ticks) / tick;
  out.resident_bytes = self->rss_pages * page;
  out.virtual_bytes = self->vsize;
  out.threads = self->threads;
  out.open_fds = count_fds();
  rlimit files{};
  // An unlimited or unreadable limit leaves max_fds at 0.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    out.max_fds = files.rlim_cur;
  }
  return out;
}

// Every process's parent, then the ones below this one: their number and
// resident memory, into `out`.
void read_descendants(ProcessStats& out) {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // The whole table is filled before any walk, because /proc may list a child before its parent.
  std::unordered_map<int, Stat> all;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      int pid = 0;
      std::string_view name(e->d_name);
      if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{} ||
          pid <= 0) {
        continue;
      }
      if (auto s = read_stat("/proc/" + std::string(name))) all.emplace(pid, *s);
    }
    closedir(d);
  }
  const int me = getpid();
  out.descendants = 0;
  out.descendants_resident_bytes = 0;
  for (const auto& [pid, s] : all) {
    // Walk up to this process, bounded in case a parent changed mid-read.
    int up = s.ppid;
    // If this process is 50, a process whose parent is 60, itself a child of 50, steps from 60 to
    // 50 and is counted. A chain that reaches an unlisted parent, or pid 1 when that is not this
    // process, is not.
    for (int hops = 0; up > 1 && up != me && hops < 64; ++hops) {
      auto it = all.find(up);
      up = it == all.end() ? 0 : it->second.ppid;
    }
    if (up != me || pid == me) continue;
    ++out.descendants;
    out.descendants_resident_bytes += s.rss_pages * page;
  }
}

}  // namespace

std::optional<ProcessStats> read_process_stats() {
  auto out = read_self();
  if (out) read_descendants(*out);
  return out;
}

std::optional<ProcessStats> recent_process_stats() {
  auto out = read_self();
  if (!out) return out;
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point read_at;
  static std::optional<ProcessStats> last;
  // Held during the walk too, so callers arriving together wait for one reading and then share it.
  std::lock_guard lock(mutex);
  auto now = std::chrono::steady_clock::now();
  // After a reading at 0 s, a call at 0.4 s reuses it and one at 1.0 s walks /proc again. The age
  // counts from before the walk, since `now` is taken first.
  if (!last || now - read_at >= std::chrono::seconds(1)) {
    // Only the two descendant fields of `last` are ever filled or used; the rest stay 0.
    last = ProcessStats{};
    read_descendants(*last);
    read_at = now;
  }
  out->descendants = last->descendants;
  out->descendants_resident_bytes = last->descendants_resident_bytes;
  return out;
}

}  // namespace vell::api
