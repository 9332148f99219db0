// Page ranges as callers write them ("1-3,5", "7-"): parsed into a sorted
// set of pages, written back in the form the browser's print command takes,
// and checked against what the browser printed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vell::finish {

// Budgets of one range text: longer texts, more items or larger page
// numbers are refused before any work is done.
inline constexpr std::size_t kMaxPageRangesText = 1024;
inline constexpr std::size_t kMaxPageRangeItems = 100;
inline constexpr int kMaxPageNumber = 100000;

class PageRanges {
 public:
  // One item as written: pages first..last (from 1), last 0 for "to the
  // end", and the item's own text for messages.
  struct Item {
    int first = 0;
    int last = 0;
    std::string text;
  };

  // Items separated by commas, each "N", "N-M" (N <= M) or "N-", with spaces
  // allowed around numbers and commas. An empty or blank text is an error:
  // the caller leaves the field out to print every page. Errors are
  // bad_input and quote the offending item.
  static Result<PageRanges> parse(std::string_view text);

  const std::vector<Item>& items() const { return items_; }

  // The items in the browser's syntax, in the caller's order ("1-3,5,7-").
  std::string browser_form() const;

  // How many pages the browser prints for a document of `total` pages
  // (every page at most once, pages past the end left out).
  int selected_in(int total) const;

  // Checks `printed`, the page count of what the browser printed with these
  // ranges: it prints every selected page that exists and quietly leaves out
  // the rest, so fewer pages than the ranges ask for means one of them runs
  // past the end. The error names the first such item.
  Result<> check_printed(int printed) const;

 private:
  std::vector<Item> items_;
};

}  // namespace vell::finish
