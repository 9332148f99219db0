#include "pdf/table_pages.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/ascii.h"

namespace vell::pdf {

namespace {

// Room left unused at the foot of each page. The page's height in CSS
// pixels passes through Chromium's own rounding (page sizes in points,
// layout in 1/64 pixel), so a row that ends within this much of the foot
// goes to the next page rather than risk a page that overflows.
// (Rows measured a little narrower than they print are the larger margin.)
constexpr double kFootSlack = 2.0 / 64;

// Layout positions are multiples of 1/64 pixel.
constexpr double kLayoutUnit = 1.0 / 64;

constexpr double kPxPerInch = 96;
constexpr double kPxPerMm = kPxPerInch / 25.4;

// The largest page printed a page at a time: its layout snapshot, held as
// text while it is read, is about eight times the page's size.
constexpr std::size_t kPagedTableMaxBytes = 6 << 20;

struct PageSizeName {
  std::string_view name;  // lower case
  double width;           // CSS pixels, portrait
  double height;
};

// The page-size keywords of CSS Paged Media.
constexpr std::array<PageSizeName, 10> kPageSizes = {{
    {"a5", 148 * kPxPerMm, 210 * kPxPerMm},
    {"a4", 210 * kPxPerMm, 297 * kPxPerMm},
    {"a3", 297 * kPxPerMm, 420 * kPxPerMm},
    {"b5", 176 * kPxPerMm, 250 * kPxPerMm},
    {"b4", 250 * kPxPerMm, 353 * kPxPerMm},
    {"jis-b5", 182 * kPxPerMm, 257 * kPxPerMm},
    {"jis-b4", 257 * kPxPerMm, 364 * kPxPerMm},
    {"letter", 8.5 * kPxPerInch, 11 * kPxPerInch},
    {"legal", 8.5 * kPxPerInch, 14 * kPxPerInch},
    {"ledger", 11 * kPxPerInch, 17 * kPxPerInch},
}};

// The part of `s` from `at` that starts with `open` and ends with the first
// `close` after it; empty when there is none.
std::string_view enclosed(std::string_view s, std::size_t at, std::string_view open,
                          std::string_view close) {
  if (s.substr(at, open.size()) != open) return {};
  auto end = s.find(close, at + open.size());
  if (end == std::string_view::npos) return {};
  return s.substr(at, end + close.size() - at);
}

// Whether the measured columns span the table as it prints: otherwise the
// fixed widths of the cut tables could not reproduce its layout (a cell
// wider than its share, say), and the table prints whole.
bool widths_fill(const TableLayout& layout, int table_width) {
  double sum = 0;
  for (double w : layout.column_widths) sum += w;
  return std::abs(sum - table_width) <= 1;
}

}  // namespace

std::optional<TableMarkup> find_table_markup(std::string_view page) {
  TableMarkup m;
  const auto open = page.find("<table");
  if (open == std::string_view::npos || page.find("<table", open + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto tag_end = page.find('>', open);
  if (tag_end == std::string_view::npos) return std::nullopt;
  m.before = page.substr(0, open);
  m.table_tag = page.substr(open, tag_end + 1 - open);
  std::size_t at = tag_end + 1;

  m.head = enclosed(page, at, "<thead>", "</thead>");
  if (m.head.empty()) return std::nullopt;
  at += m.head.size();

  constexpr std::string_view kBodyOpen = "<tbody>";
  constexpr std::string_view kBodyClose = "</tbody>";
  if (page.substr(at, kBodyOpen.size()) != kBodyOpen) return std::nullopt;
  at += kBodyOpen.size();
  const auto body_end = page.find(kBodyClose, at);
  if (body_end == std::string_view::npos) return std::nullopt;
  // Cells hold escaped text and drawn codes only, so "<tr" opens a row.
  while (at < body_end) {
    std::string_view row = enclosed(page, at, "<tr>", "</tr>");
    if (row.empty() || at + row.size() > body_end || row.find("<tr", 1) != std::string_view::npos) {
      return std::nullopt;
    }
    m.rows.push_back(row);
    at += row.size();
  }
  at = body_end + kBodyClose.size();

  m.foot = enclosed(page, at, "<tfoot>", "</tfoot>");
  at += m.foot.size();
  constexpr std::string_view kTableClose = "</table>";
  if (page.substr(at, kTableClose.size()) != kTableClose) return std::nullopt;
  m.after = page.substr(at + kTableClose.size());
  return m;
}

std::optional<std::vector<TablePageCut>> cut_table_pages(const TableLayout& layout,
                                                         double page_height) {
  const auto& rows = layout.rows;
  if (rows.empty() || !std::isfinite(page_height)) return std::nullopt;
  const double room = std::floor((page_height - kFootSlack) / kLayoutUnit) * kLayoutUnit;
  const double heads = layout.body_top - layout.table_top;  // the repeated heads' height

  std::vector<TablePageCut> cuts;
  // Where the table's top stands on the page: below what precedes it on the
  // first page, at the top on every other.
  double origin = layout.table_top;
  std::size_t first = 0;
  while (first < rows.size()) {
    const double shift = origin + heads - rows[first].top;
    std::size_t last = first;
    while (last < rows.size() && rows[last].bottom + shift <= room) ++last;
    if (last == first) return std::nullopt;
    cuts.push_back({first, last, false});
    first = last;
    origin = 0;
  }
  if (layout.foot) {
    const double top = cuts.size() == 1 ? layout.table_top : 0;
    const double shift = top + heads - rows[cuts.back().first].top;
    if (layout.foot->bottom + shift <= room) {
      cuts.back().foot = true;
    } else if (heads + (layout.foot->bottom - layout.foot->top) <= room) {
      cuts.push_back({rows.size(), rows.size(), true});
    } else {
      return std::nullopt;
    }
  }
  return cuts;
}

std::string assemble_table_pages(const TableMarkup& markup, const TableLayout& layout,
                                 const std::vector<TablePageCut>& cuts) {
  // Columns keep the widths they had in the one table, whatever rows a page
  // holds; tables after the first start a page.
  std::string columns = "<colgroup>";
  for (double w : layout.column_widths) columns += fmt::format("<col style=\"width:{}px\">", w);
  columns += "</colgroup>";
  constexpr std::string_view kPageStyle =
      "<style>table{table-layout:fixed}table+table{break-before:page}</style>";

  std::size_t size =
      markup.before.size() + kPageStyle.size() + markup.foot.size() + markup.after.size();
  for (auto row : markup.rows) size += row.size();
  size += cuts.size() * (markup.table_tag.size() + columns.size() + markup.head.size() + 64);

  std::string out;
  out.reserve(size);
  out += markup.before;
  out += kPageStyle;
  for (const auto& cut : cuts) {
    out += markup.table_tag;
    out += columns;
    out += markup.head;
    out += "<tbody>";
    // Stripes count rows from each body's start: a hidden row keeps a page
    // that starts on an even row in step.
    if (cut.first % 2 == 1 && cut.first < cut.last) out += "<tr hidden></tr>";
    for (std::size_t i = cut.first; i < cut.last && i < markup.rows.size(); ++i) {
      out += markup.rows[i];
    }
    out += "</tbody>";
    if (cut.foot) out += markup.foot;
    out += "</table>";
  }
  out += markup.after;
  return out;
}

std::optional<PagedTable> paged_table_pass(std::string_view page,
                                           const records::PDFOptions& options,
                                           const config::PDFDefaults* defaults,
                                           const log::Logger& log, std::size_t min_rows) {
  if (options.tagged || page.size() > kPagedTableMaxBytes) return std::nullopt;
  auto box = css_page_box(options.format, options.landscape);
  if (!box) return std::nullopt;
  auto found = find_table_markup(page);
  if (!found || found->rows.size() < min_rows) return std::nullopt;
  const engine::PrintLayout l = engine::resolve_print_layout(options, defaults);
  if (l.scale != 1) return std::nullopt;
  const double width = box->width - (l.margin_left + l.margin_right) * kPxPerInch;
  const double height = box->height - (l.margin_top + l.margin_bottom) * kPxPerInch;
  if (width < 2 || height < 1) return std::nullopt;

  // The printable width as the browser prints it passes through rounding of
  // its own (page sizes in points, layout in 1/64 pixel), and a table laid
  // out a fraction of a pixel narrower wraps its text differently. So the
  // table is given a width of whole pixels, a pixel inside the printable
  // width: measured in a viewport of exactly that width and printed on the
  // page, cut or whole, it is laid out at the same width. (Wider than the
  // page, even by a fraction, and the browser would shrink the print.)
  const int table_width = static_cast<int>(std::floor(width)) - 1;
  auto pinned = std::make_shared<std::string>();
  const auto open = static_cast<std::size_t>(found->before.size());
  pinned->reserve(page.size() + 64);
  pinned->append(page.substr(0, open));
  pinned->append(fmt::format("<style>table.zel-table{{width:{}px}}</style>", table_width));
  pinned->append(page.substr(open));
  auto markup = find_table_markup(*pinned);
  if (!markup) return std::nullopt;

  PagedTable out;
  out.page = pinned;
  engine::LayoutPass& pass = out.pass;
  pass.width = table_width;
  pass.height = static_cast<int>(std::floor(height));
  auto layout = std::make_shared<Result<TableLayout>>(fail("table layout: no snapshot"));
  pass.read = [layout](std::string_view reply) { *layout = read_table_layout(reply); };
  // The views of `markup` point into the pinned page, which the pass keeps.
  pass.replan = [layout, pinned, markup = std::move(*markup), height, table_width,
                 log]() -> std::optional<std::string> {
    if (*layout && (*layout)->rows.size() != markup.rows.size()) {
      *layout = fail("table layout: the rows differ from the page's");
    }
    if (*layout && !widths_fill(**layout, table_width)) {
      *layout = fail("table layout: the columns do not fill the table's width");
    }
    if (!*layout) {
      log.warn().err(layout->error()).msg("Printing the table whole");
      return std::nullopt;
    }
    auto cuts = cut_table_pages(**layout, height);
    if (!cuts) {
      log.debug().msg("Table rows do not fit a page each, printing the table whole");
      return std::nullopt;
    }
    log.debug()
        .num("pages", static_cast<std::int64_t>(cuts->size()))
        .msg("Printing the table a page at a time");
    return assemble_table_pages(markup, **layout, *cuts);
  };
  return out;
}

std::optional<PageBox> css_page_box(std::string_view name, bool landscape) {
  const std::string folded = ascii::to_lower(name);
  for (const auto& size : kPageSizes) {
    if (size.name != folded) continue;
    if (landscape) return PageBox{size.height, size.width};
    return PageBox{size.width, size.height};
  }
  return std::nullopt;
}

}  // namespace vell::pdf
