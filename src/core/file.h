// Whole-file reads and writes with errors that name the file.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"

namespace vell {

// Code of the error for a file that does not exist.
inline constexpr std::string_view kNotExistCode = "fs.not_exist";

// An operating-system error as "op path: text" ("open x: no such file or
// directory"); ENOENT carries kNotExistCode.
Error os_error(std::string_view op, std::string_view path, int err);

// The whole file. A directory fails with "read x: is a directory".
Result<std::string> read_file(const std::string& path);
// Creates or truncates `path` with permission bits `mode` and writes `data`.
Result<> write_file(const std::string& path, std::string_view data, mode_t mode = 0644);

}  // namespace vell
