// Time layouts and zone names: a request's zone name resolved as headers,
// footers and cells resolve it, times read as table cells read them, and
// those times printed in a request's layout and in the locale date forms.
//
// Input: the zone name, NUL, the layout, NUL, the time text, NUL, one byte
// choosing the locale.
//
// Invariants: what a time prints as in RFC 3339, a date or a date and time
// reads back as the same instant or the same wall clock; the RFC 3339 layout
// prints what format_rfc3339 prints; a zone abbreviation stays short, so a
// layout cannot multiply a request's text.
#include <array>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "fuzz_input.h"
#include "locale/formatter.h"
#include "locale/time_layout.h"
#include "pdf/header_footer.h"

namespace {

using namespace vell;
using locale::Time;

const log::Logger& quiet() {
  static const log::Logger kLogger(log::Format::Console, [](std::string_view) {});
  return kLogger;
}

constexpr std::array<const char*, 6> kLocales = {"en-US", "de-DE", "fr-FR", "es-ES", "ja-JP", ""};

bool same_wall_clock(const locale::Civil& a, const locale::Civil& b, bool with_clock) {
  if (a.year != b.year || a.month != b.month || a.day != b.day) return false;
  if (!with_clock) return true;
  return a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
         a.nanosecond == b.nanosecond;
}

void check_round_trips(const Time& t) {
  locale::Civil c = t.civil();
  FUZZ_CHECK(c.abbreviation.size() <= 64);
  std::string rfc = locale::format_rfc3339(t);
  FUZZ_CHECK(locale::format_layout(t, locale::kRFC3339) == rfc);
  // Four-digit years and offsets the reader accepts back; RFC 3339 has no
  // seconds in an offset (some historical zones have them).
  if (c.year < 0 || c.year > 9999) return;
  if (std::llabs(c.offset) < 24 * 3600 && c.offset % 60 == 0) {
    auto back = locale::parse_rfc3339(rfc);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->unix_seconds() == t.unix_seconds());
    FUZZ_CHECK(back->civil().offset == c.offset);
  }
  auto date = locale::parse_date(locale::format_layout(t, locale::kDateOnly));
  FUZZ_CHECK(date.has_value());
  FUZZ_CHECK(same_wall_clock(date->civil(), c, false));
  auto date_time = locale::parse_date_time(locale::format_layout(t, "2006-01-02 15:04:05.999999999"));
  FUZZ_CHECK(date_time.has_value());
  FUZZ_CHECK(same_wall_clock(date_time->civil(), c, true));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::string_view zone_name = in.part();
  std::string_view layout = in.part();
  std::string_view text = in.part();
  locale::Formatter formatter(kLocales[in.byte() % kLocales.size()]);

  locale::Zone zone = pdf::parse_location(zone_name, quiet());
  std::optional<Time> t = locale::parse_rfc3339(text);
  if (!t) t = locale::parse_date(text);
  if (!t) t = locale::parse_date_time(text);
  if (t) check_round_trips(*t);

  // A fixed reference instant stands in for "now" when the text is no time.
  Time when = t ? t->in(zone) : Time(1700000000, 123456789, zone);
  check_round_trips(when);
  std::string out = formatter.format_custom(when, layout);
  (void)formatter.format_date(when);
  (void)formatter.format_date_time(when);
  (void)formatter.format_timestamp(when);
  return 0;
}
