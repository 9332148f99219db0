/*
 * Parses timestamps with parse_rfc3339, parse_date and parse_date_time, then prints each result
 * through format_layout to compare it with the expected text. Clock fields, fraction, offset and
 * zone name are thus checked in one string. A null expectation marks input the parser must refuse.
 */
#include <gtest/gtest.h>

#include "locale/time_layout.h"

namespace vell::locale {
namespace {

// The nines make a missing fraction disappear and show a present one without trailing zeros. The
// last token shows whether the zone has a name: Z gives UTC, while +01:00 gives an unnamed zone
// that prints as +0100.
constexpr const char* kShow = "2006-01-02 15:04:05.999999999 -07:00 MST";

TEST(TimeParse, Rfc3339) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: refused
  };
  // The hour may have one digit, but the minute may not. A fraction is accepted after a point or a
  // comma, needs at least one digit, and is cut after the ninth.
  const Case cases[] = {
      {"2024-03-09T14:05:00Z", "2024-03-09 14:05:00 +00:00 UTC"},
      {"2024-03-09T23:30:00-05:00", "2024-03-09 23:30:00 -05:00 -0500"},
      {"2024-03-09T14:05:00+01:00", "2024-03-09 14:05:00 +01:00 +0100"},
      {"2024-03-09T9:05:00Z", "2024-03-09 09:05:00 +00:00 UTC"},
      {"2024-03-09T14:05:00.5Z", "2024-03-09 14:05:00.5 +00:00 UTC"},
      {"2024-03-09T14:05:00,25+02:00", "2024-03-09 14:05:00.25 +02:00 +0200"},
      {"2024-03-09T14:05:00.1234567891Z", "2024-03-09 14:05:00.123456789 +00:00 UTC"},
      {"2024-02-29T00:00:00Z", "2024-02-29 00:00:00 +00:00 UTC"},
      {"2024-03-09t14:05:00Z", nullptr},
      {"2024-03-09T14:05:00z", nullptr},
      {"2024-03-09T14:05:00", nullptr},
      {"2024-03-09T14:05:00+0100", nullptr},
      {"2024-03-09T14:05:00+01", nullptr},
      {"2024-03-09T14:05:00Z ", nullptr},
      {"2024-03-09T14:05:00.Z", nullptr},
      {"2024-03-09T24:00:00Z", nullptr},
      {"2024-03-09T14:60:00Z", nullptr},
      {"2024-03-09T14:05:60Z", nullptr},
      {"2024-03-09T14:5:00Z", nullptr},
      {"2024-04-31T00:00:00Z", nullptr},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-13-01T00:00:00Z", nullptr},
      {"2024-00-01T00:00:00Z", nullptr},
      {"24-03-09T14:05:00Z", nullptr},
      {"2024-03-09", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    // Refused rows are split off first, as a null `want` must not reach the string comparison
    // below.
    if (c.want == nullptr) {
      EXPECT_FALSE(t) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(format_layout(*t, kShow), c.want) << c.text;
    }
  }
}

TEST(TimeParse, KeepsTheWrittenOffset) {
  auto t = parse_rfc3339("2024-03-09T23:30:00-05:00");
  ASSERT_TRUE(t);
  // Both halves matter: the instant is already on the next day in UTC, yet the zone must still be
  // the one written.
  EXPECT_EQ(t->unix_seconds(), 1710045000);  // 2024-03-10T04:30:00Z
  EXPECT_EQ(t->zone().lookup(0).offset, -5 * 3600);
}

TEST(TimeParse, DateAndDateTime) {
  struct Case {
    const char* text;
    bool date_only;
    const char* want;
  };
  // Text without an offset is read as UTC. The year 2000 is a leap year because 400 divides it;
  // 1900 is not.
  const Case cases[] = {
      {"2024-03-09", true, "2024-03-09 00:00:00 +00:00 UTC"},
      {"2024-3-9", true, nullptr},
      {"09.03.2024", true, nullptr},
      {"2024-03-09 ", true, nullptr},
      {"2024-02-30", true, nullptr},
      {"2000-02-29", true, "2000-02-29 00:00:00 +00:00 UTC"},
      {"1900-02-29", true, nullptr},
      {"2024-03-09 14:05:00", false, "2024-03-09 14:05:00 +00:00 UTC"},
      {"2024-03-09 4:05:00", false, "2024-03-09 04:05:00 +00:00 UTC"},
      {"2024-03-09 14:05:00.75", false, "2024-03-09 14:05:00.75 +00:00 UTC"},
      {"2024-03-09 14:05:00,75", false, "2024-03-09 14:05:00.75 +00:00 UTC"},
      {"2024-03-09 14:05", false, nullptr},
      {"2024-03-09T14:05:00", false, nullptr},
      {"2024-03-09 14:05:00Z", false, nullptr},
      {"2024-03-09  14:05:00", false, nullptr},
  };
  for (const auto& c : cases) {
    auto t = c.date_only ? parse_date(c.text) : parse_date_time(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(t) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(format_layout(*t, kShow), c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace vell::locale
