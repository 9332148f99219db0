// The header and footer templates that the browser draws on every printed
// page, and the date text they show. Values are mark-up: cleaned first by
// the document sanitiser (clean_head_values), what it allows prints as
// mark-up (a bold title prints bold, "J&amp;J" prints J&J). The header's
// frame loads nothing, so the logo is printed from an inline image only:
// printable_logo turns a web address into its replacement image, as the
// page's own images are answered.
//
// The running heads line up with the body: they span the text column
// between the page's left and right margins, with their rule no wider,
// and sit a few points outside the body's top or bottom edge. A header or
// footer with nothing to show prints nothing, not an empty band.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/image_store.h"
#include "config/pdf_defaults.h"
#include "core/context.h"
#include "core/error.h"
#include "core/log.h"
#include "html/sanitize.h"
#include "locale/formatter.h"
#include "locale/time.h"
#include "records/document_request.h"

namespace vell::pdf {

// Where the running heads print: the page's margins in inches (after every
// default), and the document's language, which picks the glyph forms of
// Chinese, Japanese and Korean text as it does in the body.
struct HeadPlacement {
  config::Margins margins;
  std::string lang;
};

// Cleans the values the templates print (titles, texts, author, user name,
// dates) with the document sanitiser: its mark-up stays, scripts, event
// handlers and unsafe URLs go. Fails only when a value is too complex to
// parse or the context ends.
Result<> clean_head_values(records::HeaderConfig& header, records::FooterConfig& footer,
                           const html::Sanitizer& sanitizer, const ContextPtr& ctx);

// The logo source as the header can print it: a base64 data URI of an image
// type the sanitiser allows. White space around the source is dropped; a
// data URI without a media type or with application/octet-stream is typed
// by its bytes; an http(s) address is replaced by its entry in `store`.
// The error says why the logo cannot print.
Result<std::string> printable_logo(std::string_view src, config::ImageStore* store);

// The templates, with the values as given (cleaned by clean_head_values;
// the logo by printable_logo: any other logo is left out).
std::string build_header_template(const records::HeaderConfig& header,
                                  const HeadPlacement& placement);
std::string build_footer_template(const records::FooterConfig& footer,
                                  const locale::PaginationLabels& labels,
                                  const HeadPlacement& placement);

// The date to show: empty when not shown; the fixed date unchanged when
// given; else the current time, in `zone_name` when given, formatted as
// "date" (also empty), "datetime", "timestamp" (any case) or as a custom
// reference-moment layout.
std::string format_config_date(bool show, std::string_view fixed_date, std::string_view date_format,
                               std::string_view zone_name, const locale::Formatter& formatter,
                               const log::Logger& logger);

// An IANA name, "UTC" or "Local"; else "UTC"/"GMT" with a whole-hour offset
// ("utc+2" is a zone named UTC+2, the name kept to its first 64 bytes);
// else the local zone, with the warning
// "Invalid timezone, falling back to local time". Never fails.
locale::Zone parse_location(std::string_view name, const log::Logger& logger);
// The zone of parse_location, or none where it falls back.
std::optional<locale::Zone> find_location(std::string_view name);

}  // namespace vell::pdf
