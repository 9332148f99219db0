// A request's "pdf" object as finishing options: checked and complete before
// anything is printed, so a request that asks for the impossible costs no
// render.
#pragma once

#include <optional>

#include "core/error.h"
#include "finish/finish.h"
#include "finish/page_ranges.h"
#include "records/document_request.h"

namespace vell::finish {

struct Plan {
  Options options;
  std::optional<PageRanges> pages;  // none: every page
};

// The options `pdf` asks for. The title and author default to the page
// header's. Errors are bad_input: an unknown permission, page ranges that do
// not parse, a password no PDF can hold.
Result<Plan> plan_of(const records::PDFFinishing& pdf, const records::HeaderConfig& header);

}  // namespace vell::finish
