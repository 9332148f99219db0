// The paper names every endpoint knows: the page sizes of CSS, which table
// pages name in their @page rule, so that a document prints A3 or Legal as a
// table does. Matched without regard to letter case.
#pragma once

#include <optional>
#include <string_view>

#include "config/pdf_defaults.h"

namespace vell::config {

// Portrait width and height in inches of a named paper, or none.
std::optional<PageDim> paper_size(std::string_view name);

}  // namespace vell::config
