#include "finish/page_ranges.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/quote.h"

namespace vell::finish {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A page number: decimal digits only, from 1 to kMaxPageNumber. 0 when the
// text is not one.
int page_number(std::string_view s) {
  s = trim(s);
  if (s.empty() || s.size() > 6) return 0;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= kMaxPageNumber ? n : 0;
}

Error range_error(std::string message) { return Error(std::move(message), ErrorKind::BadInput); }

}  // namespace

Result<PageRanges> PageRanges::parse(std::string_view text) {
  if (text.size() > kMaxPageRangesText) {
    return fail(
        range_error(fmt::format("page ranges are longer than {} bytes", kMaxPageRangesText)));
  }
  if (trim(text).empty()) return fail(range_error("page ranges are empty"));
  PageRanges out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = std::min(text.find(',', start), text.size());
    std::string_view item = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (out.items_.size() == kMaxPageRangeItems) {
      return fail(range_error(fmt::format("more than {} page ranges", kMaxPageRangeItems)));
    }
    // Quoted with escapes: whatever the item holds, the message stays one line.
    const std::string shown = quoted(item);
    if (item.empty()) return fail(range_error("empty page range"));
    Item parsed{.text = std::string(item)};
    if (auto dash = item.find('-'); dash == std::string_view::npos) {
      parsed.first = parsed.last = page_number(item);
    } else {
      parsed.first = page_number(item.substr(0, dash));
      std::string_view rest = trim(item.substr(dash + 1));
      parsed.last = rest.empty() ? 0 : page_number(rest);
      if (!rest.empty() && parsed.last == 0) parsed.first = 0;
    }
    if (parsed.first == 0) {
      return fail(range_error(fmt::format(
          "page range {} is not N, N-M or N- with pages from 1 to {}", shown, kMaxPageNumber)));
    }
    if (parsed.last != 0 && parsed.last < parsed.first) {
      return fail(range_error(fmt::format("page range {} ends before it starts", shown)));
    }
    out.items_.push_back(std::move(parsed));
  }
  return out;
}

std::string PageRanges::browser_form() const {
  std::string out;
  for (const auto& item : items_) {
    if (!out.empty()) out += ',';
    out += std::to_string(item.first);
    if (item.last == 0) {
      out += '-';
    } else if (item.last != item.first) {
      out += fmt::format("-{}", item.last);
    }
  }
  return out;
}

int PageRanges::selected_in(int total) const {
  std::vector<std::pair<int, int>> spans;
  for (const auto& item : items_) {
    int last = item.last == 0 ? total : std::min(item.last, total);
    if (item.first <= last) spans.emplace_back(item.first, last);
  }
  std::sort(spans.begin(), spans.end());
  int count = 0;
  int covered = 0;  // the last page counted so far
  for (auto [first, last] : spans) {
    first = std::max(first, covered + 1);
    if (first > last) continue;
    count += last - first + 1;
    covered = last;
  }
  return count;
}

Result<> PageRanges::check_printed(int printed) const {
  // The last page the ranges need: the end of a closed item, the start of
  // an open one.
  auto needed = [](const Item& item) { return item.last == 0 ? item.first : item.last; };
  int required = 0;
  for (const auto& item : items_) required = std::max(required, needed(item));
  if (printed >= selected_in(required)) return {};
  // The browser printed the selected pages up to the document's end: the
  // first one it left out lies past the end, and so does every page after.
  int low = 1;
  int missing = required;
  while (low < missing) {
    int mid = low + (missing - low) / 2;
    if (selected_in(mid) > printed) {
      missing = mid;
    } else {
      low = mid + 1;
    }
  }
  for (const auto& item : items_) {
    if (needed(item) >= missing) {
      return fail(range_error(
          fmt::format("page range {} is beyond the end of the document, which has fewer than {} "
                      "pages",
                      quoted(item.text), missing)));
    }
  }
  return {};
}

}  // namespace vell::finish
