/*
 * Picks the path to open by probing the file system, the given path before the one under HOME, and
 * falls back to the given text.
 */
#include "config/resolver.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace vell::config {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot
  // be searched.
  return ::stat(path.c_str(), &st) == 0;
}

// The last element of the path, trailing slashes ignored.
std::string_view base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string resolve_config_path(std::string_view path) {
  std::string given(path);
  if (!given.empty() && given.front() == '/') return given;
  if (exists(given)) return given;
  const char* home = std::getenv("HOME");
  // An empty HOME would make the candidate relative to the working directory.
  if (home == nullptr || *home == '\0') return given;
  // Directories in the given path are dropped: conf/a.json is looked for as a.json.
  auto candidate = (std::filesystem::path(home) / kConfigDirName / base_name(path))
                       .lexically_normal()
                       .string();
  return exists(candidate) ? candidate : given;
}

}  // namespace vell::config
