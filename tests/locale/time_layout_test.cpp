/*
 * Formats fixed moments with format_layout and format_rfc3339 and compares the results with
 * literal strings. Time::from_civil builds each moment in a zone given by the test, so the
 * machine's own clock and time zone play no part. The larger tests walk tables of layouts with
 * EXPECT and name the row in the message, so one bad row does not hide the rest.
 */
#include "locale/time_layout.h"

#include <gtest/gtest.h>

namespace vell::locale {
namespace {

// Written in every token, the reference moment prints as its own layout.
TEST(TimeLayout, ReferenceMomentPrintsItsOwnLayout) {
  Time ref = Time::from_civil(2006, 1, 2, 15, 4, 5, 0, Zone::fixed("MST", -7 * 3600));
  for (const char* layout :
       {"Mon Jan 2 15:04:05 MST 2006", "Monday, 02-January-06 03:04:05 PM -0700",
        "2006-01-02T15:04:05-07:00", "3:4:5 pm", "002 Jan 2 -07 -070000 -07:00:00",
        "01/02/06 15:04:05.000 MST"}) {
    EXPECT_EQ(format_layout(ref, layout), layout);
  }
}

// Month, day, minute and second have one digit, so padded and bare tokens differ (01 gives 03, 1
// gives 3). Hour 14 separates 15, which gives 14, from 03, which gives 02.
TEST(TimeLayout, EveryToken) {
  // Saturday, the 69th day of 2024.
  Time t = Time::from_civil(2024, 3, 9, 14, 5, 7, 123'456'789, Zone::fixed("CET", 3600));
  struct Case {
    const char* layout;
    const char* want;
  };
  // Longer tokens win over their own beginnings: 002 is the day of the year, not "0" and 02, and
  // _2006 is an underscore and the year, not _2 and "006".
  const Case cases[] = {
      {"2006", "2024"},
      {"06", "24"},
      {"January", "March"},
      {"Jan", "Mar"},
      {"JanX", "MarX"},
      {"Jan.", "Mar."},
      {"Janus", "Janus"},  // followed by a lower-case letter: no token
      {"01", "03"},
      {"1", "3"},
      {"Monday", "Saturday"},
      {"Mon", "Sat"},
      {"Mon,", "Sat,"},
      {"Mont", "Mont"},
      {"02", "09"},
      {"_2", " 9"},
      {"2", "9"},
      {"002", "069"},
      {"__2", " 69"},
      {"_2006", "_2024"},
      {"__2006", " 69024"},  // "__2", then "0" copied, then "06"
      {"15", "14"},
      {"03", "02"},
      {"3", "2"},
      {"04", "05"},
      {"4", "5"},
      {"05", "07"},
      {"5", "7"},
      {"PM", "PM"},
      {"pm", "pm"},
      {"MST", "CET"},
      {"-0700", "+0100"},
      {"-07:00", "+01:00"},
      {"-07", "+01"},
      {"-070000", "+010000"},
      {"-07:00:00", "+01:00:00"},
      {"Z0700", "+0100"},
      {"Z07:00", "+01:00"},
      {"Z07", "+01"},
      {"Z070000", "+010000"},
      {"Z07:00:00", "+01:00:00"},
      {"Z", "Z"},
      {"no tokens here: DD.MM.YYYY", "no tokens here: DD.MM.YYYY"},
      {"2006-01-02 15:04:05", "2024-03-09 14:05:07"},
      {"[02.01.2006]", "[09.03.2024]"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_layout(t, c.layout), c.want) << c.layout;
}

TEST(TimeLayout, FractionalSeconds) {
  struct Case {
    const char* layout;
    int nanos;
    const char* want;
  };
  // Zeros print a fixed number of digits, filled up with zeros past the ninth. Nines drop trailing
  // zeros, and the separator too when no digit is left: 50'000'000 is .05, so .99 prints .05 while
  // .9 is cut to .0 and vanishes.
  const Case cases[] = {
      {"05.000", 123'456'789, "07.123"},
      {"05,000", 123'456'789, "07,123"},
      {"05.0", 987'654'321, "07.9"},  // digits are cut, not rounded
      {"05.000000000", 123'456'789, "07.123456789"},
      {"05.000000000000", 123'456'789, "07.123456789000"},
      {"05.000", 0, "07.000"},
      {"05.999", 123'456'789, "07.123"},
      {"05.999999999", 120'000'000, "07.12"},
      {"05.999", 0, "07"},
      {"05,999", 0, "07"},
      {"05.9", 50'000'000, "07"},  // the shown digit is zero: nothing at all
      {"05.99", 50'000'000, "07.05"},
      {"05.0001", 0, "07.0003"},  // another digit follows: "." then "0", then "01"
      {"05.9991", 0, "07.9993"},
      {".000", 5'000'000, ".005"},
      {"15:04:05.000Z07:00", 1'000'000, "14:05:07.001+01:00"},
      {"a.b", 0, "a.b"},
  };
  for (const auto& c : cases) {
    Time t = Time::from_civil(2024, 3, 9, 14, 5, 7, c.nanos, Zone::fixed("CET", 3600));
    EXPECT_EQ(format_layout(t, c.layout), c.want) << c.layout << " " << c.nanos;
  }
}

TEST(TimeLayout, OffsetsAndZoneNames) {
  struct Case {
    const char* name;
    Zone zone;
    const char* layout;
    const char* want;
  };
  // The Z forms print Z at offset zero, the numeric forms +00:00. A layout without seconds cuts
  // them from the size of the offset, not from its signed value: -3661 seconds is -01:01:01, and
  // Z07:00 shows -01:01.
  const Case cases[] = {
      {"utc abbreviation", Zone::utc(), "MST", "UTC"},
      {"utc iso", Zone::utc(), "Z07:00|Z0700|Z07|Z070000|Z07:00:00", "Z|Z|Z|Z|Z"},
      {"utc numeric", Zone::utc(), "-07:00|-0700|-07", "+00:00|+0000|+00"},
      {"unnamed fixed prints offset", Zone::fixed("", -5 * 3600), "MST", "-0500"},
      {"named fixed", Zone::fixed("UTC+2", 7200), "MST -07:00", "UTC+2 +02:00"},
      {"offset seconds", Zone::fixed("", 5 * 3600 + 30 * 60 + 15), "-07:00:00|-070000",
       "+05:30:15|+053015"},
      {"west seconds", Zone::fixed("", -(3600 + 60 + 1)), "-07:00:00|Z07:00", "-01:01:01|-01:01"},
      {"west half hour", Zone::fixed("", -(9 * 3600 + 30 * 60)), "Z07:00", "-09:30"},
  };
  Time base = Time::from_civil(2024, 3, 9, 14, 5, 7, 0, Zone::utc());
  for (const auto& c : cases) {
    EXPECT_EQ(format_layout(base.in(c.zone), c.layout), c.want) << c.name;
  }
}

TEST(TimeLayout, Rfc3339) {
  // The half second is there to show that format_rfc3339 leaves fractions out.
  Time t = Time::from_civil(2024, 3, 9, 14, 5, 0, 500'000'000, Zone::fixed("CET", 3600));
  EXPECT_EQ(format_rfc3339(t), "2024-03-09T14:05:00+01:00");
  EXPECT_EQ(format_rfc3339(t.in(Zone::utc())), "2024-03-09T13:05:00Z");
}

TEST(TimeLayout, YearEdges) {
  Time early = Time::from_civil(5, 1, 1, 0, 0, 0, 0, Zone::utc());
  // Years below 1000 are padded to four digits, and 06 takes the last two.
  EXPECT_EQ(format_layout(early, "2006 06 002"), "0005 05 001");
  Time leap_end = Time::from_civil(2024, 12, 31, 0, 0, 0, 0, Zone::utc());
  EXPECT_EQ(format_layout(leap_end, "002 __2 Monday"), "366 366 Tuesday");
}

}  // namespace
}  // namespace vell::locale
