// Long tables printed a page at a time. Chromium prints one long table in
// time that grows with the square of its length: every page of a table
// that breaks across pages (its column heads repeated on each) is laid out
// from the table's start. So a table page of many rows is laid out once at
// the table's printed width first, its rows measured (a DOM snapshot, read over
// the protocol: no page script), and then printed as one short table per
// page: the same heads, rows, column widths and stripes, a page break
// before each, the totals once at the end. Each page's table is cut where
// the rows fill the page, so the print reads as the long table does:
// heads on every page, no row split, totals once.
//
// Only the tables our table builder writes are cut, and only where every
// step below succeeds; otherwise the page prints as it is.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/pdf_defaults.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "engine/render.h"
#include "records/document_request.h"

namespace vell::pdf {

// The pieces of a table page whose one table our table builder wrote, as
// views into the page.
struct TableMarkup {
  std::string_view before;             // the page up to the table's start tag
  std::string_view table_tag;          // "<table ...>"
  std::string_view head;               // "<thead>...</thead>"
  std::vector<std::string_view> rows;  // the body's "<tr>...</tr>", in order
  std::string_view foot;               // "<tfoot>...</tfoot>", or empty
  std::string_view after;              // the page after "</table>"
};

// Nothing unless the page holds exactly one table in the builder's shape:
// a head, a body of plain rows, an optional foot.
std::optional<TableMarkup> find_table_markup(std::string_view page);

// Where the table's parts lie in the page laid out at the printable width
// (CSS pixels, top of the document at 0).
struct TableLayout {
  struct Span {
    double top = 0;
    double bottom = 0;
  };
  double table_top = 0;
  double body_top = 0;                // the first body row's top
  std::vector<double> column_widths;  // of the head's cells
  std::vector<Span> rows;             // the body rows
  std::optional<Span> foot;           // the foot's rows together
};

// Reads the table's layout from the text of a DOMSnapshot.captureSnapshot
// reply: the reply message ({"id": ..., "result": {...}}) or its result
// alone. The text streams past once, and only each node's name, parent and
// box are kept (table_snapshot.cpp): a long table's snapshot is many times
// the size of its page. Errors when the text is not JSON, the snapshot
// does not hold exactly one table with a head row and a body, or it holds
// values no layout has (indexes out of range, spans that are not finite or
// run backwards).
Result<TableLayout> read_table_layout(std::string_view snapshot);

// One printed page of the table: body rows [first, last), then the foot
// when `foot` is set. A page of the foot alone has first == last.
struct TablePageCut {
  std::size_t first = 0;
  std::size_t last = 0;
  bool foot = false;
};

// Where the pages break, with `page_height` CSS pixels of room on each
// page: each page takes the rows that fit under the heads, the foot goes
// after the last row if it fits there and on a page of its own (with the
// heads) otherwise. Nothing when a row or the foot cannot fit on a page of
// its own, or the first row not on the first page: the table then prints
// as it is.
std::optional<std::vector<TablePageCut>> cut_table_pages(const TableLayout& layout,
                                                         double page_height);

// The page with its table printed as one table per cut: fixed column
// widths from `layout`, a page break before every table after the first,
// and the stripes of a striped table continuing across pages.
std::string assemble_table_pages(const TableMarkup& markup, const TableLayout& layout,
                                 const std::vector<TablePageCut>& cuts);

// The size in CSS pixels of a page named by a CSS page-size keyword ("A4",
// "letter", any case), turned when `landscape`. Nothing for other names.
struct PageBox {
  double width = 0;
  double height = 0;
};
std::optional<PageBox> css_page_box(std::string_view name, bool landscape);

// From this many body rows on, a table prints a page at a time: below it
// the extra layout and load cost more than one table's print.
inline constexpr std::size_t kPagedTableRows = 6000;

// A table page to print a page at a time: the page, with its table's width
// fixed to whole pixels, and the layout pass that cuts it. The page is
// printed whatever the pass decides: cut or whole, the table has the same
// width, so its text wraps alike and its rows fall on the same pages.
struct PagedTable {
  std::shared_ptr<const std::string> page;
  engine::LayoutPass pass;
};

// The paged table of a table page (from `min_rows` body rows on), when its
// table is one our builder wrote, its paper size is a CSS page-size
// keyword, its scale 1 and the PDF untagged (a tagged PDF keeps the one
// table that assistive tools read as one). Nothing otherwise: the page
// prints as it is.
std::optional<PagedTable> paged_table_pass(std::string_view page,
                                           const records::PDFOptions& options,
                                           const config::PDFDefaults* defaults,
                                           const log::Logger& log,
                                           std::size_t min_rows = kPagedTableRows);

}  // namespace vell::pdf
