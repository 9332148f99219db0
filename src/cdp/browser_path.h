// Finding the browser executable: an installed Chromium-family browser, or
// the "managed browser" kept in this program's cache folder. Nothing is ever
// downloaded: running fetched code that nothing verifies is unsafe, so when
// no browser is found the error says how to install one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vell::cdp {

// The first installed browser, preferring chromium-headless-shell, then
// chromium, chromium-browser, google-chrome-stable, google-chrome; each name
// is searched on PATH and then in the usual install directories. A shell
// wrapper is replaced by the real binary it starts (see resolve_wrapper).
std::optional<std::string> find_installed_browser();

// The managed browser: an executable in <cache>/zelvellora/chromium/, where
// <cache> is $XDG_CACHE_HOME or ~/.cache. Fails with installation advice.
Result<std::string> managed_browser();

// Debian's /usr/bin/chromium and /usr/bin/chromium-headless-shell are shell
// scripts that start the browser without exec: the child would be /bin/sh,
// beyond the reach of the death signal, with switches of its own added. For
// such a script this returns the real browser binary it names (an ELF
// executable under an absolute path); any other file is returned unchanged.
std::string resolve_wrapper(const std::string& path);

// Whether the binary needs --headless (chromium-headless-shell is headless
// by nature and does not know the switch's modes).
bool needs_headless_switch(std::string_view path);

}  // namespace vell::cdp
