/*
 * Checks the text or markup that a table builder makes from one JSON value, one column definition
 * and a locale. The tabular tests feed their cases through a shared checker, which builds a table
 * builder for the case's locale, formats the value and compares the whole string. Other tests go
 * over the format names, or call the time parsing directly to see which date shapes it takes and
 * which instant they give. A recurring rule is the fallback: a value that does not suit its
 * column's format appears as its plain text instead of failing.
 */
#include <gtest/gtest.h>

#include <limits>

#include "pdf/tables/table_builder.h"

namespace vell::tables {
namespace {

// The parse result is dereferenced without a check, so pass valid JSON only. Lists and maps in the
// cases are made this way; scalars use json::Value directly.
json::Value generic(std::string_view text) { return json::to_generic(*json::parse(text)); }

records::ColumnDefinition col(std::string format) {
  records::ColumnDefinition c;
  c.key = "k";
  c.format = std::move(format);
  return c;
}

// An empty width or height counts as not set. What then happens depends on the format: a bar-code
// falls back to 4cm by 1.2cm, while a qr-code takes 2cm as its width only if the height is empty
// too.
records::ColumnDefinition sized(std::string format, std::string width, std::string height) {
  auto c = col(std::move(format));
  c.width = std::move(width);
  c.height = std::move(height);
  return c;
}

// One formatting example. The column is held by value, so a test can copy a prepared column and
// change it without touching earlier cases. An empty locale asks for the fallback formats, and the
// name is used only to label a failure.
struct Case {
  const char* name;
  json::Value value;
  records::ColumnDefinition column;
  const char* locale;
  const char* want;
};

// The locale is fixed when the builder is made, so each case gets a builder of its own. EXPECT
// rather than ASSERT lets the remaining cases run after a mismatch.
void check(const Case& c) {
  EXPECT_EQ(new_table_builder(c.locale).format_value(c.value, c.column), c.want) << c.name;
}

TEST(FormatValue, Examples) {
  auto code39 = sized("barcode-code39", "5cm", "");
  // show_text has three states. Left unset, the attribute is not written at all, as in the barcode
  // defaults case; an explicit false is written as show-text="false".
  code39.show_text = false;
  // Number parsing does not follow the locale: "1234.5" is a number, but "12,5" is not one even
  // for de-DE and comes back unchanged. The locale only shapes the output, so 1234.5 becomes
  // 1234,50 € with two decimals and no thousands separator. The datetime case would read 04:30 on
  // 10 March if it were moved to UTC; the text's own clock time is kept instead.
  const Case cases[] = {
      {"currency of a number", json::Value(1234.5), col("currency"), "de-DE", "1234,50 €"},
      {"number of a text", json::Value("1234.5"), col("number"), "en-US", "1234.50"},
      {"decimal comma is no number", json::Value("12,5"), col("number"), "de-DE", "12,5"},
      {"date", json::Value("2024-03-09"), col("date"), "de-DE", "09.03.2024"},
      {"datetime keeps its offset", json::Value("2024-03-09T23:30:00-05:00"), col("datetime"),
       "en-US", "03/09/2024 11:30:00 PM"},
      {"barcode defaults", json::Value("ABC-123"), col("barcode"), "en-US",
       "<bar-code type=\"code128\" width=\"4cm\" height=\"1.2cm\">ABC-123</bar-code>"},
      {"code39 with width and show text false", json::Value("ABC-123"), code39, "en-US",
       "<bar-code type=\"code39\" width=\"5cm\" height=\"1.2cm\" show-text=\"false\">ABC-123</bar-code>"},
      {"qrcode height only", json::Value("x"), sized("qrcode", "", "3cm"), "en-US",
       "<qr-code style=\"height:3cm;\">x</qr-code>"},
      {"qrcode default width", json::Value("x"), col("qrcode"), "en-US",
       "<qr-code style=\"width:2cm;\">x</qr-code>"},
      {"plain text escaped", json::Value("<b>"), col(""), "en-US", "&lt;b&gt;"},
      {"boolean is no number", json::Value(true), col("number"), "en-US", "true"},
  };
  for (const auto& c : cases) check(c);
}

// Null and the empty text give an empty cell before any format can add to it: a qrcode or barcode
// column must not yield an element without content, and currency must not yield a lone sign. The
// list includes a name that is no known format, so the rule does not depend on the format being
// recognised.
TEST(FormatValue, EmptyCellsForEveryFormat) {
  for (const char* format : {"", "date", "datetime", "number", "currency", "percentage", "qrcode",
                             "barcode", "barcode-qr", "unknown"}) {
    auto b = new_table_builder("de-DE");
    EXPECT_EQ(b.format_value(json::Value(nullptr), col(format)), "") << format;
    EXPECT_EQ(b.format_value(json::Value(""), col(format)), "") << format;
  }
}

TEST(FormatValue, EdgeCases) {
  const double inf = std::numeric_limits<double>::infinity();
  auto colours = col("qrcode");
  colours.foreground = "#000";
  colours.background = "#fff";
  colours.show_text = true;
  // Copied after the colours and show_text are set, so both elements get the same optional
  // attributes and the two order cases differ only in element, type and size.
  auto barcode_colours = colours;
  barcode_colours.format = "barcode-ean13";
  barcode_colours.width = "3cm";
  barcode_colours.height = "1cm";
  // Some results are easy to break. A number in a barcode column goes through the plain float
  // text, so 4006381333931.0 ends up as 4.006381333931e+12; a code has to arrive as text to keep
  // its digits. Percentages are multiplied by 100, so 0.125 gives 12,50 %. The hexadecimal 0x1p4
  // is 1 times 2 to the 4th, hence €16.00. A width with a quote in it is dropped from a qr-code's
  // style, with no default in its place, but a bar-code keeps it as an escaped attribute.
  const Case cases[] = {
      {"spaces are not empty, number", json::Value("   "), col("number"), "en-US", "   "},
      {"spaces are not empty, barcode", json::Value("   "), col("barcode"), "en-US",
       "<bar-code type=\"code128\" width=\"4cm\" height=\"1.2cm\">   </bar-code>"},
      {"format names are case-sensitive: Date", json::Value("2024-03-09"), col("Date"), "de-DE",
       "2024-03-09"},
      {"format names are case-sensitive: NUMBER", json::Value(2.5), col("NUMBER"), "de-DE", "2.5"},
      {"format names are case-sensitive: Currency", json::Value(2.5), col("Currency"), "de-DE",
       "2.5"},
      {"format names are not trimmed", json::Value(2.5), col(" number"), "de-DE", "2.5"},
      {"number as barcode keeps the float form", json::Value(4006381333931.0), col("barcode-ean13"),
       "en-US",
       "<bar-code type=\"ean13\" width=\"4cm\" height=\"1.2cm\">4.006381333931e+12</bar-code>"},
      {"plain million", json::Value(1000000.0), col(""), "en-US", "1e+06"},
      {"plain 123456", json::Value(123456.0), col(""), "en-US", "123456"},
      {"plain tenth", json::Value(0.1), col(""), "en-US", "0.1"},
      {"percentage en-US", json::Value("0.5"), col("percentage"), "en-US", "50.00%"},
      {"percentage it-IT", json::Value("0.5"), col("percentage"), "it-IT", "50,00%"},
      {"percentage de-DE", json::Value(0.125), col("percentage"), "de-DE", "12,50 %"},
      {"date in another order", json::Value("09.03.2024"), col("date"), "de-DE", "09.03.2024"},
      {"date without zero fill", json::Value("2024-3-9"), col("date"), "de-DE", "2024-3-9"},
      {"date out of calendar", json::Value("2024-04-31"), col("date"), "de-DE", "2024-04-31"},
      {"date of a date and time", json::Value("2024-03-09 14:05:00"), col("date"), "de-DE",
       "09.03.2024"},
      {"date keeps a far offset", json::Value("2024-03-09T23:30:00+14:00"), col("date"), "en-US",
       "03/09/2024"},
      {"datetime of a date only", json::Value("2024-03-09"), col("datetime"), "de-DE",
       "09.03.2024 00:00:00"},
      {"datetime with fraction", json::Value("2024-03-09 9:05:00.25"), col("datetime"), "fr-FR",
       "09/03/2024 09:05:00"},
      {"date of a number", json::Value(20240309.0), col("date"), "de-DE", "2.0240309e+07"},
      {"currency of inf de-DE", json::Value("inf"), col("currency"), "de-DE", "+Inf €"},
      {"currency of inf en-US", json::Value("inf"), col("currency"), "en-US", "€+Inf"},
      {"currency of -Infinity", json::Value(-inf), col("currency"), "en-US", "€-Inf"},
      {"currency of a hexadecimal text", json::Value("0x1p4"), col("currency"), "en-US", "€16.00"},
      {"no locale: fallback date", json::Value("2024-03-09"), col("date"), "", "2024-03-09"},
      {"no locale: fallback currency", json::Value(1234.5), col("currency"), "", "1234.50 EUR"},
      {"list", generic(R"([1, "a", null])"), col(""), "en-US", "[1 a &lt;nil&gt;]"},
      {"map", generic(R"({"b": 2, "a": 1})"), col(""), "en-US", "map[a:1 b:2]"},
      {"list as number", generic("[1]"), col("number"), "en-US", "[1]"},
      {"qr-code attributes in order", json::Value("x"), colours, "en-US",
       "<qr-code foreground=\"#000\" background=\"#fff\" show-text=\"true\" "
       "style=\"width:2cm;\">x</qr-code>"},
      {"bar-code attributes in order", json::Value("4006381333931"), barcode_colours, "en-US",
       "<bar-code type=\"ean13\" width=\"3cm\" height=\"1cm\" foreground=\"#000\" "
       "background=\"#fff\" show-text=\"true\">4006381333931</bar-code>"},
      {"qr-code width and height", json::Value("x"), sized("qrcode", "1cm", "2cm"), "en-US",
       "<qr-code style=\"width:1cm;height:2cm;\">x</qr-code>"},
      {"element content escaped", json::Value("A&B<'\">"), col("barcode-qr"), "en-US",
       "<bar-code type=\"qr\" width=\"4cm\" height=\"1.2cm\">A&amp;B&lt;&#39;&#34;&gt;</bar-code>"},
      {"boolean as barcode", json::Value(false), col("barcode-itf"), "en-US",
       "<bar-code type=\"itf\" width=\"4cm\" height=\"1.2cm\">false</bar-code>"},
      {"datamatrix", json::Value("D"), col("barcode-datamatrix"), "en-US",
       "<bar-code type=\"datamatrix\" width=\"4cm\" height=\"1.2cm\">D</bar-code>"},
      {"a size that is no plain CSS value is left out", json::Value("x"),
       sized("qrcode", "1\"cm", ""), "en-US", "<qr-code>x</qr-code>"},
      {"attribute values are escaped", json::Value("x"), sized("barcode", "1\"cm", "<b>"), "en-US",
       "<bar-code type=\"code128\" width=\"1&#34;cm\" height=\"&lt;b&gt;\">x</bar-code>"},
  };
  for (const auto& c : cases) check(c);
}

// Plain "barcode" and "barcode-code128" mean the same type; for the other names the type is what
// follows the hyphen. Note that "barcode-qr" gives a bar-code element of type qr, not the qr-code
// element that the "qrcode" format makes.
TEST(FormatValue, BarcodeFormatNames) {
  const std::pair<const char*, const char*> names[] = {
      {"barcode", "code128"},         {"barcode-code128", "code128"}, {"barcode-code39", "code39"},
      {"barcode-ean8", "ean8"},       {"barcode-ean13", "ean13"},     {"barcode-upca", "upca"},
      {"barcode-itf", "itf"},         {"barcode-datamatrix", "datamatrix"},
      {"barcode-qr", "qr"},
  };
  // One builder serves the whole loop, so this also shows that formatting one column leaves
  // nothing behind that alters the next.
  auto b = new_table_builder("en-US");
  for (const auto& [format, type] : names) {
    EXPECT_EQ(
        b.format_value(json::Value("1"), col(format)),
        std::string("<bar-code type=\"") + type + "\" width=\"4cm\" height=\"1.2cm\">1</bar-code>")
        << format;
  }
}

// Accepts a date, a date and time with a space between them, and the T form with a zone. Each
// ASSERT_TRUE must come before the dereference that follows it.
TEST(ToTime, Shapes) {
  auto b = new_table_builder("en-US");
  auto rfc = b.to_time(json::Value("2024-03-09T23:30:00-05:00"));
  ASSERT_TRUE(rfc);
  // The civil fields stay in the offset of the text, here -18000 seconds. In UTC this instant
  // already falls on the 10th, so a day of 9 proves that no conversion took place.
  EXPECT_EQ(rfc->civil().offset, -5 * 3600);
  EXPECT_EQ(rfc->civil().day, 9);
  auto utc = b.to_time(json::Value("2024-03-09T10:00:00Z"));
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->unix_seconds(), 1709978400);
  auto date = b.to_time(json::Value("2024-03-09"));
  ASSERT_TRUE(date);
  EXPECT_EQ(date->unix_seconds(), 1709942400);  // midnight UTC
  auto wall = b.to_time(json::Value("2024-03-09 10:00:00"));
  ASSERT_TRUE(wall);
  // Without a zone the clock time counts as UTC, so the result equals that of 10:00:00Z above:
  // 1709942400 for midnight plus 36000 seconds.
  EXPECT_EQ(wall->unix_seconds(), 1709978400);
  // Near misses that must give no time: a lower-case t, the T form without a zone, a day that
  // February 2024 lacks, a space on either side, and slashes.
  for (const char* text : {"2024-03-09t10:00:00Z", "2024-03-09T10:00:00", "2024-02-30",
                           " 2024-03-09", "2024-03-09 ", "2024/03/09"}) {
    EXPECT_FALSE(b.to_time(json::Value(text))) << text;
  }
  // A number is not read as Unix seconds, even though this one is the midnight checked above.
  EXPECT_FALSE(b.to_time(json::Value(1709942400.0)));
  EXPECT_FALSE(b.to_time(json::Value(nullptr)));
}

}  // namespace
}  // namespace vell::tables
