/*
 * Checks the escaping of text for HTML and the test that tells plain CSS values from those that
 * could end a declaration, load something or hide text. Both are run on fixed inputs only.
 */
#include "html/escape.h"

#include <gtest/gtest.h>

namespace vell::html {
namespace {

TEST(Escaped, ReplacesExactlyFiveCharacters) {
  EXPECT_EQ(escaped(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  // Characters outside the five pass through untouched, including the multi-byte euro sign.
  EXPECT_EQ(escaped("plain € text / = ` \\"), "plain € text / = ` \\");
  EXPECT_EQ(escaped(""), "");
}

TEST(PlainCssValue, Table) {
  // The last literal is split because a hex escape takes in every hex digit after it, so the d
  // would become part of \xA9.
  struct Row {
    const char* value;
    bool plain;
  } rows[] = {
      {"10px", true},
      {"2.5cm", true},
      {"50%", true},
      {"#ff0000", true},
      {"DarkRed", true},
      {"rgb(0, 128, 255)", true},
      {"rgba(0 0 0 / 50%)", true},
      {"HSL(120, 50%, 50%)", true},
      {"calc(100% - 2cm)", true},
      {"clamp(1cm, 10%, 3cm)", true},
      {"", true},
      {"10px;background:red", false},  // ends the declaration
      {"10px\"><img src=x onerror=alert(1)>", false},
      {"url(x)", false},
      {"URL(http://x)", false},
      {"image-set(x 1x)", false},
      {"expression(alert(1))", false},
      {"red /* comment", false},
      {"calc(1px*2)", false},
      {"rgb(0,0,0", false},  // unbalanced
      {"0)", false},
      {"red\\3b x", false},  // a CSS escape
      {"red\tblue", false},
      {"'Arial'", false},
      {"red}body{color:blue", false},
      {"r\xC3\xA9"
       "d",
       false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_plain_css_value(row.value), row.plain) << row.value;
  }
}

}  // namespace
}  // namespace vell::html
