// Trimming and code-point counting of barcode data, and XML escaping.
#include "pdf/barcodes/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vell::barcodes {
namespace {

// Blanks are judged as whole code points, not bytes: C2 A0 (U+00A0) goes as one character, while
// E2 80 8B (U+200B) stays, since Unicode does not count it as white space.
TEST(BarcodeText, TrimSpace) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  for (const Row& r : {
           Row{"ascii", " \t\r\n\v\fabc \n", "abc"},
           Row{"inner_kept", "  a b  ", "a b"},
           Row{"only_space", " \t\n ", ""},
           Row{"empty", "", ""},
           Row{"no_break_space", "\xC2\xA0x\xC2\xA0", "x"},
           Row{"next_line", "\xC2\x85x", "x"},
           Row{"ideographic_and_em_space", "\xE3\x80\x80x\xE2\x80\x83", "x"},
           Row{"zero_width_space_is_not_space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
           Row{"invalid_byte_kept", "\xFF x \xFF", "\xFF x \xFF"},
           Row{"multibyte_end_kept", " \xC3\xA9", "\xC3\xA9"},
       }) {
    EXPECT_EQ(trim_space(r.in), r.want) << r.name;
  }
}

TEST(BarcodeText, CountCodePoints) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("abc"), 3u);
  // Sequences of two, three and four bytes (U+00E9, U+20AC, U+1F600), so nine bytes count as
  // three.
  EXPECT_EQ(count_code_points("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(count_code_points("\xFF\xFE"), 2u);      // each invalid byte counts once
  // E2 82 is the start of a three-byte sequence; its bytes count singly, giving 2 and not 1.
  EXPECT_EQ(count_code_points("\xE2\x82"), 2u);      // truncated sequence
  EXPECT_EQ(count_code_points("\xC0\x80"), 2u);      // overlong form
  EXPECT_EQ(count_code_points("\xED\xA0\x80"), 3u);  // surrogate
}

TEST(BarcodeText, XmlEscape) {
  struct Row {
    const char* name;
    std::string in;
    bool attr;
    std::string want;
  };
  // Only the double quote depends on `attr`. The apostrophe stays as it is in both modes, so
  // escaped attribute values must stand in double quotes. The explicit length 4 keeps the NUL,
  // where a plain literal would end.
  for (const Row& r : {
           Row{"text", "a<b>&\"c'", false, "a&lt;b&gt;&amp;\"c'"},
           Row{"attribute", "a<b>&\"c'", true, "a&lt;b&gt;&amp;&#34;c'"},
           Row{"utf8_kept", "\xC3\xA9\xE2\x82\xAC", false, "\xC3\xA9\xE2\x82\xAC"},
           Row{"whitespace_kept", "a\tb\nc\r", false, "a\tb\nc\r"},
           Row{"control_replaced", std::string("a\0b\x1F", 4), false,
               "a\xEF\xBF\xBD"
               "b\xEF\xBF\xBD"},
           Row{"invalid_utf8_replaced", "a\xFF\xC3", true, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
           Row{"noncharacter_replaced", "\xEF\xBF\xBE", false, "\xEF\xBF\xBD"},
       }) {
    // The leading "=" shows that the function appends and leaves what the string already held.
    std::string out = "=";
    append_xml_escaped(out, r.in, r.attr);
    EXPECT_EQ(out, "=" + r.want) << r.name;
  }
}

}  // namespace
}  // namespace vell::barcodes
