/*
 * Prints a duration in a single unit below one second and as hours, minutes and seconds from there
 * on, with fixed supplying the decimal part.
 */
#include "core/duration.h"

#include <cstdint>

namespace vell {

namespace {

// "<whole>.<frac>" with `digits` fraction digits, trailing zeros dropped.
std::string fixed(std::uint64_t v, int digits) {
  // fixed(12500, 3) splits by 1000 into 12 and 500, and prints "12.5".
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  std::uint64_t frac = v % scale;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // Restores leading zeros that to_string drops: with 9 digits, 4 becomes "000000004".
    f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  return out;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  std::string sign = n < 0 ? "-" : "";
  // Magnitude as unsigned so that the most negative value works too.
  std::uint64_t u = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000'000) return sign + fixed(u, 3) + "µs";
  if (u < 1000'000'000) return sign + fixed(u, 6) + "ms";
  std::uint64_t secs = u / 1000'000'000;
  std::uint64_t nanos = u % 1000'000'000;
  std::uint64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  std::string out = sign;
  if (h > 0) out += std::to_string(h) + "h";
  // Zero minutes are still printed after hours: 3600 s gives "1h0m0s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  // Joins the seconds and nanoseconds again so that fixed can print them as one decimal number.
  out += fixed(s * 1000'000'000 + nanos, 9) + "s";
  return out;
}

}  // namespace vell
