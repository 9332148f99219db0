#include "locale/cldr_numbers.h"

#include <gtest/gtest.h>

namespace vell::locale {
namespace {

using enum NumberKind;

// CLDR writes money with no-break spaces (U+00A0), French groups with
// narrow ones (U+202F), Swiss German with U+2019, Arabic with its own digits
// and bidi marks (U+200F, U+061C).
TEST(CldrNumbers, MoneyAsEachLocaleWritesIt) {
  struct Case {
    const char* locale;
    const char* currency;
    bool grouping;
    double amount;
    const char* want;
  };
  const Case cases[] = {
      {"en-US", "USD", true, 1234567.5, "$1,234,567.50"},
      {"en-US", "USD", false, 1234567.5, "$1234567.50"},
      {"en-US", "USD", false, -5, "-$5.00"},
      {"en-GB", "GBP", true, 1234567.5, "£1,234,567.50"},
      {"en-GB", "USD", true, 1234.5, "US$1,234.50"},
      {"de-CH", "CHF", true, 1234567.5, "CHF\u00A01\u2019234\u2019567.50"},
      {"de-CH", "CHF", false, 1234567.5, "CHF\u00A01234567.50"},
      // The yen has no minor unit: rounded to whole yen.
      {"ja-JP", "JPY", true, 1234567.5, "\uFFE51,234,568"},
      {"ja-JP", "JPY", false, 1234567.4, "\uFFE51234567"},
      {"en-IN", "INR", true, 1234567.5, "₹12,34,567.50"},
      {"ar-EG", "EGP", true, 1234567.5,
       "\u200F\u0661\u066C\u0662\u0663\u0664\u066C\u0665\u0666\u0667\u066B\u0665\u0660\u00A0"
       "\u062C.\u0645.\u200F"},
      {"fr-FR", "EUR", true, 1234567.5, "1\u202F234\u202F567,50\u00A0€"},
      {"fr-FR", "EUR", false, 1234567.5, "1234567,50\u00A0€"},
      {"de-DE", "EUR", true, 1234567.5, "1.234.567,50\u00A0€"},
      // The Bahraini dinar has three decimals.
      {"en-US", "BHD", true, 1234.5, "BHD\u00A01,234.500"},
      // ICU's own spelling of a locale reads too.
      {"de_DE", "EUR", true, 1234.5, "1.234,50\u00A0€"},
  };
  for (const auto& c : cases) {
    CldrNumbers numbers(c.locale);
    EXPECT_EQ(numbers.format(c.amount, {Currency, c.currency, c.grouping}), c.want)
        << c.locale << " " << c.currency << " grouping=" << c.grouping;
  }
}

TEST(CldrNumbers, NumbersAndPercentagesKeepTwoDecimals) {
  struct Case {
    const char* locale;
    NumberKind kind;
    bool grouping;
    double n;
    const char* want;
  };
  const Case cases[] = {
      {"en-US", Number, true, 1234567.5, "1,234,567.50"},
      {"en-US", Number, false, 1234567.5, "1234567.50"},
      {"en-IN", Number, true, 1234567.5, "12,34,567.50"},
      {"de-CH", Number, true, 1234567.5, "1\u2019234\u2019567.50"},
      {"de-DE", Number, true, -1234.5, "-1.234,50"},
      {"en-US", Percent, true, 12345.125, "1,234,512.50%"},
      {"de-DE", Percent, false, 0.125, "12,50\u00A0%"},
      {"fr-FR", Percent, true, 12.5, "1\u202F250,00\u00A0%"},
  };
  for (const auto& c : cases) {
    CldrNumbers numbers(c.locale);
    EXPECT_EQ(numbers.format(c.n, {c.kind, "", c.grouping}), c.want) << c.locale << " " << c.n;
  }
}

// Formatters are kept per style; a cached one must not leak into another.
TEST(CldrNumbers, StylesDoNotShareFormatters) {
  CldrNumbers numbers("en-US");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(numbers.format(1000, {Currency, "USD", true}), "$1,000.00");
    EXPECT_EQ(numbers.format(1000, {Currency, "JPY", true}), "¥1,000");
    EXPECT_EQ(numbers.format(1000, {Currency, "USD", false}), "$1000.00");
    EXPECT_EQ(numbers.format(1000, {Number, "", true}), "1,000.00");
  }
  CldrNumbers copy = numbers;
  EXPECT_EQ(copy.format(1000, {Currency, "USD", true}), "$1,000.00");
  // More styles than the cache holds still format.
  for (int i = 0; i < static_cast<int>(CldrNumbers::kMaxCached) + 4; ++i) {
    const char* codes[] = {"USD", "EUR"};
    NumberStyle style{Currency, codes[i % 2], i % 4 < 2};
    EXPECT_FALSE(numbers.format(i, style).empty());
  }
}

TEST(CldrNumbers, KnownCurrencies) {
  struct Case {
    const char* code;
    const char* want;  // nullptr: unknown
  };
  const Case cases[] = {
      {"USD", "USD"}, {"chf", "CHF"}, {"Jpy", "JPY"}, {"BHD", "BHD"},
      {"DEM", "DEM"},  // historic, still ISO 4217
      {"XYZ", nullptr}, {"US", nullptr}, {"USDD", nullptr}, {"", nullptr},
      {"U$D", nullptr}, {"ÜSD", nullptr},
  };
  for (const auto& c : cases) {
    auto got = known_currency(c.code);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.code;
    } else {
      EXPECT_EQ(got.value_or("(none)"), c.want) << c.code;
    }
  }
}

}  // namespace
}  // namespace vell::locale
