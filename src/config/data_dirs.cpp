/*
 * Finds the directories of shipped data by trying places in a fixed order: the one given, the
 * working directory, then the one installed beside the executable. Templates and assets share this
 * search and differ at its end, where missing templates are an error and missing assets yield a
 * default name.
 */
#include "config/data_dirs.h"

#include <filesystem>

#include <fmt/format.h>

#include "core/version.h"

namespace vell::config {

namespace fs = std::filesystem;

namespace {

// The error_code form does not throw; a path that cannot be examined counts as no directory.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string installed_subdir(std::string_view name) {
  std::string base = installed_data_dir();
  return base.empty() ? std::string() : (fs::path(base) / name).string();
}

// The first existing one of <cwd>/name and the installed name, or none.
std::string look_up(std::string_view name) {
  std::error_code ec;
  // Made absolute, so the result still holds if the working directory changes later.
  if (fs::path local = fs::absolute(name, ec); !ec && is_dir(local)) return local.string();
  if (std::string installed = installed_subdir(name); !installed.empty() && is_dir(installed)) {
    return installed;
  }
  return {};
}

}  // namespace

std::string installed_data_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  // Resolves ".." in the text alone, without consulting the disk.
  return (exe.parent_path() / kDataDirFromBinDir).lexically_normal().string();
}

Result<std::string> find_templates_dir(std::string_view given, std::string_view how_to_name) {
  // A given directory is returned unchecked, so a mistyped one does not fall back to another
  // place.
  if (!given.empty()) return std::string(given);
  if (std::string found = look_up("templates"); !found.empty()) return found;
  std::error_code ec;
  std::string tried = (fs::current_path(ec) / "templates").string();
  if (std::string installed = installed_subdir("templates"); !installed.empty()) {
    tried += " nor " + installed;
  }
  return fail(fmt::format(
      "no templates directory: neither {} exists; run from the folder that holds templates/, "
      "{}, or install the programs with `make install`",
      tried, how_to_name));
}

std::string find_assets_dir(std::string_view given) {
  if (!given.empty()) return std::string(given);
  if (std::string found = look_up("assets"); !found.empty()) return found;
  return "assets";
}

}  // namespace vell::config
