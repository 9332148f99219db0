// Escaping for the places our own code writes request values into mark-up:
// text and double-quoted attribute values (the five-character escaping),
// and CSS values inside a style attribute (checked, since CSS has no
// escaping that keeps a value meaningful and harmless at once).
#pragma once

#include <string>
#include <string_view>

namespace vell::html {

// Appends `s` with exactly &, ', <, > and " replaced by &amp;, &#39;, &lt;,
// &gt; and &#34;: safe as element text and as a quoted attribute value.
void append_escaped(std::string& out, std::string_view s);
std::string escaped(std::string_view s);

// Whether `value` can stand as the value of one CSS declaration without
// ending it or reaching anything: lengths, percentages, colour names, hex
// colours and the functions rgb(), rgba(), hsl(), hsla(), calc(), min(),
// max() and clamp(). No quotes, colons, semicolons, braces, backslashes,
// comments or other functions (url(), image-set(), ...).
bool is_plain_css_value(std::string_view value);

}  // namespace vell::html
