// Points in time that keep their own zone, and the zones themselves: IANA
// zones from the system's time-zone database (through cctz), the machine's
// local zone, UTC, and fixed offsets with a name of their own. Printing a time
// shows its wall clock in its own zone; nothing here converts implicitly.
#pragma once

#include <cctz/time_zone.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vell::locale {

// The offset east of UTC and the abbreviation ("CET", "UTC"; may be empty)
// a zone has at one instant.
struct ZoneInfo {
  std::int64_t offset = 0;
  std::string abbreviation;
};

class Zone {
 public:
  // UTC, named and abbreviated "UTC".
  Zone();
  static Zone utc();
  // The machine's zone (TZ, else /etc/localtime), named "Local".
  static Zone local();
  // A zone `offset_seconds` east of UTC whose abbreviation is `name`; an
  // empty name prints as the numeric offset where an abbreviation is asked.
  static Zone fixed(std::string name, std::int64_t offset_seconds);
  // An IANA name ("Europe/Berlin"), "UTC" (also the empty name) or "Local".
  // Names that could leave the zone database (absolute paths, "..",
  // loader prefixes) are refused like unknown ones.
  static std::optional<Zone> load(std::string_view name);

  const std::string& name() const { return name_; }
  ZoneInfo lookup(std::int64_t unix_seconds) const;

  // Seconds since the epoch of the wall-clock time given as seconds counted
  // from 1970-01-01 00:00:00 in this zone. A time skipped by a transition
  // resolves with the offset in force before it.
  std::int64_t unix_from_wall(std::int64_t wall_seconds) const;

 private:
  std::string name_;
  std::optional<cctz::time_zone> tz_;  // none: fixed offset
  std::int64_t offset_ = 0;
};

// The wall-clock fields of a time in its zone.
struct Civil {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int weekday = 4;  // 0 Sunday .. 6 Saturday
  int yearday = 1;  // 1..366
  std::int64_t offset = 0;
  std::string abbreviation;
};

class Time {
 public:
  // 1970-01-01 00:00:00 UTC.
  Time() = default;
  Time(std::int64_t unix_seconds, int nanosecond, Zone zone);

  static Time now(Zone zone = Zone::local());
  // The instant whose wall clock in `zone` shows the given fields; fields out
  // of range carry over (month 13 is January of the next year).
  static Time from_civil(std::int64_t year, int month, int day, int hour, int minute, int second,
                         int nanosecond, Zone zone);

  // The same instant in another zone.
  Time in(Zone zone) const { return Time(unix_, nano_, std::move(zone)); }

  std::int64_t unix_seconds() const { return unix_; }
  int nanosecond() const { return nano_; }
  const Zone& zone() const { return zone_; }
  Civil civil() const;

 private:
  std::int64_t unix_ = 0;
  int nano_ = 0;  // 0..999999999
  Zone zone_;
};

}  // namespace vell::locale
