// Where the programs find their shipped data: the page templates (required)
// and the assets (optional). A directory the user names wins; otherwise the
// one in the working directory, then the one installed beside the program
// (<bin>/../share/vell/...), so an installed program runs from any folder.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vell::config {

// The installed data directory as seen from the running executable
// (/proc/self/exe), normalised; empty when the executable cannot be found.
std::string installed_data_dir();

// The templates directory: `given` when not empty; else "templates" in the
// working directory when it exists; else the installed one when it exists.
// Fails naming every place tried and how to fix it; `how_to_name` says how
// the user names a directory ("set TEMPLATES_DIR", "pass -templates DIR").
Result<std::string> find_templates_dir(std::string_view given, std::string_view how_to_name);

// The assets directory, looked up like the templates; since assets are
// optional, the working directory's "assets" when none exists.
std::string find_assets_dir(std::string_view given);

}  // namespace vell::config
