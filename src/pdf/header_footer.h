// The header and footer templates that the browser draws on every printed
// page, and the date text they show. Every request value is escaped for the
// place it lands in: mark-up in a title or text prints as text. A logo is
// printed only from an inline image (data:image/...) or a web address,
// which printing answers from the replacement images or refuses.
//
// The running heads line up with the body: they span the text column
// between the page's left and right margins, with their rule no wider,
// and sit a few points outside the body's top or bottom edge. A header or
// footer with nothing to show prints nothing, not an empty band.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/pdf_defaults.h"
#include "core/log.h"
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
