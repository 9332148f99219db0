// Printing in reference-moment notation. The layout is scanned left to right;
// at each position the first token of kTokens that matches (longer spellings
// come first) is replaced by its part of the time, anything else is copied.
#include <array>
#include <cstdlib>

#include "locale/time_layout.h"

namespace vell::locale {

namespace {

// The offset tokens have no case of their own in append_token(); they reach append_offset()
// through its default branch. A new token that is not an offset therefore needs its own case
// there.
enum class Tok {
  LongMonth,
  Month,
  NumMonth,
  ZeroMonth,
  LongWeekDay,
  WeekDay,
  Day,
  UnderDay,
  ZeroDay,
  UnderYearDay,
  ZeroYearDay,
  Hour,
  Hour12,
  ZeroHour12,
  Minute,
  ZeroMinute,
  Second,
  ZeroSecond,
  LongYear,
  Year,
  PM,
  Pm,
  TZ,
  // Numeric offsets; the ISO forms print "Z" at offset zero.
  NumTZ,
  NumColonTZ,
  NumShortTZ,
  NumSecondsTZ,
  NumColonSecondsTZ,
  ISOTZ,
  ISOColonTZ,
  ISOShortTZ,
  ISOSecondsTZ,
  ISOColonSecondsTZ,
};

// With literal 1, "_2006" copies its underscore and then prints the year, giving "_2024".
struct Token {
  std::string_view text;
  Tok tok;
  bool not_before_lower = false;  // "Jan" in "Janus" is no token
  std::size_t literal = 0;        // leading characters copied as they are
};

// Order matters within one first character: the first match wins.
constexpr Token kTokens[] = {
    {"January", Tok::LongMonth},
    {"Jan", Tok::Month, true},
    {"Monday", Tok::LongWeekDay},
    {"Mon", Tok::WeekDay, true},
    {"MST", Tok::TZ},
    {"01", Tok::ZeroMonth},
    {"02", Tok::ZeroDay},
    {"03", Tok::ZeroHour12},
    {"04", Tok::ZeroMinute},
    {"05", Tok::ZeroSecond},
    {"06", Tok::Year},
    {"002", Tok::ZeroYearDay},
    {"15", Tok::Hour},
    {"1", Tok::NumMonth},
    {"2006", Tok::LongYear},
    {"2", Tok::Day},
    {"_2006", Tok::LongYear, false, 1},  // an underscore, then the year
    {"_2", Tok::UnderDay},
    {"__2", Tok::UnderYearDay},
    {"3", Tok::Hour12},
    {"4", Tok::Minute},
    {"5", Tok::Second},
    {"PM", Tok::PM},
    {"pm", Tok::Pm},
    {"-070000", Tok::NumSecondsTZ},
    {"-07:00:00", Tok::NumColonSecondsTZ},
    {"-0700", Tok::NumTZ},
    {"-07:00", Tok::NumColonTZ},
    {"-07", Tok::NumShortTZ},
    {"Z070000", Tok::ISOSecondsTZ},
    {"Z07:00:00", Tok::ISOColonSecondsTZ},
    {"Z0700", Tok::ISOTZ},
    {"Z07:00", Tok::ISOColonTZ},
    {"Z07", Tok::ISOShortTZ},
};

// Indexed by month - 1. The short names are the first three bytes of these, so the entries must
// stay ASCII and at least three letters long.
constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Starts on Sunday to match Civil::weekday, where 0 is Sunday.
constexpr std::array<std::string_view, 7> kWeekdays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Decimal digits of v, zero-filled to `width`, a minus sign in front.
void append_int(std::string& out, std::int64_t v, int width) {
  // Negating in unsigned arithmetic also gives the right magnitude for the smallest int64, whose
  // positive value does not fit the signed type.
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  if (v < 0) out.push_back('-');
  // The digits are collected last one first, then written out backwards. A 64-bit value has at
  // most 20 of them.
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // The width counts digits without the sign: -5 at width 2 gives "-05". A longer number is never
  // cut.
  for (int k = n; k < width; ++k) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

bool is_digit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Returns an entry of the static table, or null when the character at `i` is to be copied. Near
// the end of the layout substr() yields a shorter piece, which simply fails to match.
const Token* match_token(std::string_view layout, std::size_t i) {
  for (const auto& t : kTokens) {
    if (layout.substr(i, t.text.size()) != t.text) continue;
    std::size_t next = i + t.text.size();
    if (t.not_before_lower && next < layout.size() && layout[next] >= 'a' && layout[next] <= 'z') {
      continue;
    }
    return &t;
  }
  return nullptr;
}

// Works on whole minutes first: 20700 seconds are 345 minutes, printed as +05:45 in the colon
// forms, +0545 without a colon and +05 in the short forms. The seconds forms add the remainder, so
// -3661 gives -01:01:01 with colons.
void append_offset(std::string& out, Tok tok, std::int64_t offset) {
  bool iso = tok == Tok::ISOTZ || tok == Tok::ISOColonTZ || tok == Tok::ISOShortTZ ||
             tok == Tok::ISOSecondsTZ || tok == Tok::ISOColonSecondsTZ;
  if (iso && offset == 0) {
    out.push_back('Z');
    return;
  }
  // The sign follows the whole minutes, so an offset under a minute west
  // prints as +00:00 (as the reference notation always has).
  std::int64_t minutes = offset / 60;
  std::int64_t abs_offset = std::llabs(offset);
  out.push_back(minutes < 0 ? '-' : '+');
  minutes = std::llabs(minutes);
  append_int(out, minutes / 60, 2);
  bool colon = tok == Tok::NumColonTZ || tok == Tok::ISOColonTZ ||
               tok == Tok::NumColonSecondsTZ || tok == Tok::ISOColonSecondsTZ;
  if (colon) out.push_back(':');
  if (tok != Tok::NumShortTZ && tok != Tok::ISOShortTZ) append_int(out, minutes % 60, 2);
  bool seconds = tok == Tok::NumSecondsTZ || tok == Tok::ISOSecondsTZ ||
                 tok == Tok::NumColonSecondsTZ || tok == Tok::ISOColonSecondsTZ;
  if (seconds) {
    if (colon) out.push_back(':');
    append_int(out, abs_offset % 60, 2);
  }
}

// ".000" prints exactly that many digits; ".999" at most that many, trailing
// zeros dropped, and nothing at all (separator included) when they are zero.
void append_fraction(std::string& out, char sep, char digit, std::size_t count, int nanos) {
  // Filling to nine digits puts each digit at its decimal place: 5000000 nanoseconds become
  // "005000000", of which a count of 3 keeps "005".
  std::string digits;
  append_int(digits, nanos, 9);
  // Cuts without rounding, so 999999999 nanoseconds print as .999 and never carry into the
  // seconds, which are printed separately.
  if (count < digits.size()) {
    digits.resize(count);
  } else {
    digits.append(count - digits.size(), '0');
  }
  if (digit == '9') {
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) return;
  }
  out.push_back(sep);
  out += digits;
}

void append_token(std::string& out, Tok tok, const Civil& c) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
  switch (tok) {
    case Tok::LongMonth: out += kMonths[c.month - 1]; break;
    case Tok::Month: out += kMonths[c.month - 1].substr(0, 3); break;
    case Tok::NumMonth: append_int(out, c.month, 0); break;
    case Tok::ZeroMonth: append_int(out, c.month, 2); break;
    case Tok::LongWeekDay: out += kWeekdays[c.weekday]; break;
    case Tok::WeekDay: out += kWeekdays[c.weekday].substr(0, 3); break;
    case Tok::Day: append_int(out, c.day, 0); break;
    case Tok::UnderDay:
      if (c.day < 10) out.push_back(' ');
      append_int(out, c.day, 0);
      break;
    case Tok::ZeroDay: append_int(out, c.day, 2); break;
    case Tok::UnderYearDay:
      // Both tests apply below 10, so day 7 gets two spaces and day 45 one, filling three columns.
      if (c.yearday < 100) out.push_back(' ');
      if (c.yearday < 10) out.push_back(' ');
      append_int(out, c.yearday, 0);
      break;
    case Tok::ZeroYearDay: append_int(out, c.yearday, 3); break;
    case Tok::Hour: append_int(out, c.hour, 2); break;
    case Tok::Hour12: append_int(out, hour12, 0); break;
    case Tok::ZeroHour12: append_int(out, hour12, 2); break;
    case Tok::Minute: append_int(out, c.minute, 0); break;
    case Tok::ZeroMinute: append_int(out, c.minute, 2); break;
    case Tok::Second: append_int(out, c.second, 0); break;
    case Tok::ZeroSecond: append_int(out, c.second, 2); break;
    case Tok::LongYear: append_int(out, c.year, 4); break;
    // The remainder of a negative year is negative; adding 100 brings it back into 0..99, so year
    // -1 prints as 99 and 2024 as 24.
    case Tok::Year: append_int(out, (c.year % 100 + 100) % 100, 2); break;
    case Tok::PM: out += c.hour >= 12 ? "PM" : "AM"; break;
    case Tok::Pm:
      out += c.hour >= 12 ? "pm" : "am";
      break;
    case Tok::TZ:
      // A zone without an abbreviation, such as the fixed zones parse_rfc3339() creates, shows its
      // numeric offset instead, for example +0100.
      if (!c.abbreviation.empty()) {
        out += c.abbreviation;
      } else {
        append_offset(out, Tok::NumTZ, c.offset);
      }
      break;
    default: append_offset(out, tok, c.offset); break;
  }
}

}  // namespace

std::string format_layout(const Time& t, std::string_view layout) {
  // The fields are worked out once, so all tokens of a layout describe the same wall clock.
  Civil c = t.civil();
  std::string out;
  out.reserve(layout.size() + 16);
  std::size_t i = 0;
  while (i < layout.size()) {
    char ch = layout[i];
    // Fractions are tried before the table because their length is free. The run must repeat one
    // digit, 0 or 9, and ".000" gives a count of 3.
    if ((ch == '.' || ch == ',') && i + 1 < layout.size() &&
        (layout[i + 1] == '0' || layout[i + 1] == '9')) {
      std::size_t j = i + 1;
      while (j < layout.size() && layout[j] == layout[i + 1]) ++j;
      // A run followed by another digit is no fraction. In "02.01.2006" the 0 after the first
      // point is followed by 1, so the point is copied and "01" is then read as the month.
      if (!is_digit(layout, j)) {
        append_fraction(out, ch, layout[i + 1], j - i - 1, c.nanosecond);
        i = j;
        continue;
      }
    }
    if (const Token* t = match_token(layout, i)) {
      out.append(t->text.substr(0, t->literal));
      append_token(out, t->tok, c);
      // Advances by the length of the token in the layout, whatever length was printed; the
      // printed text is not scanned again.
      i += t->text.size();
      continue;
    }
    // Copying goes byte by byte. Every token starts with an ASCII character, so multi-byte UTF-8
    // text passes through whole.
    out.push_back(ch);
    ++i;
  }
  return out;
}

std::string format_rfc3339(const Time& t) { return format_layout(t, kRFC3339); }

}  // namespace vell::locale
