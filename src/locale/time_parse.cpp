// Reading the three time shapes that table cells accept: RFC 3339, a date,
// and a date with a time of day.
#include "locale/time_layout.h"

namespace vell::locale {

namespace {

// Reads forward only. A failed fixed() may already have consumed digits, so callers give up on a
// failure instead of trying another shape; a failed lit() leaves the position alone.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool done() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool digit_at(std::size_t k) const {
    return i_ + k < s_.size() && s_[i_ + k] >= '0' && s_[i_ + k] <= '9';
  }
  bool lit(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  // Exactly n digits.
  bool fixed(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (!digit_at(0)) return false;
      out = out * 10 + (s_[i_++] - '0');
    }
    return true;
  }
  // One digit, or two when a second follows.
  bool one_or_two(int& out) {
    // Looking one digit ahead lets both "9:05" and "14:05" stop at the colon.
    if (!digit_at(0)) return false;
    return fixed(digit_at(1) ? 2 : 1, out);
  }
  // A fraction of a second after "." or ",": digits beyond the ninth are read
  // and dropped.
  int fraction() {
    // A separator without a digit after it is left unread, so "14:05:00." later fails on the
    // leftover point.
    if (!((peek('.') || peek(',')) && digit_at(1))) return 0;
    ++i_;
    int nanos = 0, n = 0;
    while (digit_at(0)) {
      // Stopping at nine digits also keeps the value within int. For ".5" this leaves 5 with n at
      // 1, and the eight multiplications below make it 500000000.
      if (n < 9) nanos = nanos * 10 + (s_[i_] - '0'), ++n;
      ++i_;
    }
    for (; n < 9; ++n) nanos *= 10;
    return nanos;
  }
  // Does not check for the end of the text; the caller must have peeked first.
  char take() { return s_[i_++]; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;
};

bool leap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Needs a month in 1..12, since it indexes the table directly; read_date() tests that range
// earlier in its chain of conditions.
int days_in(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

bool read_date(Cursor& c, Fields& f) {
  return c.fixed(4, f.year) && c.lit('-') && c.fixed(2, f.month) && f.month >= 1 &&
         f.month <= 12 && c.lit('-') && c.fixed(2, f.day) && f.day >= 1 &&
         f.day <= days_in(f.month, f.year);
}

bool read_clock(Cursor& c, Fields& f) {
  if (!(c.one_or_two(f.hour) && f.hour < 24 && c.lit(':') && c.fixed(2, f.minute) &&
        f.minute < 60 && c.lit(':') && c.fixed(2, f.second) && f.second < 60)) {
    return false;
  }
  f.nanos = c.fraction();
  return true;
}

// The readers have already checked every field, so from_civil() has nothing to carry over.
Time make(const Fields& f, Zone zone) {
  return Time::from_civil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos,
                          std::move(zone));
}

}  // namespace

std::optional<Time> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  Fields f;
  if (!(read_date(c, f) && c.lit('T') && read_clock(c, f))) return std::nullopt;
  if (c.lit('Z')) {
    if (!c.done()) return std::nullopt;
    return make(f, Zone::utc());
  }
  if (!(c.peek('+') || c.peek('-'))) return std::nullopt;
  bool west = c.take() == '-';
  int hh = 0, mm = 0;
  if (!(c.fixed(2, hh) && c.lit(':') && c.fixed(2, mm) && c.done())) return std::nullopt;
  if (hh > 24 || mm > 60) return std::nullopt;
  // "+05:30" is 330 minutes, or 19800 seconds east; a minus sign negates the whole offset, minutes
  // included.
  std::int64_t offset = (hh * 60 + mm) * 60;
  return make(f, Zone::fixed("", west ? -offset : offset));
}

std::optional<Time> parse_date(std::string_view text) {
  Cursor c(text);
  Fields f;
  if (!(read_date(c, f) && c.done())) return std::nullopt;
  return make(f, Zone::utc());
}

std::optional<Time> parse_date_time(std::string_view text) {
  Cursor c(text);
  Fields f;
  // Requiring the end of the text rejects a zone suffix such as "Z" here.
  if (!(read_date(c, f) && c.lit(' ') && read_clock(c, f) && c.done())) return std::nullopt;
  return make(f, Zone::utc());
}

}  // namespace vell::locale
