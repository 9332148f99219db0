/*
 * Covers three conversions behind table cells: any JSON value to plain text, a JSON value to a
 * double, and text to a folded form for ASCII matching. The text conversion has a result for each
 * kind of value and does no HTML escaping. The number conversion returns an empty result for
 * whatever is not exactly one number, which callers have to check before they use it.
 */
#include "pdf/tables/cell_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vell::tables {
namespace {

json::Value generic(std::string_view text) { return json::to_generic(*json::parse(text)); }

// Floats use the fewest digits that read back to the same value, so 0.1 + 0.2 needs all 17. They
// switch to an exponent at 1000000 and at 0.00001, while integer kinds keep every digit. Map keys
// are sorted, which makes the output independent of the input order.
TEST(GenericText, Forms) {
  struct Case {
    const char* name;
    json::Value value;
    const char* want;
  } cases[] = {
      {"text", json::Value("A&B"), "A&B"},
      {"true", json::Value(true), "true"},
      {"false", json::Value(false), "false"},
      {"integral float", json::Value(42.0), "42"},
      {"largest plain", json::Value(123456.0), "123456"},
      {"million", json::Value(1000000.0), "1e+06"},
      {"seven digits", json::Value(1234567.0), "1.234567e+06"},
      {"ean as number", json::Value(4006381333931.0), "4.006381333931e+12"},
      {"tenth", json::Value(0.1), "0.1"},
      {"smallest plain", json::Value(0.0001), "0.0001"},
      {"small", json::Value(0.00001), "1e-05"},
      {"shortest round trip", json::Value(0.1 + 0.2), "0.30000000000000004"},
      {"negative zero", json::Value(-0.0), "-0"},
      {"nan", json::Value(std::nan("")), "NaN"},
      {"plus inf", json::Value(std::numeric_limits<double>::infinity()), "+Inf"},
      {"minus inf", json::Value(-std::numeric_limits<double>::infinity()), "-Inf"},
      {"int64", json::Value(std::int64_t{-7}), "-7"},
      {"uint64", json::Value(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {"list", generic(R"([1, "a", null])"), "[1 a <nil>]"},
      {"map sorted by key", generic(R"({"b": 2, "a": 1})"), "map[a:1 b:2]"},
      {"nested", generic(R"([[1, 2e6], {"y": null, "x": [true]}])"),
       "[[1 2e+06] map[x:[true] y:<nil>]]"},
      {"empty list", generic("[]"), "[]"},
      {"empty map", generic("{}"), "map[]"},
      {"null", json::Value(nullptr), "<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(generic_text(c.value), c.want) << c.name;
}

// In hexadecimal literals the p exponent is a power of two: 0x1.8p1 is 1.5 times 2, so 3. A value
// too small for a double, such as 1e-400, is accepted as 0.
TEST(ToFloat64, ParsesFloatLiterals) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1234.5", 1234.5},  {"+1.5", 1.5},         {"-2", -2},          {".5", 0.5},
      {"5.", 5},           {"007", 7},            {"1e3", 1000},       {"1E-3", 0.001},
      {"1e+3", 1000},      {"0x1p-2", 0.25},      {"0x1.8p1", 3},      {"0X1P3", 8},
      {"-0x10p0", -16},    {"0x.8p1", 1},         {"inf", inf},        {"+Inf", inf},
      {"-INFINITY", -inf}, {"Infinity", inf},     {"1e-400", 0},       {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    auto got = to_float64(json::Value(c.text));
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // NaN compares unequal even to itself, so it cannot go in the table above.
  for (const char* text : {"nan", "NaN", "NAN"}) {
    auto got = to_float64(json::Value(text));
    ASSERT_TRUE(got) << text;
    EXPECT_TRUE(std::isnan(*got)) << text;
  }
}

// The whole text must be one literal, with no spaces, grouping or suffix. Hexadecimal needs its p
// exponent, so "0x1" fails, and unlike underflow, overflow such as 1e400 is refused.
TEST(ToFloat64, RefusesWhatIsNotOneLiteral) {
  for (const char* text :
       {"", " 1", "1 ", "12,5", "1,000", "1_000", "0x_1p0", "1.2.3", "0x1", "0x1.8", "0x",
        "0xp1", "1e", "1e+", "e5", ".", "+", "-", "+nan", "-nan", "infin", "infinityy", "abc",
        "1e400", "-1e400", "0x1p2000", "1f", "٣"}) {
    EXPECT_FALSE(to_float64(json::Value(text))) << '"' << text << '"';
  }
}

// Only numbers and text convert; true does not become 1.
TEST(ToFloat64, ValueKinds) {
  EXPECT_EQ(to_float64(json::Value(12.5)), 12.5);
  EXPECT_EQ(to_float64(json::Value(std::int64_t{42})), 42.0);
  EXPECT_EQ(to_float64(json::Value(std::uint64_t{7})), 7.0);
  EXPECT_FALSE(to_float64(json::Value(true)));
  EXPECT_FALSE(to_float64(json::Value(nullptr)));
  EXPECT_FALSE(to_float64(generic("[1]")));
  EXPECT_FALSE(to_float64(generic(R"({"a": 1})")));
}

// The dotted capital İ folds to i and the Kelvin sign (bytes E2 84 AA) to k, so neither can hide
// an ASCII word from a match. Ä stays as it is because its lower case is not ASCII.
TEST(FoldForASCIIMatch, FoldsLettersWhoseLowerCaseIsASCII) {
  EXPECT_EQ(fold_for_ascii_match("<SCRİPT> \xE2\x84\xAA Ä"), "<script> k Ä");
}

}  // namespace
}  // namespace vell::tables
