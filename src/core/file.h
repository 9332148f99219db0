// Whole-file reads and writes with errors that name the file.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"

namespace vell {

Result<std::string> read_file(const std::string& path);
// Creates or truncates `path` with permission bits `mode` and writes `data`.
Result<> write_file(const std::string& path, std::string_view data, mode_t mode = 0644);

}  // namespace vell
