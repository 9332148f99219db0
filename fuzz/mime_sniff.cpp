// Content sniffing of the images a client adds: the type is found from the
// bytes alone, and the image is stored as a data URI of that type, which
// printing reads back.
//
// Invariants: only the first 512 bytes count; the answer is a type the
// sniffer knows; the stored data URI reads back as the same type and bytes.
#include "config/mime_sniff.h"

#include <string>

#include "core/base64.h"
#include "engine/data_uri.h"
#include "fuzz_input.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  std::string type = config::sniff_content_type(content);
  FUZZ_CHECK(!type.empty() && type.find('/') != std::string::npos);
  FUZZ_CHECK(type.find_first_of(",\r\n") == std::string::npos);
  if (content.size() > config::kSniffLength) {
    FUZZ_CHECK(config::sniff_content_type(content.substr(0, config::kSniffLength)) == type);
  }

  // As the image store writes it.
  std::string uri = "data:" + type + ";base64," + base64::encode(content);
  auto read = engine::parse_data_uri(uri);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->media_type == type.substr(0, type.find(';')));
  FUZZ_CHECK(read->data == content);
  return 0;
}
