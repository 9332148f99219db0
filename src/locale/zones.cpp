// Zones and the wall-clock arithmetic of points in time.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include "locale/time.h"

namespace vell::locale {

namespace {

using Seconds = cctz::time_point<cctz::seconds>;

constexpr cctz::civil_second kEpoch(1970, 1, 1, 0, 0, 0);

Seconds to_point(std::int64_t unix_seconds) { return Seconds(cctz::seconds(unix_seconds)); }

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

// The zone database is read from files named after the zone, so a name must
// stay a relative path inside it, spelt as the database spells it: no empty,
// "." or ".." part ("./Europe/Berlin" and "Europe//Berlin" open the same
// file, and the zone library would keep each spelling as a zone of its own).
// cctz also gives meaning to "file:" and "Fixed/..." names, which are not
// zone names here.
bool safe_zone_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.starts_with("Fixed/")) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '_' || c == '-' || c == '+' || c == '.';
    if (!ok) return false;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The zone database's folder, where cctz looks too.
std::string zoneinfo_dir() {
  const char* dir = std::getenv("TZDIR");
  std::string d = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
  if (d.back() != '/') d += '/';
  return d;
}

// Whether the database holds a zone of this name: a file there (aliases are
// links to one) that starts as every compiled zone does. cctz keeps every
// name it is asked for, including those it fails to load, so only names
// that pass here reach it: its cache stays as small as the database, whatever
// names requests make up.
bool in_zone_database(std::string_view name) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> known;
  {
    std::lock_guard<std::mutex> g(mu);
    if (known.contains(name)) return true;
  }
  std::ifstream file(zoneinfo_dir() + std::string(name), std::ios::binary);
  char magic[4] = {};
  if (!file.read(magic, sizeof magic) || std::string_view(magic, 4) != "TZif") return false;
  std::lock_guard<std::mutex> g(mu);
  known.emplace(name);
  return true;
}

}  // namespace

Zone::Zone() : name_("UTC"), offset_(0) {}

Zone Zone::utc() { return Zone(); }

Zone Zone::local() {
  Zone z;
  z.name_ = "Local";
  z.tz_ = cctz::local_time_zone();
  return z;
}

Zone Zone::fixed(std::string name, std::int64_t offset_seconds) {
  Zone z;
  z.name_ = std::move(name);
  z.offset_ = offset_seconds;
  return z;
}

std::optional<Zone> Zone::load(std::string_view name) {
  if (name.empty() || name == "UTC") return utc();
  if (name == "Local") return local();
  if (!safe_zone_name(name) || !in_zone_database(name)) return std::nullopt;
  cctz::time_zone tz;
  if (!cctz::load_time_zone(std::string(name), &tz)) return std::nullopt;
  Zone z;
  z.name_ = std::string(name);
  z.tz_ = tz;
  return z;
}

ZoneInfo Zone::lookup(std::int64_t unix_seconds) const {
  if (!tz_) {
    // UTC itself is a fixed zone of offset 0 named "UTC".
    return ZoneInfo{offset_, name_};
  }
  auto al = tz_->lookup(to_point(unix_seconds));
  return ZoneInfo{al.offset, al.abbr != nullptr ? al.abbr : ""};
}

std::int64_t Zone::unix_from_wall(std::int64_t wall_seconds) const {
  if (!tz_) return saturating_add(wall_seconds, -offset_);
  auto cl = tz_->lookup(kEpoch + wall_seconds);
  return (cl.pre - to_point(0)).count();
}

Time::Time(std::int64_t unix_seconds, int nanosecond, Zone zone)
    : unix_(unix_seconds), nano_(nanosecond), zone_(std::move(zone)) {
  if (nano_ < 0 || nano_ > 999'999'999) {
    std::int64_t carry = nano_ / 1'000'000'000;
    nano_ %= 1'000'000'000;
    if (nano_ < 0) nano_ += 1'000'000'000, --carry;
    unix_ = saturating_add(unix_, carry);
  }
}

Time Time::now(Zone zone) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return Time(ns / 1'000'000'000, static_cast<int>(ns % 1'000'000'000), std::move(zone));
}

Time Time::from_civil(std::int64_t year, int month, int day, int hour, int minute, int second,
                      int nanosecond, Zone zone) {
  cctz::civil_second cs(year, month, day, hour, minute, second);
  std::int64_t wall = cs - kEpoch;
  std::int64_t unix = zone.unix_from_wall(wall);
  return Time(unix, nanosecond, std::move(zone));
}

Civil Time::civil() const {
  ZoneInfo info = zone_.lookup(unix_);
  cctz::civil_second cs = kEpoch + saturating_add(unix_, info.offset);
  Civil c;
  c.year = cs.year();
  c.month = cs.month();
  c.day = cs.day();
  c.hour = cs.hour();
  c.minute = cs.minute();
  c.second = cs.second();
  c.nanosecond = nano_;
  // cctz counts weekdays from Monday.
  c.weekday = (static_cast<int>(cctz::get_weekday(cctz::civil_day(cs))) + 1) % 7;
  c.yearday = cctz::get_yearday(cctz::civil_day(cs));
  c.offset = info.offset;
  c.abbreviation = std::move(info.abbreviation);
  return c;
}

}  // namespace vell::locale
