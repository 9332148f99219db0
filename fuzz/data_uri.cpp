// Data URIs: the replacement images' stored form, read back when a page asks
// for one of those images, and the base64 underneath.
//
// Invariants: a URI written from what was read (media type, base64 of the
// bytes) reads as the same media type and bytes; base64 decodes what it
// encodes; the reading that skips line breaks agrees with the strict one.
#include "engine/data_uri.h"

#include <string>

#include "core/base64.h"
#include "fuzz_input.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view uri(reinterpret_cast<const char*>(data), size);

  if (auto decoded = base64::decode(uri)) {
    auto skipping = base64::decode_skip_crlf(uri);
    FUZZ_CHECK(skipping.has_value() && *skipping == *decoded);
  }
  auto round_trip = base64::decode(base64::encode(uri));
  FUZZ_CHECK(round_trip.has_value() && *round_trip == uri);

  auto parsed = engine::parse_data_uri(uri);
  if (!parsed) return 0;
  std::string again = "data:" + parsed->media_type + ";base64," + base64::encode(parsed->data);
  auto reparsed = engine::parse_data_uri(again);
  FUZZ_CHECK(reparsed.has_value());
  FUZZ_CHECK(reparsed->media_type == parsed->media_type);
  FUZZ_CHECK(reparsed->data == parsed->data);
  return 0;
}
