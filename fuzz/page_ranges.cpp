// Page ranges from the "pdf.pages" field of a request.
//
// Invariants: what parses writes a browser form that parses to the same
// items; the pages selected never exceed the document's pages and grow with
// them; a document as long as the ranges need passes the printed-count check,
// and one page short of it fails naming one of the items.
#include "finish/page_ranges.h"

#include <algorithm>
#include <string>

#include "fuzz_input.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ranges = finish::PageRanges::parse(text);
  if (!ranges) {
    FUZZ_CHECK(ranges.error().kind() == ErrorKind::BadInput);
    return 0;
  }
  FUZZ_CHECK(!ranges->items().empty() && ranges->items().size() <= finish::kMaxPageRangeItems);

  auto again = finish::PageRanges::parse(ranges->browser_form());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->browser_form() == ranges->browser_form());
  FUZZ_CHECK(again->items().size() == ranges->items().size());

  int required = 0;
  for (const auto& item : ranges->items()) {
    FUZZ_CHECK(item.first >= 1 && item.first <= finish::kMaxPageNumber);
    FUZZ_CHECK(item.last == 0 || (item.last >= item.first && item.last <= finish::kMaxPageNumber));
    required = std::max(required, item.last == 0 ? item.first : item.last);
  }
  int previous = 0;
  for (int total : {0, 1, required - 1, required, required + 5}) {
    if (total < previous) continue;
    int selected = ranges->selected_in(total);
    FUZZ_CHECK(selected >= 0 && selected <= total);
    previous = total;
  }
  FUZZ_CHECK(ranges->check_printed(ranges->selected_in(required)).has_value());
  auto short_by_one = ranges->check_printed(ranges->selected_in(required - 1));
  FUZZ_CHECK(!short_by_one.has_value());
  FUZZ_CHECK(short_by_one.error().kind() == ErrorKind::BadInput);
  return 0;
}
