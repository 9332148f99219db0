// Checks and classes for a table given as HTML, and the page CSS words of a
// table document. Table HTML is not sanitised: these checks are all it gets.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "records/table_request.h"

namespace vell::tables {

// Fails with "no table element found" when the text lacks "<table" (case
// matters), else with "script tags are not allowed" when it holds "<script"
// in any letter case.
Result<> validate_table_html(std::string_view html);

// Puts "table" and the optional striped/bordered/hover classes on the first
// class="..." attribute of the text, whatever element carries it, or on the
// first table tag when no element has a class attribute at all.
std::string apply_table_styles(std::string_view html, const records::TableStyleOptions& options);

// "A4 portrait", "Letter landscape": the page format followed by the
// orientation, which is left out when the format already names landscape
// and the landscape flag is not set.
std::string page_css_words(std::string_view page_format, bool landscape);

}  // namespace vell::tables
