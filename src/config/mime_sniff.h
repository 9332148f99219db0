// Content-type detection from bytes alone, by the WHATWG MIME Sniffing
// rules for a resource of unknown type (scriptable types included), applied
// to at most the first 512 bytes. Text types carry a charset parameter
// ("text/plain; charset=utf-8"); SVG is text, not image/svg+xml; bytes that
// match no rule give "application/octet-stream".
#pragma once

#include <string>
#include <string_view>

namespace vell::config {

inline constexpr std::size_t kSniffLength = 512;

std::string sniff_content_type(std::string_view data);

}  // namespace vell::config
