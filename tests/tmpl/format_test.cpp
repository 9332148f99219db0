// printf's fixed-point verbs against the C library's: the digits must be
// exact for every precision the formatter accepts, never what happens to lie
// beyond a buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

#include "test_data.h"

namespace vell::tmpl {
namespace {

using testing::run;

// Compares printf's f verb in templates with the C library's snprintf, digit by digit. c_fixed()
// makes the expected text and run() the actual one, for each value at each precision, with and
// without a forced sign. The last test needs no library: it spells out its expected digits.
std::string c_fixed(const char* format, double v, int prec) {
  // With no buffer, snprintf only returns the length needed. The extra byte below is for the
  // terminating null, which pop_back() then removes.
  int n = std::snprintf(nullptr, 0, format, prec, v);
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), format, prec, v);
  s.pop_back();
  return s;
}

struct FloatCase {
  const char* name;
  double value;
};
// GoogleTest finds this by its name and prints the row's name instead of its raw bytes.
void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

const FloatCase kValues[] = {
    {"one_and_a_half", 1.5},
    {"tenth", 0.1},
    {"negative_tie", -2.675},
    {"zero", 0.0},
    {"negative_zero", -0.0},
    {"large", 123456789.987654321},
    {"huge", 1e300},
    {"max", std::numeric_limits<double>::max()},
    {"lowest", std::numeric_limits<double>::lowest()},
    {"smallest_normal", std::numeric_limits<double>::min()},
    {"smallest_subnormal", std::numeric_limits<double>::denorm_min()},
};

// The smallest subnormal, 2^-1074, has exactly 1074 decimals, so larger precisions must add only
// zeros.
const int kPrecisions[] = {0, 1, 2, 6, 17, 400, 500, 1074, 5000, 1000000};

class FixedPoint : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FixedPoint, MatchesTheCLibrary) {
  const FloatCase& c = GetParam();
  Value data = Value::Map{{"V", c.value}};
  for (int prec : kPrecisions) {
    std::string p = std::to_string(prec);
    EXPECT_EQ(run("{{printf \"%." + p + "f\" .V}}", data, Mode::Text),
              c_fixed("%.*f", c.value, prec))
        << "precision " << prec;
    EXPECT_EQ(run("{{printf \"%+." + p + "f\" .V}}", data, Mode::Text),
              c_fixed("%+.*f", c.value, prec))
        << "precision " << prec;
  }
  // Without a precision: six digits.
  EXPECT_EQ(run("{{printf \"%f\" .V}}", data, Mode::Text), c_fixed("%.*f", c.value, 6));
}

INSTANTIATE_TEST_SUITE_P(Tmpl, FixedPoint, ::testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FixedPoint, ReportedPrecisionPrintsOnlyDigits) {
  // The report: 500 decimals of a constant once copied stack memory.
  std::string want = "1.5" + std::string(499, '0');
  EXPECT_EQ(run("{{printf \"%.500f\" 1.5}}", Value(), Mode::Text), want);
  // Digits and a point need no escaping, so HTML mode must give the same text.
  EXPECT_EQ(run("<p>{{printf \"%.500f\" 1.5}}</p>", Value(), Mode::HTML), "<p>" + want + "</p>");
}

}  // namespace
}  // namespace vell::tmpl
