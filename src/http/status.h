// HTTP status codes and their standard reason phrases (one table).
#pragma once

#include <string_view>

namespace vell::http {

// The standard reason phrase of `code` ("Not Found" for 404), or "" when the
// code has none.
std::string_view status_text(int code);

}  // namespace vell::http
