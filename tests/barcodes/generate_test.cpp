// Accepted inputs and failure texts of every symbology, default options,
// scaling rules and the size bound.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pdf/barcodes/barcodes.h"
#include "pdf/barcodes/types.h"

namespace vell::barcodes {
namespace {

// Drives generate, generate_svg and generate_png through accepted and rejected inputs and checks
// the exact error texts, sizes and pixels. A table row gives a type, its data and the expected
// message; the options start from default_options for that type and are then edited by the row's
// adjust, if it has one. The tests after the table pin the defaults per type, the scaling and
// centring arithmetic, the choice of EAN symbol by digit count, and the results of concurrent
// calls. The tests share no state, so they can run in any order.
struct Failure {
  const char* name;
  const char* type;
  std::string data;
  std::string message;
  std::function<void(BarcodeOptions&)> adjust;
};

// The fixture is empty because each row carries its whole input and expectation.
class BarcodeFailure : public testing::TestWithParam<Failure> {};

TEST_P(BarcodeFailure, ReturnsItsMessage) {
  const Failure& c = GetParam();
  BarcodeOptions o = default_options(c.type);
  // Rows written with {} hold an empty std::function, which tests false here and would throw
  // std::bad_function_call if called.
  if (c.adjust) c.adjust(o);
  auto code = generate(c.type, c.data, o);
  // ASSERT rather than EXPECT: the next line reads error(), which is meaningful only when there is
  // no value.
  ASSERT_FALSE(code.has_value()) << c.name;
  EXPECT_EQ(code.error().what(), c.message);
  // Both outputs pass the same error on unchanged.
  auto svg = generate_svg(c.type, c.data, o);
  ASSERT_FALSE(svg.has_value());
  EXPECT_EQ(svg.error().what(), c.message);
  auto png = generate_png(c.type, c.data, o);
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error().what(), c.message);
}

// The sizes are captured by value because the closure is stored in the table and runs long after
// this call has returned.
auto size(int w, int h) {
  return [w, h](BarcodeOptions& o) { o.width = w, o.height = h; };
}
// Sets the level as well as the mode, so a row that names only a mode also gets level M. That
// equals the default level, so such a row still tests the mode alone.
auto mode(std::uint8_t m, std::uint8_t l = kQRLevelM) {
  return [m, l](BarcodeOptions& o) { o.qr_mode = m, o.qr_level = l; };
}

// The name field becomes the test name, so it must be unique and use only letters, digits and
// underscores. Lengths differ in unit: for code128, one two-byte character plus 80 letters is 82
// bytes but counts as 81, while for itf "1" plus a two-byte character is 3 bytes and so odd. Size
// 0x0 turns scaling off, yet the bound still applies: 500 itf digits are 250 pairs of 18 modules,
// plus 9 for start and stop, giving 4509.
INSTANTIATE_TEST_SUITE_P(
    Table, BarcodeFailure,
    testing::Values(
        Failure{"unknown_type", "pdf417", "x", "unsupported barcode type: pdf417", {}},
        Failure{"type_not_case_folded", "QR", "x", "unsupported barcode type: QR", {}},
        Failure{"qr_too_long_auto",
                "qr",
                std::string(2332, 'a'),
                "No encoding found to encode \"" + std::string(2332, 'a') + "\"",
                {}},
        Failure{"qr_too_long_level_h", "qr", std::string(1274, 'a'),
                "No encoding found to encode \"" + std::string(1274, 'a') + "\"",
                mode(kQRModeAuto, kQRLevelH)},
        Failure{"qr_numeric_too_long", "qr", std::string(5597, '7'), "to much data to encode",
                mode(kQRModeNumeric)},
        Failure{"qr_numeric_letters", "qr", "12a", "\"12a\" can not be encoded as Numeric",
                mode(kQRModeNumeric)},
        Failure{"qr_alphanumeric_lower", "qr", "abc", "\"abc\" can not be encoded as AlphaNumeric",
                mode(kQRModeAlphanumeric)},
        Failure{"qr_bad_mode", "qr", "x", "unsupported QR encoding mode: 4", mode(4)},
        Failure{"qr_bad_level", "qr", "x", "unsupported QR error correction level: 4",
                mode(kQRModeAuto, 4)},
        Failure{"qr_only_space", "qr", "  ", "No encoding found to encode \"\"", {}},
        Failure{"datamatrix_only_space", "datamatrix", " \n", "content is empty", {}},
        Failure{"datamatrix_too_long",
                "datamatrix",
                std::string(3200, 'a'),
                "to much data to encode",
                {}},
        Failure{"code128_81_chars",
                "code128",
                std::string(81, 'A'),
                "content length should be between 1 and 80 runes but got 81",
                {}},
        Failure{"code128_counts_code_points",
                "code128",
                "\xC3\xA9" + std::string(80, 'A'),
                "content length should be between 1 and 80 runes but got 81",
                {}},
        Failure{"code128_only_space",
                "code128",
                " \t\n ",
                "content length should be between 1 and 80 runes but got 0",
                {}},
        Failure{"code128_non_ascii",
                "code128",
                "caf\xC3\xA9",
                "\"caf\xC3\xA9\" could not be encoded",
                {}},
        Failure{"code39_lower_case", "code39", "abc", "invalid data! try full ascii mode", {}},
        Failure{"code39_asterisk", "code39", "A*B", "invalid data! try full ascii mode", {}},
        Failure{"code39_full_ascii_non_ascii", "code39", "\xC3\xA9",
                "only ascii strings can be encoded",
                [](BarcodeOptions& o) { o.full_ascii_code39 = true; }},
        Failure{"ean13_wrong_check_digit", "ean13", "5901234123458", "checksum missmatch", {}},
        Failure{"ean8_wrong_check_digit", "ean8", "96385075", "checksum missmatch", {}},
        Failure{"ean_short", "ean13", "123", "invalid ean code data", {}},
        Failure{"ean_nine_digits", "ean8", "123456789", "invalid ean code data", {}},
        Failure{"ean_letter", "upca", "59012341234a", "invalid ean code data", {}},
        Failure{
            "ean_letter_in_checked_length", "ean13", "590123412345a", "invalid ean code data", {}},
        Failure{"itf_odd",
                "itf",
                "123",
                "can only encode even number of digits in interleaved mode",
                {}},
        Failure{"itf_only_space", "itf", "   ", "content is empty", {}},
        Failure{"itf_letters", "itf", "12AB", "can not encode \"12AB\"", {}},
        Failure{"itf_odd_counts_bytes",
                "itf",
                "1\xC3\xA9",
                "can only encode even number of digits in interleaved mode",
                {}},
        Failure{
            "itf_even_bytes_non_digit", "itf", "12\xC3\xA9", "can not encode \"12\xC3\xA9\"", {}},
        Failure{"scale_2d_too_small", "qr", "hello",
                "can not scale barcode to an image smaller than 21x21", size(20, 256)},
        Failure{"scale_2d_too_short", "qr", "hello",
                "can not scale barcode to an image smaller than 21x21", size(256, 20)},
        Failure{"scale_1d_too_narrow", "code128", "ABC",
                "can not scale barcode to an image smaller than 68x1", size(67, 150)},
        Failure{"size_too_wide", "code128", "ABC",
                "barcode size 4097x150 exceeds the maximum of 4096x4096", size(4097, 150)},
        Failure{"size_too_tall", "qr", "hello",
                "barcode size 256x100000 exceeds the maximum of 4096x4096", size(256, 100000)},
        Failure{"natural_size_too_wide", "itf", std::string(500, '1'),
                "barcode size 4509x1 exceeds the maximum of 4096x4096", size(0, 0)}),
    [](const testing::TestParamInfo<Failure>& p) { return std::string(p.param.name); });

// The last two rows show that default_options doesn't fail on a type it can't match: it falls back
// to 600x150 with text. Rejecting the type is left to generate. "QR" lands there too because the
// lookup is case-sensitive.
TEST(BarcodeDefaults, FromTheTypeTable) {
  struct Row {
    const char* type;
    int width, height;
    bool text;
  };
  for (const Row& r :
       {Row{"qr", 256, 256, false}, Row{"datamatrix", 256, 256, false},
        Row{"code128", 600, 150, true}, Row{"code39", 600, 150, true}, Row{"ean8", 320, 150, true},
        Row{"ean13", 450, 150, true}, Row{"upca", 450, 150, true}, Row{"itf", 600, 150, true},
        Row{"pdf417", 600, 150, true}, Row{"QR", 600, 150, true}}) {
    const BarcodeOptions o = default_options(r.type);
    EXPECT_EQ(o.width, r.width) << r.type;
    EXPECT_EQ(o.height, r.height) << r.type;
    EXPECT_EQ(o.show_text, r.text) << r.type;
    // These fields have no column in Row because their defaults are the same for every type
    // listed.
    EXPECT_EQ(o.foreground_color, "black");
    EXPECT_EQ(o.background_color, "white");
    EXPECT_EQ(o.qr_level, kQRLevelM);
    EXPECT_EQ(o.qr_mode, kQRModeAuto);
    EXPECT_FALSE(o.include_checksum);
    EXPECT_FALSE(o.full_ascii_code39);
  }
}

TEST(BarcodeGenerate, UnscaledWhenASizeIsMissing) {
  // One side that is zero or negative is enough to switch scaling off, even if the other is
  // usable. Only the first entry spells out std::pair; the list's element type is deduced from it
  // and the bare braces convert to that.
  for (auto [w, h] : {std::pair{0, 150}, {600, 0}, {-5, 150}, {600, -1}}) {
    BarcodeOptions o = default_options("code128");
    o.width = w, o.height = h;
    auto code = generate("code128", "ABC", o);
    ASSERT_TRUE(code.has_value());
    // Start, three letters and check symbol take 11 modules each and the stop takes 13: 5 * 11 +
    // 13 = 68.
    EXPECT_EQ(code->width(), 68);
    EXPECT_EQ(code->height(), 1);
  }
  // A plain BarcodeOptions{} acts as having no size, unlike default_options("qr") with its
  // 256x256, so the symbol keeps one pixel per module.
  auto qr = generate("qr", "hello", BarcodeOptions{});
  ASSERT_TRUE(qr.has_value());
  EXPECT_EQ(qr->width(), 21);
  EXPECT_EQ(qr->height(), 21);
}

TEST(BarcodeGenerate, ScalesByAWholeFactorAndCentres) {
  BarcodeOptions o;
  o.width = 100, o.height = 70;
  auto qr = generate("qr", "hello", o);  // 21 x 21: k = min(4, 3) = 3
  ASSERT_TRUE(qr.has_value());
  EXPECT_EQ(qr->width(), 100);
  EXPECT_EQ(qr->height(), 70);
  // Offsets (100 - 63) / 2 = 18 and (70 - 63) / 2 = 3: the finder pattern's
  // corner is the first dark pixel on both axes.
  EXPECT_FALSE(qr->dark(17, 3));
  // This pixel lies one row above the corner and the one before it one column to the left, so
  // together with the next line they fix the offset on both axes.
  EXPECT_FALSE(qr->dark(18, 2));
  EXPECT_TRUE(qr->dark(18, 3));
  // The finder covers module columns 0 to 6 and rows 14 to 20. Its last module ends at x = 18 + 7
  // * 3 - 1 = 38 and y = 3 + 21 * 3 - 1 = 65.
  EXPECT_TRUE(qr->dark(38, 65));   // the lower-left finder's bottom-right corner
  EXPECT_FALSE(qr->dark(39, 65));  // and the light separator beside it
  // The symbol spans x 18 to 80 and y 3 to 65. The spare 37 columns split into 18 on the left and
  // 19 on the right, so an odd pixel goes to the far side.
  EXPECT_FALSE(qr->dark(81, 3));   // right margin
  EXPECT_FALSE(qr->dark(18, 66));  // bottom margin

  o.width = 150, o.height = 7;
  auto bars = generate("code128", "ABC", o);  // 68 modules: k = 2, offset 7
  ASSERT_TRUE(bars.has_value());
  // Linear codes stretch to the full height without a vertical margin, so the same bar edges must
  // show in each row.
  for (int y = 0; y < 7; ++y) {
    EXPECT_FALSE(bars->dark(6, y));
    EXPECT_TRUE(bars->dark(7, y));
    // Two modules at k = 2 are four pixels, x 7 to 10, and the first space begins at 11.
    EXPECT_TRUE(bars->dark(10, y));  // the start code's first bar is 2 modules
    EXPECT_FALSE(bars->dark(11, y));
  }
}

// The digit count selects the symbol and the type name does not: "ean8" with 13 digits is drawn as
// EAN-13, and "ean13" with 7 digits as EAN-8. Eleven digits fail even for "upca", as no leading
// zero is added.
TEST(BarcodeGenerate, EanPicksSymbolByLength) {
  auto ean8 = generate("ean8", "4006381333931", BarcodeOptions{});
  ASSERT_TRUE(ean8.has_value());
  EXPECT_EQ(ean8->width(), 95);  // an EAN-13 symbol
  auto upca = generate("upca", "59012341234", BarcodeOptions{});
  EXPECT_FALSE(upca.has_value());
  auto seven = generate("ean13", "9638507", BarcodeOptions{});
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->width(), 67);  // an EAN-8 symbol
  // content() includes the computed check digit. The weighted sum is 3 * (9 + 3 + 5 + 7) + 6 + 8 +
  // 0 = 86, and 4 brings it to 90.
  EXPECT_EQ(seven->content(), "96385074");
}

TEST(BarcodeGenerate, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, so each thread can write its own element
  // without a lock.
  std::vector<std::string> svgs(8);
  for (std::size_t i = 0; i < svgs.size(); ++i) {
    // i is copied because the loop changes it while the threads run; svgs may be a reference
    // because the joins below come before it goes out of scope.
    threads.emplace_back([i, &svgs] {
      const char* type = kBarcodeTypes[i % kBarcodeTypes.size()].name.data();
      // Indexes 4, 5 and 6 must be the EAN-family entries of kBarcodeTypes, which need a
      // full-length number with a valid check digit. Reordering that table means changing this
      // line and its twin in the checking loop.
      const std::string data = (i % 8 == 4 || i % 8 == 5 || i % 8 == 6) ? "5901234123457" : "1234";
      for (int n = 0; n < 50; ++n) {
        auto svg = generate_svg(type, data, default_options(type));
        auto png = generate_png(type, data, default_options(type));
        if (svg && png) svgs[i] = *svg;
      }
    });
  }
  // Joining makes the threads' writes visible to the comparison below, and destroying a thread
  // that is still joinable would end the process.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < svgs.size(); ++i) {
    // The index isn't wrapped here, so kBarcodeTypes needs at least as many entries as svgs has
    // slots. If a type failed on each of its 50 rounds, its slot is still empty and the comparison
    // reports it.
    const std::string_view type = kBarcodeTypes[i].name;
    const std::string data = (i == 4 || i == 5 || i == 6) ? "5901234123457" : "1234";
    auto expected = generate_svg(type, data, default_options(type));
    ASSERT_TRUE(expected.has_value()) << type;
    EXPECT_EQ(svgs[i], *expected) << type;
  }
}

}  // namespace
}  // namespace vell::barcodes
