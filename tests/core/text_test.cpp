/*
 * Tables of inputs and exact expected texts pin down how durations, Base64 and floating-point
 * numbers are written, along with what the Base64 decoders refuse.
 */
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/duration.h"
#include "core/format.h"

#include <cmath>

using namespace vell;
using namespace std::chrono;

TEST(DurationText, Examples) {
  // Larger units stay once reached, even at zero: 240500ms is 4m0.5s and 2h is 2h0m0s. The last
  // case has no positive counterpart in 64 bits, so negating it would overflow.
  const std::pair<nanoseconds, const char*> cases[] = {
      {0ns, "0s"},
      {750ns, "750ns"},
      {12500ns, "12.5µs"},
      {850123000ns, "850.123ms"},
      {12042319000ns, "12.042319s"},
      {240500ms, "4m0.5s"},
      {2h, "2h0m0s"},
      {1h + 2min + 3s + 4ns, "1h2m3.000000004s"},
      {-1500ms, "-1.5s"},
      {1ms, "1ms"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (auto [d, want] : cases) EXPECT_EQ(format_duration(d), want) << want;
}

TEST(Base64, RoundTripAndStrictness) {
  // The explicit length keeps the leading zero byte, which would otherwise end the string.
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto d = base64::decode(base64::encode(s));
    ASSERT_TRUE(d) << s;
    EXPECT_EQ(*d, s);
  }
  EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
  const char* bad[] = {"Zm8", "Zm9v\nYmFy", "Zm=8", "Zm8=x", "Z===", "@@@@"};
  for (const char* b : bad) EXPECT_FALSE(base64::decode(b)) << b;
  auto lenient = base64::decode_skip_crlf("Zm9v\r\nYmFy\n");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(*lenient, "foobar");
}

TEST(FloatText, CompactForm) {
  // Plain digits give way to an exponent between 123456 and 1e6, and between 0.0001 and 0.000015.
  const std::pair<double, const char*> cases[] = {
      {3, "3"},        {2.5, "2.5"},       {1e6, "1e+06"},          {123456, "123456"},
      {0.0001, "0.0001"}, {0.000015, "1.5e-05"}, {-0.0, "-0"},     {1234567, "1.234567e+06"},
      {0.1 + 0.2, "0.30000000000000004"}, {1e21, "1e+21"}, {1e100, "1e+100"},
      {INFINITY, "+Inf"}, {-INFINITY, "-Inf"}, {NAN, "NaN"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(format_float(v), want) << want;
}
