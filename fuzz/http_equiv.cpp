// The switch-off of meta pragmas that every page's HTML passes before it
// reaches the browser.
//
// Invariants: the text keeps its length and changes only where an 'h' of an
// attribute name became 'x'; it changes exactly when a pragma was found;
// afterwards none is found.
#include <string>

#include "engine/http_equiv.h"
#include "fuzz_input.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string before(reinterpret_cast<const char*>(data), size);
  std::string after = before;
  const bool found = engine::has_http_equiv(before);
  FUZZ_CHECK(engine::disarm_http_equiv(after) == found);
  FUZZ_CHECK(after.size() == before.size());
  for (std::size_t i = 0; i < size; ++i) {
    if (after[i] != before[i]) FUZZ_CHECK(after[i] == 'x' && (before[i] == 'h' || before[i] == 'H'));
  }
  FUZZ_CHECK((after != before) == found);
  FUZZ_CHECK(!engine::has_http_equiv(after));
  return 0;
}
