// Where a configuration file is read from: the working directory first, then
// ".zelvellora" under the user's home directory.
#pragma once

#include <string>
#include <string_view>

namespace vell::config {

inline constexpr std::string_view kConfigDirName = ".zelvellora";

// The path to open for `path`: unchanged if absolute or if something exists
// there (a directory counts); else $HOME/.zelvellora/<base name of path> if
// something exists there; else unchanged. Never fails, never creates.
std::string resolve_config_path(std::string_view path);

}  // namespace vell::config
