/*
 * Pins down the text a Formatter produces for dates, times, numbers, money, percentages and page
 * labels. Most tests walk a table of inputs, build a formatter from a locale string and compare
 * the result with the exact expected text, streaming the case into the failure message. Locale
 * matching is the thread through them: dates, decimal marks and currency placement depend on the
 * exact tag, while page labels go by the language at its start. Timestamps come out the same under
 * the locales tried. An unrecognised or empty locale is no error but selects plain fallback forms.
 */
#include "locale/formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "locale/time_layout.h"

namespace vell::locale {
namespace {

// Builds a Time from wall-clock fields with zero nanoseconds, in UTC unless a zone is passed. The
// fields are read in that zone, so 14:05 with an offset of 3600 stays 14:05 when printed.
Time at(int y, int mo, int d, int h, int mi, int s, Zone z = Zone::utc()) {
  return Time::from_civil(y, mo, d, h, mi, s, 0, std::move(z));
}

TEST(Formatter, DatesByLocale) {
  Time t = at(2024, 3, 9, 14, 5, 0, Zone::fixed("CET", 3600));
  struct Case {
    const char* locale;
    const char* date;
    const char* date_time;
  };
  // Tags match exactly, case and separator included: "de-de", "de_DE", "de" and "en-US-x" all get
  // the ISO-style fallback. So do real locales without a date layout of their own, such as de-AT
  // and en-GB.
  const Case cases[] = {
      {"de-DE", "09.03.2024", "09.03.2024 14:05:00"},
      {"en-US", "03/09/2024", "03/09/2024 02:05:00 PM"},
      {"fr-FR", "09/03/2024", "09/03/2024 14:05:00"},
      {"de-AT", "2024-03-09", "2024-03-09 14:05:00"},
      {"de-CH", "2024-03-09", "2024-03-09 14:05:00"},
      {"en-GB", "2024-03-09", "2024-03-09 14:05:00"},
      {"it-IT", "2024-03-09", "2024-03-09 14:05:00"},
      {"", "2024-03-09", "2024-03-09 14:05:00"},
      {"de-de", "2024-03-09", "2024-03-09 14:05:00"},
      {"de_DE", "2024-03-09", "2024-03-09 14:05:00"},
      {"de", "2024-03-09", "2024-03-09 14:05:00"},
      {"en-US-x", "2024-03-09", "2024-03-09 14:05:00"},
  };
  for (const auto& c : cases) {
    Formatter f(c.locale);
    EXPECT_EQ(f.format_date(t), c.date) << c.locale;
    EXPECT_EQ(f.format_date_time(t), c.date_time) << c.locale;
  }
}

TEST(Formatter, TwelveHourClock) {
  struct Case {
    int hour, minute, second;
    const char* want;
  };
  // Covers both ends of each half day. Hours 0 and 12 both print as 12, with AM and PM telling
  // them apart, and 13 wraps to 01. A plain hour % 12 would print 00 at midnight and noon.
  const Case cases[] = {
      {0, 30, 0, "03/09/2024 12:30:00 AM"},  {0, 0, 0, "03/09/2024 12:00:00 AM"},
      {11, 59, 59, "03/09/2024 11:59:59 AM"}, {12, 0, 0, "03/09/2024 12:00:00 PM"},
      {12, 59, 0, "03/09/2024 12:59:00 PM"},  {13, 5, 9, "03/09/2024 01:05:09 PM"},
      {23, 0, 0, "03/09/2024 11:00:00 PM"},
  };
  Formatter us("en-US");
  for (const auto& c : cases) {
    EXPECT_EQ(us.format_date_time(at(2024, 3, 9, c.hour, c.minute, c.second)), c.want) << c.want;
  }
}

TEST(Formatter, PrintsTheWallClockOfTheTimesOwnZone) {
  // 9 March 23:30 at -05:00 is already 10 March in UTC; no conversion happens.
  Time t = at(2024, 3, 9, 23, 30, 0, Zone::fixed("", -5 * 3600));
  EXPECT_EQ(Formatter("en-US").format_date(t), "03/09/2024");
  EXPECT_EQ(Formatter("de-DE").format_date_time(t), "09.03.2024 23:30:00");
}

TEST(Formatter, Timestamp) {
  struct Case {
    const char* name;
    Time t;
    const char* want;
  };
  // The suffix follows the offset, not the zone name: a zone called GMT with offset 0 prints Z
  // just as UTC does. For the western case, -(9 * 3600 + 30 * 60) is -34200 seconds, printed as
  // -09:30. Nanoseconds are cut, not rounded, so 999'999'999 does not carry into second 4.
  const Case cases[] = {
      {"east", at(2024, 3, 9, 14, 5, 0, Zone::fixed("CET", 3600)), "2024-03-09T14:05:00+01:00"},
      {"utc", at(2024, 3, 9, 13, 5, 0), "2024-03-09T13:05:00Z"},
      {"zero offset zone", at(2024, 3, 9, 13, 5, 0, Zone::fixed("GMT", 0)), "2024-03-09T13:05:00Z"},
      {"west with minutes", at(2024, 3, 9, 1, 2, 3, Zone::fixed("", -(9 * 3600 + 30 * 60))),
       "2024-03-09T01:02:03-09:30"},
      {"fraction dropped", Time::from_civil(2024, 3, 9, 1, 2, 3, 999'999'999, Zone::utc()),
       "2024-03-09T01:02:03Z"},
  };
  for (const auto& c : cases) {
    for (const char* locale : {"", "de-DE", "en-US"}) {
      EXPECT_EQ(Formatter(locale).format_timestamp(c.t), c.want) << c.name << " " << locale;
    }
  }
}

TEST(Formatter, CustomLayout) {
  Time t = at(2024, 3, 9, 14, 5, 0);
  Formatter f("de-DE");
  EXPECT_EQ(f.format_custom(t, "02.01.2006"), "09.03.2024");
  EXPECT_EQ(f.format_custom(t, "02.01.2006 15:04"), "09.03.2024 14:05");
  // Layouts are written with the reference date's numbers (02, 01, 2006, 15, 04). Letters such as
  // DD are not layout elements and pass through as literal text.
  EXPECT_EQ(f.format_custom(t, "DD.MM.YYYY"), "DD.MM.YYYY");
  EXPECT_EQ(f.format_custom(t, ""), "");
}

TEST(Formatter, NumberRoundsTheExactValueHalfToEven) {
  struct Case {
    double n;
    const char* want;
  };
  // Ties are judged on the stored binary value, not the decimal literal. 0.125 is exact and goes
  // to the even 0.12, and 0.375 to 0.38. The sign survives rounding to zero, hence "-0.00".
  const Case cases[] = {
      {0.125, "0.12"},  // exact tie: to even
      {0.375, "0.38"},
      {0.625, "0.62"},
      {2.675, "2.67"},  // stored slightly below the tie
      {1.005, "1.00"},
      {0.005, "0.01"},  // stored slightly above
      {-0.001, "-0.00"},
      {-0.0, "-0.00"},
      {0, "0.00"},
      {1234.5, "1234.50"},
      {1234567.891, "1234567.89"},
      {-5, "-5.00"},
      {1e21, "1000000000000000000000.00"},
      {5e-324, "0.00"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  Formatter f("en-US");
  for (const auto& c : cases) EXPECT_EQ(f.format_number(c.n), c.want) << c.want;
  std::string max = f.format_number(std::numeric_limits<double>::max());
  // The largest double has 309 integer digits; the point and two decimals add 3. A fixed-size
  // buffer meant for ordinary amounts would not hold these 312 characters, and no exponent form is
  // used.
  EXPECT_EQ(max.size(), 309u + 3u);
  EXPECT_TRUE(max.starts_with("17976931348623157")) << max;
}

TEST(Formatter, DecimalCommaByLocale) {
  struct Case {
    const char* locale;
    const char* number;
  };
  // The decimal comma belongs to four exact tags, so de-AT and de-CH keep the point despite
  // sharing a language with de-DE. Thousands are not grouped in any case here.
  const Case cases[] = {
      {"de-DE", "1234567,89"}, {"es-ES", "1234567,89"}, {"fr-FR", "1234567,89"},
      {"it-IT", "1234567,89"}, {"de-AT", "1234567.89"}, {"de-CH", "1234567.89"},
      {"en-US", "1234567.89"}, {"en-GB", "1234567.89"}, {"en-CA", "1234567.89"},
      {"", "1234567.89"},      {"de-de", "1234567.89"}, {"nl-NL", "1234567.89"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Formatter(c.locale).format_number(1234567.891), c.number) << c.locale;
  }
}

TEST(Formatter, Currency) {
  struct Case {
    const char* locale;
    double amount;
    const char* currency;
    const char* want;
  };
  // Three shapes appear: amount, space, symbol for the listed European locales; symbol directly
  // before the amount for en-US, en-GB and en-CA; and amount plus the code as given for other
  // locales, so nl-NL keeps "usd". A minus sign stays with the number, giving the symbol before
  // "-5.00". The long s case takes four bytes in UTF-8, so lookup can't rely on a three-byte code
  // or ASCII-only upper-casing.
  const Case cases[] = {
      {"de-DE", 1234.5, "EUR", "1234,50 \u20AC"},
      {"fr-FR", 1234.5, "EUR", "1234,50 \u20AC"},
      {"it-IT", 1234.5, "EUR", "1234,50 \u20AC"},
      {"es-ES", 1234.5, "EUR", "1234,50 \u20AC"},
      {"de-AT", 1234.5, "EUR", "1234.50 \u20AC"},
      {"de-CH", 1234.5, "CHF", "1234.50 CHF"},
      {"en-US", 1234.5, "EUR", "\u20AC1234.50"},
      {"en-GB", 1234.5, "GBP", "\u00A31234.50"},
      {"en-CA", 1234.5, "JPY", "\u00A51234.50"},
      {"en-US", 1234.5, "usd", "$1234.50"},
      {"en-US", 1234.5, "Usd", "$1234.50"},
      {"en-US", 1234.5, "u\u017Fd", "$1234.50"},  // long s upper-cases to S
      {"nl-NL", 1234.5, "usd", "1234.50 usd"},
      {"", 1234.5, "EUR", "1234.50 EUR"},
      {"de-de", 1234.5, "EUR", "1234.50 EUR"},
      {"en-US", 1234.5, "XYZ", "XYZ1234.50"},
      {"de-DE", 1234.5, "XYZ", "1234,50 XYZ"},
      {"de-DE", 1234.5, "xyz", "1234,50 xyz"},
      {"en-US", 1234.5, "", "1234.50"},
      {"en-US", -5, "EUR", "\u20AC-5.00"},
      {"de-DE", std::numeric_limits<double>::infinity(), "EUR", "+Inf \u20AC"},
      {"en-US", std::numeric_limits<double>::infinity(), "EUR", "\u20AC+Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Formatter(c.locale).format_currency(c.amount, c.currency), c.want)
        << c.locale << " " << c.currency;
  }
}

TEST(Formatter, CurrencySymbol) {
  EXPECT_EQ(currency_symbol("eur"), "\u20AC");
  EXPECT_EQ(currency_symbol("chf"), "CHF");
  EXPECT_EQ(currency_symbol("gbP"), "\u00A3");
  // Input that finds no symbol comes back unchanged: the trailing space is not trimmed and the
  // lower case is kept.
  EXPECT_EQ(currency_symbol("usd "), "usd ");
  EXPECT_EQ(currency_symbol("\u00E9ur"), "\u00E9ur");
}

TEST(Formatter, Percentage) {
  struct Case {
    const char* locale;
    double n;
    const char* want;
  };
  // The fraction is scaled by 100 before rounding to two decimals, so 0.125 becomes 12.50. Decimal
  // mark and the space before the sign are separate choices: de-AT has a point with a space, it-IT
  // a comma without one.
  const Case cases[] = {
      {"de-DE", 0.125, "12,50 %"}, {"fr-FR", 0.125, "12,50 %"}, {"de-AT", 0.125, "12.50 %"},
      {"de-CH", 0.125, "12.50 %"}, {"it-IT", 0.125, "12,50%"},  {"es-ES", 0.125, "12,50%"},
      {"en-US", 0.125, "12.50%"},  {"en-GB", 0.125, "12.50%"},  {"", 0.5, "50.00%"},
      {"en-US", 0.07, "7.00%"},    {"en-US", -0.25, "-25.00%"}, {"en-US", 0.25, "25.00%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Formatter(c.locale).format_percentage(c.n), c.want) << c.locale << " " << c.n;
  }
}

TEST(Formatter, PaginationLabels) {
  struct Case {
    const char* locale;
    const char* page;
    const char* of;
  };
  // Unlike dates, labels go by the language prefix, so "de", "de-de" and "es-MX" match. The prefix
  // is case-sensitive, which sends "DE-DE" to English, and a one-letter locale must fall back
  // without reading past its end.
  const Case cases[] = {
      {"de-DE", "Seite", "von"},  {"de-AT", "Seite", "von"},   {"de-CH", "Seite", "von"},
      {"de", "Seite", "von"},     {"de-de", "Seite", "von"},   {"fr-FR", "Page", "sur"},
      {"fr-CA", "Page", "sur"},   {"it-IT", "Pagina", "di"},   {"es-ES", "P\u00E1gina", "de"},
      {"es-MX", "P\u00E1gina", "de"}, {"en-US", "Page", "of"}, {"EN-US", "Page", "of"},
      {"DE-DE", "Page", "of"},    {"e", "Page", "of"},         {"", "Page", "of"},
  };
  for (const auto& c : cases) {
    // The formatter is a temporary that dies at the end of this statement, so the labels are held
    // by value.
    auto labels = new_formatter(c.locale).get_pagination_labels();
    EXPECT_EQ(labels.page, c.page) << c.locale;
    EXPECT_EQ(labels.of, c.of) << c.locale;
  }
}

TEST(Formatter, EmptyLocaleFallbacks) {
  Formatter f("");
  // The empty locale is reported as given, not replaced by the name of a default.
  EXPECT_EQ(f.locale(), "");
  EXPECT_EQ(f.format_date(at(2024, 3, 9, 0, 0, 0)), "2024-03-09");
  EXPECT_EQ(f.format_number(1234.5), "1234.50");
  EXPECT_EQ(f.format_currency(1234.5, "EUR"), "1234.50 EUR");
  EXPECT_EQ(f.format_percentage(0.5), "50.00%");
}

}  // namespace
}  // namespace vell::locale
