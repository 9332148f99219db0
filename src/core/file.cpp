/*
 * Reads and writes whole files through POSIX descriptors, turning a failed call into an error that
 * carries the operation, the path and the system's reason. read_file opens the file and lends the
 * descriptor to read_rest, which loops to the end, while FileHandle closes it on return;
 * write_file closes its own by hand.
 */
#include "core/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/ascii.h"

namespace vell {

Error os_error(std::string_view op, std::string_view path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = ascii::to_lower(text[0]);
  return Error(fmt::format("{} {}: {}", op, path, text),
               err == ENOENT ? std::string(kNotExistCode) : std::string());
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> read_file(const std::string& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(os_error("open", path, errno));
  return read_rest(file.get(), path);
}

Result<std::string> read_rest(int fd, std::string_view path) {
  std::string data;
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error("read", path, errno));
    // Zero means end of file, so an empty file yields an empty string.
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

Result<> write_file(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error("open", path, errno));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(os_error("write", path, err));
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a delayed write failure, so success waits for it.
  if (::close(fd) != 0) return fail(os_error("close", path, errno));
  return {};
}

}  // namespace vell
