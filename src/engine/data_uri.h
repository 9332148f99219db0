// Decoding of data URIs, the form in which replacement images are stored.
// Only base64 data is supported.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vell::engine {

struct DataURI {
  std::string media_type;  // as written, possibly empty; parameters dropped
  std::string data;        // decoded bytes
};

// Errors: "invalid data uri prefix", "invalid data uri format", "missing mime
// type or encoding", "unsupported encoding (only base64 supported)",
// "base64 decode failed: %w".
Result<DataURI> parse_data_uri(std::string_view uri);

}  // namespace vell::engine
