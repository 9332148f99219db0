/*
 * Accepts or refuses a table given as HTML text, puts style classes on it and words its page size,
 * working by substring search without parsing the markup.
 */
#include "pdf/tables/table_html.h"

#include "pdf/tables/cell_text.h"

namespace vell::tables {

Result<> validate_table_html(std::string_view html) {
  if (html.find("<table") == std::string_view::npos) return fail("no table element found");
  if (fold_for_ascii_match(html).find("<script") != std::string::npos) {
    return fail("script tags are not allowed");
  }
  return {};
}

std::string apply_table_styles(std::string_view html, const records::TableStyleOptions& options) {
  std::string classes = "table";
  if (options.striped) classes += " table-striped";
  if (options.bordered) classes += " table-bordered";
  if (options.hover) classes += " table-hover";

  std::string out(html);
  if (html.find("class=") == std::string_view::npos) {
    if (auto at = out.find("<table"); at != std::string::npos) {
      // The 6 skips "<table", so the new attribute lands before any the tag already has.
      out.insert(at + 6, " class=\"" + classes + "\"");
    }
    return out;
  }
  // Single-quoted class attributes are left alone: only class=" counts.
  if (auto at = out.find("class=\""); at != std::string::npos) {
    // The 7 skips the attribute name, equals sign and quote, so new names precede the old: "wide"
    // becomes "table table-striped wide" when only striped is set.
    out.insert(at + 7, classes + " ");
  }
  return out;
}

std::string page_css_words(std::string_view page_format, bool landscape) {
  std::string words(page_format);
  if (landscape) {
    words += " landscape";
  } else if (fold_for_ascii_match(page_format).find("landscape") == std::string::npos) {
    words += " portrait";
  }
  return words;
}

}  // namespace vell::tables
