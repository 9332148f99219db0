#include "core/shared_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

namespace vell {

namespace {

namespace fs = std::filesystem;

// Links followed before giving up on a chain (the kernel's own limit).
constexpr int kMaxLinkHops = 40;
// Names tried for a temporary file.
constexpr int kMaxNames = 100;
// Times the lock is taken again after finding the file replaced; each time
// means that another writer finished an edit.
constexpr int kMaxRelocks = 1000;

// A temporary file that is removed again unless it was renamed or linked.
struct TempFile {
  std::string path;
  FileHandle file;
  bool keep = false;
  ~TempFile() {
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

Result<> write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error("write", path, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A new file ".<name>.<pid>.<n>.tmp" beside `path` holding `data`, flushed
// to disk, with permission bits `mode` (less the umask) or exactly
// `keep_mode` when that is not -1.
Result<> write_temp(const std::string& path, std::string_view data, mode_t mode, int keep_mode,
                    TempFile& temp, struct stat& st) {
  static std::atomic<unsigned> counter{0};
  fs::path target(path);
  for (int attempt = 0; !temp.file; ++attempt) {
    if (attempt == kMaxNames) {
      return fail(fmt::format("create {}: every temporary name is taken", path));
    }
    auto name = fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(), counter++);
    auto candidate = (target.parent_path() / name).string();
    FileHandle file(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file) {
      temp.path = std::move(candidate);
      temp.file = std::move(file);
    } else if (errno != EEXIST) {  // a name taken by someone else is not ours to remove
      const int err = errno;
      Error e = os_error("create", candidate, err);
      if (err != EACCES && err != EPERM) return fail(std::move(e));
      return fail(Error(e.message(), std::string(kNoFileBesideCode)));
    }
  }
  int fd = temp.file.get();
  if (keep_mode >= 0 && ::fchmod(fd, static_cast<mode_t>(keep_mode)) != 0) {
    return fail(os_error("chmod", temp.path, errno));
  }
  if (auto r = write_all(fd, data, temp.path); !r) return r;
  if (::fsync(fd) != 0) return fail(os_error("sync", temp.path, errno));
  if (::fstat(fd, &st) != 0) return fail(os_error("stat", temp.path, errno));
  return {};
}

// Flushes the directory holding `path`, so that a rename in it survives a
// crash. Best effort: not every file system can sync a directory.
void sync_directory(const std::string& path) {
  fs::path dir = fs::path(path).parent_path();
  FileHandle d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) (void)::fsync(d.get());
}

// Puts a file holding `data` at `path` unless a file is there already; a
// reader never sees it half-written.
Result<> create_whole(const std::string& path, std::string_view data, mode_t mode) {
  TempFile temp;
  struct stat st {};
  if (auto r = write_temp(path, data, mode, -1, temp, st); !r) return r;
  if (::link(temp.path.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    return fail(os_error("create", path, errno));
  }
  sync_directory(path);
  return {};
}

Result<> wait_for_lock(int fd, const std::string& path,
                       std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(os_error("lock", path, errno));
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return fail(fmt::format("lock {}: another process holds it for too long", path));
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace

std::string link_target(const std::string& path) {
  fs::path p(path);
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p.string();
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return p.string();
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return path;  // a loop of links: opening the path reports it
}

Result<struct stat> replace_file(const std::string& path, std::string_view data, mode_t mode) {
  struct stat old {};
  int keep_mode = ::stat(path.c_str(), &old) == 0 ? static_cast<int>(old.st_mode & 07777) : -1;
  TempFile temp;
  struct stat st {};
  if (auto r = write_temp(path, data, mode, keep_mode, temp, st); !r) return fail(r.error());
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return fail(os_error("rename", path, errno));
  temp.keep = true;
  sync_directory(path);
  return st;
}

Result<struct stat> rewrite_locked(const std::string& path, int locked, std::string_view data) {
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file) return fail(os_error("open", path, errno));
  struct stat st {};
  struct stat held {};
  if (::fstat(file.get(), &st) != 0) return fail(os_error("stat", path, errno));
  if (::fstat(locked, &held) != 0 || !same_file(st, held)) {
    return fail(fmt::format("write {}: the file was replaced while it was locked", path));
  }
  // Emptied first, so that a reader meets an empty file or a cut one, both
  // of which fail to decode, never old text after the new.
  if (::ftruncate(file.get(), 0) != 0) return fail(os_error("truncate", path, errno));
  if (auto r = write_all(file.get(), data, path); !r) return fail(r.error());
  if (::fsync(file.get()) != 0) return fail(os_error("sync", path, errno));
  if (::fstat(file.get(), &st) != 0) return fail(os_error("stat", path, errno));
  return st;
}

Result<FileHandle> lock_file(const std::string& path, std::string_view initial, mode_t mode,
                             std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (int attempt = 0; attempt < kMaxRelocks; ++attempt) {
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
      int err = errno;
      struct stat st {};
      // A name that exists but does not open is a link to nowhere.
      if (err != ENOENT || ::lstat(path.c_str(), &st) == 0) {
        return fail(os_error("open", path, err));
      }
      if (auto r = create_whole(path, initial, mode); !r) return fail(r.error());
      continue;
    }
    if (auto r = wait_for_lock(file.get(), path, deadline); !r) return fail(r.error());
    struct stat held {};
    struct stat named {};
    if (::fstat(file.get(), &held) != 0) return fail(os_error("stat", path, errno));
    if (::stat(path.c_str(), &named) == 0 && same_file(held, named)) return file;
    // Replaced (or removed) while we waited: lock what the path names now.
  }
  return fail(fmt::format("lock {}: the file was replaced on every attempt", path));
}

}  // namespace vell
