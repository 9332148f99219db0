#include "config/data_dirs.h"

#include <filesystem>

#include <fmt/format.h>

#include "core/version.h"

namespace vell::config {

namespace fs = std::filesystem;

namespace {

bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string installedSubdir(std::string_view name) {
  std::string base = InstalledDataDir();
  return base.empty() ? std::string() : (fs::path(base) / name).string();
}

// The first existing one of <cwd>/name and the installed name, or none.
std::string lookUp(std::string_view name) {
  std::error_code ec;
  if (fs::path local = fs::absolute(name, ec); !ec && isDir(local)) return local.string();
  if (std::string installed = installedSubdir(name); !installed.empty() && isDir(installed)) {
    return installed;
  }
  return {};
}

}  // namespace

std::string InstalledDataDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return (exe.parent_path() / kDataDirFromBinDir).lexically_normal().string();
}

Result<std::string> FindTemplatesDir(std::string_view given, std::string_view how_to_name) {
  if (!given.empty()) return std::string(given);
  if (std::string found = lookUp("templates"); !found.empty()) return found;
  std::error_code ec;
  std::string tried = (fs::current_path(ec) / "templates").string();
  if (std::string installed = installedSubdir("templates"); !installed.empty()) {
    tried += " nor " + installed;
  }
  return fail(fmt::format(
      "no templates directory: neither {} exists; run from the folder that holds templates/, "
      "{}, or install the programs with `make install`",
      tried, how_to_name));
}

std::string FindAssetsDir(std::string_view given) {
  if (!given.empty()) return std::string(given);
  if (std::string found = lookUp("assets"); !found.empty()) return found;
  return "assets";
}

}  // namespace vell::config
