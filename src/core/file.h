// Whole-file reads and writes with errors that name the file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace vell {

// Code of the error for a file that does not exist.
inline constexpr std::string_view kNotExistCode = "fs.not_exist";

// An operating-system error as "op path: text" ("open x: no such file or
// directory"); ENOENT carries kNotExistCode.
Error os_error(std::string_view op, std::string_view path, int err);

// An open file descriptor, closed with the object.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The whole file. A directory fails with "read x: is a directory".
Result<std::string> read_file(const std::string& path);
// What is left of an open file, read to its end; `path` names it in errors.
Result<std::string> read_rest(int fd, std::string_view path);
// Creates or truncates `path` with permission bits `mode` and writes `data`.
Result<> write_file(const std::string& path, std::string_view data, mode_t mode = 0644);

}  // namespace vell
