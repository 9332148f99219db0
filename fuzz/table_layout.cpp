// Table layouts: the DOM snapshot a browser sends back for a long table
// page (the browser lays out our users' customers' content), read into row
// spans, cut into pages and put back together.
//
// Invariants: a layout that reads has rows in order with bottoms under
// their tops; the cuts of any page height cover the rows once, in order,
// each page holding a row but a last page of the foot alone; the page put
// back together holds every row once.
#include <string>

#include "fuzz_input.h"
#include "pdf/table_pages.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto layout = pdf::read_table_layout(text);
  if (!layout) return 0;
  FUZZ_CHECK(!layout->rows.empty() && !layout->column_widths.empty());
  for (std::size_t i = 0; i < layout->rows.size(); ++i) {
    FUZZ_CHECK(layout->rows[i].bottom >= layout->rows[i].top);
    FUZZ_CHECK(i == 0 || layout->rows[i].top >= layout->rows[i - 1].top);
  }

  std::string page = "<table><thead></thead><tbody>";
  for (std::size_t i = 0; i < layout->rows.size(); ++i)
    page += "<tr>" + std::to_string(i) + "</tr>";
  page += "</tbody><tfoot>F</tfoot></table>";
  auto markup = pdf::find_table_markup(page);
  FUZZ_CHECK(markup && markup->rows.size() == layout->rows.size());

  for (double height : {1.0, 50.0, 1000.0, 1e9}) {
    auto cuts = pdf::cut_table_pages(*layout, height);
    if (!cuts) continue;
    std::size_t next = 0;
    for (std::size_t i = 0; i < cuts->size(); ++i) {
      const auto& cut = (*cuts)[i];
      FUZZ_CHECK(cut.first == next && cut.last >= cut.first);
      FUZZ_CHECK(cut.last > cut.first || (cut.foot && i + 1 == cuts->size()));
      FUZZ_CHECK(!cut.foot || i + 1 == cuts->size());
      next = cut.last;
    }
    FUZZ_CHECK(next == layout->rows.size());
    std::string paged = pdf::assemble_table_pages(*markup, *layout, *cuts);
    for (auto row : markup->rows) {
      auto at = paged.find(row);
      FUZZ_CHECK(at != std::string::npos && paged.find(row, at + 1) == std::string::npos);
    }
  }
  return 0;
}
