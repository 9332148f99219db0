#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header ships with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "locale/time.h"
#include "locale/time_layout.h"

namespace vell::locale {
namespace {

TEST(Zones, IANAZonesFollowTheirRules) {
  auto berlin = Zone::load("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->name(), "Europe/Berlin");
  struct Case {
    const char* utc;
    const char* want;
  };
  const Case cases[] = {
      {"2024-01-15T12:00:00Z", "2024-01-15T13:00:00+01:00 CET"},
      {"2024-07-01T12:00:00Z", "2024-07-01T14:00:00+02:00 CEST"},
      {"2024-03-31T00:59:59Z", "2024-03-31T01:59:59+01:00 CET"},
      {"2024-03-31T01:00:00Z", "2024-03-31T03:00:00+02:00 CEST"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.utc);
    ASSERT_TRUE(t) << c.utc;
    EXPECT_EQ(format_layout(t->in(*berlin), "2006-01-02T15:04:05Z07:00 MST"), c.want) << c.utc;
  }
}

TEST(Zones, ZeroOffsetZoneIsWrittenWithZ) {
  auto london = Zone::load("Europe/London");
  ASSERT_TRUE(london);
  Time t = Time::from_civil(2024, 1, 15, 9, 0, 0, 0, *london);
  EXPECT_EQ(format_rfc3339(t), "2024-01-15T09:00:00Z");
  EXPECT_EQ(format_layout(t, "MST"), "GMT");
}

TEST(Zones, FromCivilInAnIANAZone) {
  auto ny = Zone::load("America/New_York");
  ASSERT_TRUE(ny);
  Time t = Time::from_civil(2024, 7, 4, 12, 0, 0, 0, *ny);
  EXPECT_EQ(format_rfc3339(t.in(Zone::utc())), "2024-07-04T16:00:00Z");
  EXPECT_EQ(format_layout(t, "15:04 MST"), "12:00 EDT");
}

TEST(Zones, Load) {
  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"UTC", true},
      {"", true},
      {"Local", true},
      {"Europe/Berlin", true},
      {"America/Argentina/Buenos_Aires", true},
      {"Etc/GMT+2", true},
      {"europe/berlin", false},  // names are case-sensitive
      {"utc+2", false},
      {"UTC+2", false},
      {"Mars/Base", false},
      {"/usr/share/zoneinfo/UTC", false},
      {"../zoneinfo/UTC", false},
      {"Europe/../UTC", false},
      {"file:/usr/share/zoneinfo/UTC", false},
      {"Fixed/UTC+01:00:00", false},
      {"Europe/Berlin ", false},
      // Other spellings of a database path name no zone: each would be kept
      // as a zone of its own.
      {"./Europe/Berlin", false},
      {"Europe/./Berlin", false},
      {"Europe//Berlin", false},
      {"Europe/Berlin/", false},
      {"Cuba", true},       // an alias: a link to America/Havana
      {"Europe", false},    // a folder of the database
      {"zone.tab", false},  // files of the database that hold no zone
      {"tzdata.zi", false},
      {"posixrules", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Zone::load(c.name).has_value(), c.found) << c.name;
  EXPECT_EQ(Zone::load("")->name(), "UTC");
  EXPECT_EQ(Zone::load("Local")->name(), "Local");
}

// Bytes the heap holds now.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Names a request makes up are not kept: loading thousands of them leaves
// the heap as it was (the zone library would keep every one, failures too).
TEST(Zones, MadeUpNamesAreNotKept) {
  const std::size_t before = heap_in_use();
  for (int i = 0; i < 2000; ++i) {
    std::string name = "Nowhere/" + std::to_string(i) + std::string(10 * 1024, 'x');
    EXPECT_FALSE(Zone::load(name));
  }
  const std::size_t after = heap_in_use();
  EXPECT_LT(after, before + (2u << 20)) << "grew by " << (after - before) << " bytes";
}

// Nor are other spellings of a real zone's path: only the database's own
// names are loaded, once each.
TEST(Zones, RespelledNamesAreNotKept) {
  ASSERT_TRUE(Zone::load("Europe/Berlin"));
  const std::size_t before = heap_in_use();
  std::string dots;
  for (int i = 0; i < 500; ++i) {
    dots += "./";
    EXPECT_FALSE(Zone::load(dots + "Europe/Berlin"));
    EXPECT_FALSE(Zone::load("Europe/" + dots + "Berlin"));
  }
  const std::size_t after = heap_in_use();
  EXPECT_LT(after, before + (2u << 20)) << "grew by " << (after - before) << " bytes";
}

TEST(Zones, FixedZonesTakeAnyOffset) {
  Time t = Time::from_civil(2024, 3, 9, 12, 0, 0, 0, Zone::utc());
  // Beyond a day: the wall clock simply moves on.
  EXPECT_EQ(format_layout(t.in(Zone::fixed("UTC+30", 30 * 3600)), "2006-01-02 15:04 MST"),
            "2024-03-10 18:00 UTC+30");
  EXPECT_EQ(format_layout(t.in(Zone::fixed("GMT-3", -3 * 3600)), "15:04 -07:00"), "09:00 -03:00");
}

TEST(Zones, TimeNormalisesNanoseconds) {
  Time t(10, 1'500'000'000, Zone::utc());
  EXPECT_EQ(t.unix_seconds(), 11);
  EXPECT_EQ(t.nanosecond(), 500'000'000);
  Time u(10, -1, Zone::utc());
  EXPECT_EQ(u.unix_seconds(), 9);
  EXPECT_EQ(u.nanosecond(), 999'999'999);
  Time carry = Time::from_civil(2024, 12, 31, 23, 59, 59, 1'000'000'000, Zone::utc());
  EXPECT_EQ(format_rfc3339(carry), "2025-01-01T00:00:00Z");
  Time month13 = Time::from_civil(2024, 13, 1, 0, 0, 0, 0, Zone::utc());
  EXPECT_EQ(format_layout(month13, "2006-01-02"), "2025-01-01");
}

TEST(Zones, CivilFields) {
  Civil c = Time::from_civil(2024, 3, 9, 14, 5, 7, 42, Zone::fixed("X", -3600)).civil();
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 9);
  EXPECT_EQ(c.hour, 14);
  EXPECT_EQ(c.minute, 5);
  EXPECT_EQ(c.second, 7);
  EXPECT_EQ(c.nanosecond, 42);
  EXPECT_EQ(c.weekday, 6);  // Saturday
  EXPECT_EQ(c.yearday, 69);
  EXPECT_EQ(c.offset, -3600);
  EXPECT_EQ(c.abbreviation, "X");
}

}  // namespace
}  // namespace vell::locale
