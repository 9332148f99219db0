/*
 * Picks the browser executable to start. The search for an installed browser takes one name at a
 * time through PATH and then the fixed directories, and its first hit goes through the wrapper
 * check, which reads the start of the file and may swap a script for the ELF binary it names. The
 * cache folder lookup is a separate entry point that tests its candidates directly, without the
 * wrapper check. Nothing is kept between calls, so each reflects the environment and file system
 * of that moment.
 */
#include "cdp/browser_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vell::cdp {

namespace {

// Order is preference: a name is tried in every directory before the next name, so
// chromium-headless-shell in /opt/chromium wins over chromium in /usr/bin.
constexpr std::array<std::string_view, 5> kBrowserNames = {"chromium-headless-shell", "chromium",
                                                           "chromium-browser",
                                                           "google-chrome-stable", "google-chrome"};

constexpr std::array<std::string_view, 8> kInstallDirs = {
    "/usr/bin",          "/usr/local/bin",         "/snap/bin",
    "/usr/lib/chromium", "/opt/google/chrome",     "/usr/lib/chromium-browser",
    "/opt/chromium",     "/usr/local/lib/chromium"};

// Names of the real binaries that a distribution wrapper may start.
constexpr std::array<std::string_view, 5> kRealBinaryNames = {
    "chromium-headless-shell", "chromium", "chromium-browser", "chrome", "headless_shell"};

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // The regular-file test is needed because directories usually pass X_OK too; stat follows
  // symbolic links, so a link to a binary counts.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string read_head(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string data(limit, '\0');
  in.read(data.data(), static_cast<std::streamsize>(limit));
  // Cuts the buffer to what was read. A file that cannot be opened gives an empty string, which is
  // neither a script nor ELF to the callers.
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

bool is_elf(const std::string& path) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  return read_head(path, 4) ==
         "\x7f"
         "ELF";
}

std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> search(std::string_view name) {
  if (const char* env = std::getenv("PATH")) {
    std::string_view dirs = env;
    while (true) {
      auto colon = dirs.find(':');
      std::string_view dir = dirs.substr(0, colon);
      // Empty entries are skipped, not taken as the current directory: "/a::/b" tries /a, then /b.
      if (!dir.empty()) {
        std::string candidate = std::string(dir) + "/" + std::string(name);
        if (is_executable_file(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  for (auto dir : kInstallDirs) {
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string resolve_wrapper(const std::string& path) {
  std::string head = read_head(path, 64 * 1024);
  if (head.rfind("#!", 0) != 0) return path;
  for (std::size_t i = 0; i < head.size(); ++i) {
    // A path starts only at a slash that does not continue a word: in "$DIR/chromium" the R before
    // the slash rules it out, while in "exec /usr/lib/chromium/chromium" the whole path is taken.
    if (head[i] != '/' || (i > 0 && is_path_char(head[i - 1]))) continue;
    std::size_t end = i;
    while (end < head.size() && is_path_char(head[end])) ++end;
    std::string token = head.substr(i, end - i);
    i = end;
    bool known = false;
    for (auto name : kRealBinaryNames) known = known || base_name(token) == name;
    // Excluding the script's own path and requiring ELF keeps the result from being this wrapper
    // or another script.
    if (known && token != path && is_executable_file(token) && is_elf(token)) return token;
  }
  return path;
}

std::optional<std::string> find_installed_browser() {
  for (auto name : kBrowserNames) {
    if (auto found = search(name)) return resolve_wrapper(*found);
  }
  return std::nullopt;
}

Result<std::string> managed_browser() {
  std::string cache;
  // A relative XDG_CACHE_HOME is ignored and HOME is used instead.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    cache = std::string(home) + "/.cache";
  } else {
    return fail(
        "no Chromium-family browser found and no cache directory for a managed browser: "
        "install one (for example the Debian package chromium-headless-shell) or set "
        "CHROMIUM_PATH to the browser's executable");
  }
  std::string dir = cache + "/zelvellora/chromium";
  for (auto name : kRealBinaryNames) {
    std::string candidate = dir + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return fail("no Chromium-family browser found (none installed, none in " + dir +
              "): install one (for example the Debian package chromium-headless-shell) or set "
              "CHROMIUM_PATH to the browser's executable");
}

bool needs_headless_switch(std::string_view path) {
  // Only the file name counts, so /opt/headless-shell/chrome still needs the switch.
  std::string_view name = base_name(path);
  return name.find("headless-shell") == std::string_view::npos &&
         name.find("headless_shell") == std::string_view::npos;
}

}  // namespace vell::cdp
