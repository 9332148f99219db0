#include "pdf/table_pages.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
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

// The largest page printed a page at a time. Its layout snapshot is about
// eight times the page's size, and the parsed reply a few times that, held
// while the page's cuts are worked out.
constexpr std::size_t kPagedTableMaxBytes = 6 << 20;
constexpr double kPxPerMm = kPxPerInch / 25.4;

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

Error bad_snapshot(std::string_view what) { return Error(fmt::format("table layout: {}", what)); }

const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.get_object().if_contains(key) : nullptr;
}

const json::Array* array_member(const json::Value* v, std::string_view key) {
  if (v == nullptr) return nullptr;
  const json::Value* m = member(*v, key);
  return m && m->is_array() ? &m->get_array() : nullptr;
}

// An index into a table of `size` entries; -1 when it is none.
std::int64_t index_of(const json::Value& v, std::size_t size) {
  if (!v.is_int64()) return -1;
  std::int64_t i = v.get_int64();
  return i >= 0 && static_cast<std::uint64_t>(i) < size ? i : -1;
}

std::optional<double> finite(const json::Value& v) {
  double d;
  if (v.is_int64()) {
    d = static_cast<double>(v.get_int64());
  } else if (v.is_double()) {
    d = v.get_double();
  } else {
    return std::nullopt;
  }
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Layout boxes of the snapshot's document, by node: x, y, width, height.
struct Box {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool present = false;
};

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

Result<TableLayout> read_table_layout(const json::Value& snapshot) {
  const json::Array* strings = array_member(&snapshot, "strings");
  const json::Array* documents = array_member(&snapshot, "documents");
  if (!strings || !documents || documents->empty()) return fail(bad_snapshot("no document"));
  const json::Value& document = documents->front();
  const json::Value* nodes = member(document, "nodes");
  const json::Value* layout = member(document, "layout");
  const json::Array* names = array_member(nodes, "nodeName");
  const json::Array* parents = array_member(nodes, "parentIndex");
  const json::Array* layout_nodes = array_member(layout, "nodeIndex");
  const json::Array* bounds = array_member(layout, "bounds");
  if (!names || !parents || !layout_nodes || !bounds || parents->size() != names->size() ||
      bounds->size() != layout_nodes->size()) {
    return fail(bad_snapshot("no nodes or layout"));
  }
  const std::size_t count = names->size();

  // The element names this reads, as indexes into the string table.
  enum Tag { Other, Table, Head, Body, Foot, Row, HeadCell };
  std::vector<Tag> tag_of_string(strings->size(), Other);
  constexpr std::array<std::pair<std::string_view, Tag>, 6> kTags = {{{"TABLE", Table},
                                                                      {"THEAD", Head},
                                                                      {"TBODY", Body},
                                                                      {"TFOOT", Foot},
                                                                      {"TR", Row},
                                                                      {"TH", HeadCell}}};
  for (std::size_t i = 0; i < strings->size(); ++i) {
    if (!(*strings)[i].is_string()) continue;
    for (const auto& [name, tag] : kTags) {
      if ((*strings)[i].get_string() == name) tag_of_string[i] = tag;
    }
  }

  std::vector<Box> boxes(count);
  for (std::size_t i = 0; i < layout_nodes->size(); ++i) {
    const std::int64_t node = index_of((*layout_nodes)[i], count);
    if (node < 0 || boxes[node].present) continue;
    const json::Value& b = (*bounds)[i];
    if (!b.is_array() || b.get_array().size() != 4) return fail(bad_snapshot("bad bounds"));
    std::array<double, 4> v{};
    for (std::size_t k = 0; k < 4; ++k) {
      auto d = finite(b.get_array()[k]);
      if (!d) return fail(bad_snapshot("bad bounds"));
      v[k] = *d;
    }
    if (v[2] < 0 || v[3] < 0) return fail(bad_snapshot("bad bounds"));
    boxes[node] = {v[0], v[1], v[2], v[3], true};
  }

  std::vector<Tag> tags(count, Other);
  std::vector<std::int64_t> parent(count, -1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t s = index_of((*names)[i], strings->size());
    tags[i] = s < 0 ? Other : tag_of_string[s];
    parent[i] = index_of((*parents)[i], count);
  }
  auto parent_tag = [&](std::size_t i) { return parent[i] < 0 ? Other : tags[parent[i]]; };

  TableLayout out;
  std::int64_t table = -1;
  std::int64_t head_row = -1;
  std::int64_t foot = -1;
  for (std::size_t i = 0; i < count; ++i) {
    switch (tags[i]) {
      case Table:
        if (table >= 0) return fail(bad_snapshot("more than one table"));
        table = static_cast<std::int64_t>(i);
        break;
      case Foot:
        if (foot < 0) foot = static_cast<std::int64_t>(i);
        break;
      case Row:
        if (!boxes[i].present) return fail(bad_snapshot("a row without layout"));
        if (parent_tag(i) == Head && head_row < 0) head_row = static_cast<std::int64_t>(i);
        if (parent_tag(i) == Body) {
          const Box& b = boxes[i];
          if (!out.rows.empty() && b.y < out.rows.back().top) {
            return fail(bad_snapshot("rows out of order"));
          }
          out.rows.push_back({b.y, b.y + b.height});
        }
        break;
      case HeadCell:
        if (parent[i] >= 0 && parent[i] == head_row) {
          if (!boxes[i].present) return fail(bad_snapshot("a head cell without layout"));
          out.column_widths.push_back(boxes[i].width);
        }
        break;
      default:
        break;
    }
  }
  if (table < 0 || !boxes[table].present) return fail(bad_snapshot("no table"));
  if (head_row < 0 || out.column_widths.empty()) return fail(bad_snapshot("no head row"));
  if (out.rows.empty()) return fail(bad_snapshot("no body rows"));
  out.table_top = boxes[table].y;
  out.body_top = out.rows.front().top;
  if (out.body_top < out.table_top) return fail(bad_snapshot("rows above the table"));
  if (foot >= 0) {
    if (!boxes[foot].present) return fail(bad_snapshot("a foot without layout"));
    const Box& b = boxes[foot];
    if (b.y < out.rows.back().top) return fail(bad_snapshot("the foot above the rows"));
    out.foot = TableLayout::Span{b.y, b.y + b.height};
  }
  return out;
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

std::optional<LayoutPass> paged_table_pass(std::string_view page,
                                           const records::PDFOptions& options,
                                           const config::PDFDefaults* defaults,
                                           const log::Logger& log, std::size_t min_rows) {
  if (options.tagged || page.size() > kPagedTableMaxBytes) return std::nullopt;
  auto box = css_page_box(options.format, options.landscape);
  if (!box) return std::nullopt;
  auto markup = find_table_markup(page);
  if (!markup || markup->rows.size() < min_rows) return std::nullopt;
  const PrintLayout l = resolve_print_layout(options, defaults);
  if (l.scale != 1) return std::nullopt;
  const double width = box->width - (l.margin_left + l.margin_right) * kPxPerInch;
  const double height = box->height - (l.margin_top + l.margin_bottom) * kPxPerInch;
  if (width < 1 || height < 1) return std::nullopt;

  LayoutPass pass;
  // Whole pixels below the printable width: rows measured a little
  // narrower wrap no less, so a page never gets more than it holds.
  pass.width = static_cast<int>(std::floor(width));
  pass.height = static_cast<int>(std::floor(height));
  pass.replan = [markup = std::move(*markup), height,
                 log](const json::Value& snapshot) -> std::optional<std::string> {
    auto layout = read_table_layout(snapshot);
    if (layout && layout->rows.size() != markup.rows.size()) {
      layout = fail("table layout: the rows differ from the page's");
    }
    if (!layout) {
      log.warn().err(layout.error()).msg("Printing the table whole");
      return std::nullopt;
    }
    auto cuts = cut_table_pages(*layout, height);
    if (!cuts) {
      log.debug().msg("Table rows do not fit a page each, printing the table whole");
      return std::nullopt;
    }
    log.debug()
        .num("pages", static_cast<std::int64_t>(cuts->size()))
        .msg("Printing the table a page at a time");
    return assemble_table_pages(markup, *layout, *cuts);
  };
  return pass;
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
