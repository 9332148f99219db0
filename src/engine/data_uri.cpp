/*
 * Splits a data URI at its first comma into a header and a payload, looks for a base64 marker
 * among the header's semicolon-separated pieces, and decodes the payload. The pieces are views
 * into the caller's text; the result owns its strings.
 */
#include "engine/data_uri.h"

#include <vector>

#include "core/base64.h"

namespace vell::engine {

namespace {

std::string_view trim_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace

Result<DataURI> parse_data_uri(std::string_view uri) {
  constexpr std::string_view kPrefix = "data:";
  if (!uri.starts_with(kPrefix)) return fail("invalid data uri prefix");
  auto comma = uri.find(',');
  if (comma == std::string_view::npos) return fail("invalid data uri format");
  std::string_view meta = uri.substr(0, comma);
  std::string_view data = uri.substr(comma + 1);

  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    auto semi = meta.find(';', start);
    // On the last piece semi is npos, so the length is huge and substr clamps it to the end of
    // meta.
    pieces.push_back(meta.substr(start, semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (pieces.size() < 2) return fail("missing mime type or encoding");

  for (auto piece : pieces) {
    // The marker may stand at any place after the media type, with space around it, but must be
    // lower case.
    if (trim_space(piece) != "base64") continue;
    auto bytes = base64::decode_skip_crlf(data);
    if (!bytes) return fail_wrap("base64 decode failed", bytes.error());
    // The first piece still carries the prefix, which holds no comma or semicolon, so this substr
    // stays in range: "data:image/png;base64,..." gives "image/png".
    return DataURI{std::string(pieces.front().substr(kPrefix.size())), std::move(*bytes)};
  }
  return fail("unsupported encoding (only base64 supported)");
}

}  // namespace vell::engine
