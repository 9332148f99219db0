// Printing and reading points in time in reference-moment notation: a layout
// is the moment Mon Jan 2 15:04:05 MST 2006 (seven hours behind UTC) written
// the way every time should look, e.g. "02.01.2006 15:04" or
// "2006-01-02T15:04:05Z07:00". Text that is no token is copied unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "locale/time.h"

namespace vell::locale {

inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kDateOnly = "2006-01-02";
inline constexpr std::string_view kDateTime = "2006-01-02 15:04:05";

// `t` written in `layout`, its wall clock in its own zone.
std::string format_layout(const Time& t, std::string_view layout);

// RFC 3339 with whole seconds: 2024-03-09T14:05:00+01:00, or ...Z at offset 0.
std::string format_rfc3339(const Time& t);

// RFC 3339: 2024-03-09T14:05:00Z, 2024-03-09T9:05:00.5+01:00 (one- or
// two-digit hour, optional fraction after "." or ","). "Z" gives UTC, an
// offset gives an unnamed fixed zone with that offset.
std::optional<Time> parse_rfc3339(std::string_view text);
// 2024-03-09, midnight UTC.
std::optional<Time> parse_date(std::string_view text);
// 2024-03-09 14:05:00 with optional fraction, UTC.
std::optional<Time> parse_date_time(std::string_view text);

}  // namespace vell::locale
