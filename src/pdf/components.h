// Custom elements: replaces every qr-code and bar-code element of an HTML
// document or fragment by the code's SVG drawing, as an img element with an
// SVG data URI or set inline as an svg element, so the browser never fetches
// anything for a code. Owns the
// element vocabulary (attributes, default sizes in CSS, the inline style) and
// the CSS length conversion; encoding and drawing belong to pdf/barcodes.
// Logs nothing; keeps no state, so any number of threads may run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "engine/skipped.h"
#include "html/dom.h"

namespace vell::pdf {

// The code of the error that ends a pass whose drawn codes would make the
// page larger than its budget.
inline constexpr std::string_view kPageBudgetCode = "pdf.page_budget";

// How the codes are set into the page.
enum class CodeForm {
  // An img element of the SVG as a data URI, centred in its box: the form
  // of documents, whose authors style their codes as images.
  Image,
  // The SVG's elements inline, for table pages, where many distinct codes
  // cost Chromium far less this way. It prints as the table page's CSS
  // places an image: codes directly in a cell of a table of class "table"
  // sit at the top of their box on the side of the cell's alignment class
  // (zel-l, zel-c, zel-r) and multiply onto the row; others are centred.
  TableDrawing,
};

// Parses the HTML (as a whole document when it contains "<html" in any letter
// case, else as a fragment in a body context), replaces the custom elements
// and serialises it again. Fails when the parse does (HTML too complex:
// html::kTooComplexCode), the context ends, or the page with its codes would
// pass `max_bytes` (kPageBudgetCode, kind too_large: a tag of a few bytes can
// ask for an image of a megabyte); a code that cannot be produced leaves its
// element as it was, and is noted in `skipped` when given.
Result<std::string> process_components(std::string_view html, const ContextPtr& ctx,
                                       std::size_t max_bytes = SIZE_MAX,
                                       CodeForm form = CodeForm::Image,
                                       engine::SkippedContent* skipped = nullptr);

// Whether a process_components error ends the request instead of leaving the
// HTML as it was: the context ended, the HTML is too complex to parse or its
// codes too many (it goes back to the client rather than on to the browser).
inline bool components_must_stop(const Error& e) {
  return is_context_error(e) || html::is_too_complex(e) || e.has_code(kPageBudgetCode);
}

// False when the HTML cannot hold a qr-code or bar-code element: no start
// tag of either name appears in any letter case. Text already in the
// parser's normal form then needs no pass at all.
bool may_contain_components(std::string_view html);

// Replace the element of `doc` in place by its code in the given form and
// return the size of what was added (the img's source, or the SVG); on any
// failure (no data, a refused type or data) the element stays unchanged and
// the error says why.
Result<std::size_t> replace_qr_code(html::Document& doc, html::Node& element, CodeForm form);
Result<std::size_t> replace_barcode(html::Document& doc, html::Node& element, CodeForm form);

// The element's direct text children, concatenated and trimmed.
std::string get_element_text(const html::Node& element);

// The value of the first attribute with that name, or "".
std::string get_attr(const html::Node& element, std::string_view name);

// A CSS length ("3cm", "10mm", "1in", "12pt", "1.5pc", "40px", "50%") in
// whole pixels, truncated toward zero; the default for an empty or unreadable
// text. Saturates instead of overflowing.
std::int64_t parse_css_to_pixels(std::string_view css, std::int64_t default_pixels);

}  // namespace vell::pdf
