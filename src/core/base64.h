// Standard base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vell::base64 {

std::string encode(std::string_view data);
void encode_append(std::string& out, std::string_view data);
// Strict: padding required, no white space.
Result<std::string> decode(std::string_view text);
// As decode, but carriage returns and line feeds anywhere are skipped.
Result<std::string> decode_skip_crlf(std::string_view text);

}  // namespace vell::base64
