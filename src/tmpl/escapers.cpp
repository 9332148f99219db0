/*
 * Turns one value at a time into text that fits one kind of place in an HTML document.
 * `apply_escaper` is the entry: by `EscaperId` it picks a path that usually prints the value with
 * `stringify`, then either rewrites bytes through a lookup table or checks the text and writes
 * `kFailsafe` in its stead. The escaper in escape.cpp chooses the chain of ids for each action, so
 * these functions know nothing of the surrounding markup. Output goes to a `BoundedText`, which
 * also carries the news that something did not fit. The tables are built at compile time, and no
 * state is kept between calls.
 */
#include "tmpl/escapers.h"

#include <array>
#include <cctype>
#include <string>

#include "core/ascii.h"
#include "tmpl/bounded_text.h"
#include "tmpl/context.h"

namespace vell::tmpl {

namespace {

// Written in place of a refused value. It is made of letters only, so the tables below and
// `url_process` leave it unchanged when a later escaper in the chain runs over it.
constexpr std::string_view kFailsafe = "ZgotmplZ";

// Replacements for ASCII bytes; an empty entry keeps the byte.
using Table = std::array<std::string_view, 128>;

struct Entry {
  char c;
  std::string_view repl;
};

// Bytes without an entry keep the empty view of the value-initialized table, which `replace` reads
// as "copy as is". A character of 128 or more in the entries would index past the array and fail
// to compile, since the tables are constexpr.
template <std::size_t N>
constexpr Table make_table(const Entry (&entries)[N]) {
  Table t{};
  for (const Entry& e : entries) t[static_cast<unsigned char>(e.c)] = e.repl;
  return t;
}

constexpr Entry kHtmlEntries[] = {{'\0', "\xEF\xBF\xBD"}, {'"', "&#34;"}, {'&', "&amp;"},
                                  {'\'', "&#39;"},        {'+', "&#43;"}, {'<', "&lt;"},
                                  {'>', "&gt;"}};
// Like `kHtmlEntries` but without '&', for text that is already HTML: "&lt;" stays "&lt;", where
// the full table would give "&amp;lt;".
constexpr Entry kHtmlNormEntries[] = {{'\0', "\xEF\xBF\xBD"}, {'"', "&#34;"}, {'\'', "&#39;"},
                                      {'+', "&#43;"},         {'<', "&lt;"},  {'>', "&gt;"}};
// For unquoted attribute values, where white space or '>' would end the value. "a b" becomes
// "a&#32;b" and so stays one value.
constexpr Entry kNospaceEntries[] = {
    {'\0', "&#xfffd;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\v', "&#11;"}, {'\f', "&#12;"},
    {'\r', "&#13;"},    {' ', "&#32;"}, {'"', "&#34;"},  {'&', "&amp;"},  {'\'', "&#39;"},
    {'+', "&#43;"},     {'<', "&lt;"},  {'=', "&#61;"},  {'>', "&gt;"},   {'`', "&#96;"}};
constexpr Entry kNospaceNormEntries[] = {
    {'\0', "&#xfffd;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\v', "&#11;"}, {'\f', "&#12;"},
    {'\r', "&#13;"},    {' ', "&#32;"}, {'"', "&#34;"},  {'\'', "&#39;"}, {'+', "&#43;"},
    {'<', "&lt;"},      {'=', "&#61;"}, {'>', "&gt;"},   {'`', "&#96;"}};
// NUL and the other control characters have no entry here because `replace_js` writes them itself.
// Escaping '<' and '/' keeps "</script" from appearing inside a string and ending the script
// element.
constexpr Entry kJsStrEntries[] = {
    {'\t', "\\t"},    {'\n', "\\n"},    {'\v', "\\u000b"}, {'\f', "\\f"},     {'\r', "\\r"},
    {'"', "\\u0022"}, {'`', "\\u0060"}, {'&', "\\u0026"},  {'\'', "\\u0027"}, {'+', "\\u002b"},
    {'/', "\\/"},     {'<', "\\u003c"}, {'>', "\\u003e"},  {'\\', "\\\\"}};
// The string table plus '$', '{' and '}', so that a value holding "${" cannot open a substitution
// in a template literal.
constexpr Entry kJsTmplLitEntries[] = {
    {'\t', "\\t"},    {'\n', "\\n"},    {'\v', "\\u000b"}, {'\f', "\\f"},     {'\r', "\\r"},
    {'"', "\\u0022"}, {'`', "\\u0060"}, {'&', "\\u0026"},  {'\'', "\\u0027"}, {'+', "\\u002b"},
    {'/', "\\/"},     {'<', "\\u003c"}, {'>', "\\u003e"},  {'\\', "\\\\"},    {'$', "\\u0024"},
    {'{', "\\u007b"}, {'}', "\\u007d"}};
constexpr Entry kJsRegexpEntries[] = {
    {'\t', "\\t"},    {'\n', "\\n"},    {'\v', "\\u000b"}, {'\f', "\\f"},     {'\r', "\\r"},
    {'"', "\\u0022"}, {'$', "\\$"},     {'&', "\\u0026"},  {'\'', "\\u0027"}, {'(', "\\("},
    {')', "\\)"},     {'*', "\\*"},     {'+', "\\u002b"},  {'-', "\\-"},      {'.', "\\."},
    {'/', "\\/"},     {'<', "\\u003c"}, {'>', "\\u003e"},  {'?', "\\?"},      {'[', "\\["},
    {'\\', "\\\\"},   {']', "\\]"},     {'^', "\\^"},      {'{', "\\{"},      {'|', "\\|"},
    {'}', "\\}"}};
// The hex escapes are stored without a terminator; `css_escaper` adds a space where the next
// character makes one necessary.
constexpr Entry kCssEntries[] = {{'\0', "\\0"},  {'\t', "\\9"}, {'\n', "\\a"}, {'\f', "\\c"},
                                 {'\r', "\\d"},  {'"', "\\22"}, {'&', "\\26"}, {'\'', "\\27"},
                                 {'(', "\\28"},  {')', "\\29"}, {'+', "\\2b"}, {'/', "\\2f"},
                                 {':', "\\3a"},  {';', "\\3b"}, {'<', "\\3c"}, {'>', "\\3e"},
                                 {'\\', "\\\\"}, {'{', "\\7b"}, {'}', "\\7d"}};

constexpr Table kHtml = make_table(kHtmlEntries);
constexpr Table kHtmlNorm = make_table(kHtmlNormEntries);
constexpr Table kNospace = make_table(kNospaceEntries);
constexpr Table kNospaceNorm = make_table(kNospaceNormEntries);
constexpr Table kJsStr = make_table(kJsStrEntries);
constexpr Table kJsTmplLit = make_table(kJsTmplLitEntries);
constexpr Table kJsRegexp = make_table(kJsRegexpEntries);
constexpr Table kCss = make_table(kCssEntries);

constexpr char kHex[] = "0123456789abcdef";

// Copies unchanged runs whole; `written` is the first byte not yet output. For "a<b" with `kHtml`,
// the '<' at 1 flushes "a", adds "&lt;" and sets `written` to 2, and the final append adds "b".
// Bytes of 128 and above are skipped, so multi-byte UTF-8 passes through intact.
void replace(BoundedText& out, std::string_view s, const Table& t) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 128 || t[c].empty()) continue;
    out.append(s, written, i - written);
    out += t[c];
    written = i + 1;
  }
  out.append(s, written, s.size() - written);
}

// JS string escaping also covers the other control characters and the two
// line separators that end a JS string.
void replace_js(BoundedText& out, std::string_view s, const Table& t) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::string_view repl;
    char buf[7];
    if (c < 128 && !t[c].empty()) {
      repl = t[c];
    } else if (c < 0x20 || c == 0x7F) {
      buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0', buf[4] = kHex[c >> 4],
      buf[5] = kHex[c & 0xF];
      repl = std::string_view(buf, 6);
    } else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' &&
               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      repl = s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      out.append(s, written, i - written);
      out += repl;
      // The separator takes three bytes: step over the last two, and let `written` start after
      // them so that none is copied again.
      i += 2;
      written = i + 1;
      continue;
    } else {
      continue;
    }
    out.append(s, written, i - written);
    out += repl;
    written = i + 1;
  }
  out.append(s, written, s.size() - written);
}

// The text a value prints as; null prints nothing. A value that is not
// text is written out first, within what `out` can still take.
struct Stringified {
  std::string_view text;
  // Kept beside the text because some escapers treat an HTML value differently from plain text.
  Value::Kind kind;
  std::string storage;
};
Stringified stringify(const Value& v, BoundedText& out) {
  Stringified s{{}, v.kind(), {}};
  if (v.is_text()) {
    // Text is borrowed from `v`, not copied, so the result must not outlive the value.
    s.text = v.text();
  } else if (!v.is_null()) {
    BoundedText storage(s.storage, out.room());
    append_text(storage, v);
    // The failure happened in the scratch buffer; `out` is the one the caller looks at, so it is
    // passed on.
    if (!storage.ok()) out.refuse();
    s.text = s.storage;
  }
  return s;
}

// Like stringify, but null prints as "<nil>", as the functions print it.
Stringified stringify_all(const Value& v, BoundedText& out) {
  if (!v.is_null()) return stringify(v, out);
  return {"<nil>", v.kind(), {}};
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Percent-encodes whatever may not stand in a URL. With `norm` the text is taken as a URL already:
// "a b?c" becomes "a%20b?c". Without it the text is one component, and the same input gives
// "a%20b%3fc". Each `continue` goes on with the loop and keeps the byte; each `break` falls out to
// the encoding below.
void url_process(BoundedText& out, std::string_view s, bool norm) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      // Reserved characters keep their meaning when normalizing.
      case '!':
      case '#':
      case '$':
      case '&':
      case '*':
      case '+':
      case ',':
      case '/':
      case ':':
      case ';':
      case '=':
      case '?':
      case '@':
      case '[':
      case ']':
        if (norm) continue;
        break;
      case '-':
      case '.':
      case '_':
      case '~':
        continue;
      // "%41" is kept when normalizing but becomes "%2541" otherwise. A stray '%', as in "100%",
      // becomes "%25" in both modes.
      case '%':
        // A valid escape is kept when normalizing.
        if (norm && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) continue;
        break;
      default:
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 &&
            static_cast<unsigned char>(c) < 0x80)
          continue;
    }
    out.append(s, written, i - written);
    auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    written = i + 1;
  }
  out.append(s, written, s.size() - written);
}

// Accepts URLs without a scheme and those with http, https or mailto in any letter case. A colon
// after a slash, as in "/a:b", belongs to the path and not to a scheme.
bool is_safe_url(std::string_view s) {
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view protocol = s.substr(0, colon);
  if (protocol.find('/') != std::string_view::npos) return true;
  return ascii::equal_fold(protocol, "http") || ascii::equal_fold(protocol, "https") ||
         ascii::equal_fold(protocol, "mailto");
}

// CSS escapes decoded: "\3c" is "<", "\\x" is "x".
std::string decode_css(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end escapes nothing and is kept; `css_value_filter` then refuses it.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    std::size_t j = i + 1;
    unsigned long r = 0;
    std::size_t n = 0;
    // At most six hex digits, as CSS has it, so `r` cannot overflow. Values beyond the last
    // Unicode code point are replaced below.
    while (j < s.size() && n < 6 && is_hex(s[j])) {
      r = r * 16 + static_cast<unsigned long>(ascii::hex_value(s[j]));
      ++j;
      ++n;
    }
    if (n == 0) {
      out += s[j];
      i = j;
      continue;
    }
    if (j < s.size() && is_css_space(s[j])) ++j;  // one space ends the escape
    if (r > 0x10FFFF) r = 0xFFFD;
    append_utf8(out, static_cast<std::uint32_t>(r));
    // `j` is the first byte after the escape and the loop adds one. "\3c b" thus gives "<b", the
    // space being used up.
    i = j - 1;
  }
  return out;
}

// "a<b" becomes "a\3c b": without the space, 'b' would be read as a third hex digit. A space is
// also added at the end of the text, because what follows there is not known. The escaped
// backslash is no hex escape and needs none.
void css_escaper(BoundedText& out, std::string_view s) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 128 || kCss[c].empty()) continue;
    out.append(s, written, i - written);
    out += kCss[c];
    written = i + 1;
    // A hex digit or space after an escape would extend it.
    if (kCss[c] != "\\\\" &&
        (written == s.size() || is_hex(s[written]) || is_css_space(s[written])))
      out += ' ';
  }
  out.append(s, written, s.size() - written);
}

// Lets a plain value through whole or not at all; a value of kind CSS is written as it is.
void css_value_filter(BoundedText& out, const Value& v) {
  if (v.kind() == Value::Kind::CSS) {
    out += v.text();
    return;
  }
  Stringified st = stringify(v, out);
  // Decoding comes before the checks, so an escaped spelling such as "\3c" is judged as the '<' it
  // stands for. The decoded form is also what gets written.
  std::string b = decode_css(st.text);
  // Lower-case letters, digits and underscores only, with everything else left out, so that the
  // keyword search below sees through case and separators: "-moz-binding" is collected as
  // "mozbinding".
  std::string id;
  for (std::size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    switch (c) {
      case '\0':
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
      case '<':
      case '>':
        out += kFailsafe;
        return;
      case '-':
        // No "<!--" or "-->".
        if (i != 0 && b[i - 1] == '-') {
          out += kFailsafe;
          return;
        }
        break;
      default:
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-') {
          id += ascii::to_lower(c);
        }
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    out += kFailsafe;
    return;
  }
  out += b;
}

// Any byte of a non-ASCII character counts as part of a name. Guessing too widely only costs a
// space.
bool js_ident_part(unsigned char c) {
  return std::isalnum(c) != 0 || c == '$' || c == '_' || c >= 0x80;
}

// At most what append_json writes for `v`: six bytes for each byte of text
// (a \u escape) and the quotes, and a number's longest form.
std::size_t json_bound(const Value& v) {
  std::size_t n = 2;
  switch (v.kind()) {
    case Value::Kind::List:
      // The 2 counts the brackets and each element adds one for its comma: a list of two texts
      // "ab" is bounded by 2 + 2 * (14 + 1) = 32.
      for (const Value& e : v.list()) n += json_bound(e) + 1;
      return n;
    case Value::Kind::Map:
      // The 3 covers the key's two quotes and the colon, the 1 the comma.
      for (const auto& [k, e] : v.map()) n += 6 * k.size() + 3 + json_bound(e) + 1;
      return n;
    default:
      return v.is_text() ? 6 * v.text().size() + 2 : 32;
  }
}

void js_val_escaper(BoundedText& out, const Value& v) {
  if (v.is_null()) {
    out += " null ";
    return;
  }
  // The literal is built whole: its largest form must fit, so a long text
  // in a script may be refused a little before the limit.
  if (json_bound(v) + 2 > out.room()) {
    out.refuse();
    return;
  }
  std::string b;
  append_json(b, v);
  // Looks at the two ends of the literal: 5 is written as " 5 ", so that "return" right before it
  // stays a separate word, while a quoted string needs no padding.
  bool pad = js_ident_part(static_cast<unsigned char>(b.front())) ||
             js_ident_part(static_cast<unsigned char>(b.back()));
  // Keeps numbers and keywords from running into neighbouring names.
  if (pad) out += ' ';
  out += b;
  if (pad) out += ' ';
}

// Allows a name only if `attr_type` calls it plain and it consists of ASCII letters and digits;
// "data-x" is refused for its dash. The name is written in lower case, the form in which it was
// checked.
void html_name_filter(BoundedText& out, const Value& v) {
  Stringified st = stringify(v, out);
  if (st.text.empty()) {
    // An empty name would make the following value that of another attribute.
    out += kFailsafe;
    return;
  }
  const std::string s = ascii::to_lower(st.text);
  if (attr_type(s) != AttrContent::Plain) {
    out += kFailsafe;
    return;
  }
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
      out += kFailsafe;
      return;
    }
  }
  out += s;
}

}  // namespace

// The names are indexed by the numeric value of the id, so they must stay in the order of
// `EscaperId`, and a new id needs its name at the same position.
std::string_view escaper_name(EscaperId id) {
  static constexpr std::string_view kNames[] = {
      "htmlEscaper",  "rcdataEscaper", "attrEscaper",      "nospaceEscaper",  "htmlNameFilter",
      "urlFilter",    "urlNormalizer", "urlEscaper",       "cssEscaper",      "cssValueFilter",
      "jsValEscaper", "jsStrEscaper",  "jsTmplLitEscaper", "jsRegexpEscaper", "commentEscaper",
      "html",         "urlquery"};
  return kNames[static_cast<std::size_t>(id)];
}

void apply_escaper(EscaperId id, const Value& v, BoundedText& out) {
  switch (id) {
    case EscaperId::Html:
      // A value of kind HTML is markup already and is written unchanged.
      if (v.kind() == Value::Kind::HTML) {
        out += v.text();
        return;
      }
      replace(out, stringify(v, out).text, kHtml);
      return;
    case EscaperId::Rcdata: {
      Stringified st = stringify(v, out);
      // Tags are not stripped here, unlike in attributes: a textarea or title shows them as text.
      // Only the entities already present are spared.
      replace(out, st.text, st.kind == Value::Kind::HTML ? kHtmlNorm : kHtml);
      return;
    }
    case EscaperId::Attr: {
      Stringified st = stringify(v, out);
      if (st.kind == Value::Kind::HTML) {
        // Tags have no meaning inside an attribute value, so only the text between them is kept.
        // The remaining entities are not escaped twice.
        replace(out, strip_tags(st.text), kHtmlNorm);
      } else {
        replace(out, st.text, kHtml);
      }
      return;
    }
    case EscaperId::Nospace: {
      Stringified st = stringify(v, out);
      // With nothing after the '=', the browser would take the next piece of the tag as this
      // attribute's value.
      if (st.text.empty()) {
        out += kFailsafe;
      } else if (st.kind == Value::Kind::HTML) {
        replace(out, strip_tags(st.text), kNospaceNorm);
      } else {
        replace(out, st.text, kNospace);
      }
      return;
    }
    case EscaperId::HtmlName:
      html_name_filter(out, v);
      return;
    case EscaperId::UrlFilter: {
      Stringified st = stringify(v, out);
      if (!is_safe_url(st.text)) {
        // The '#' turns the refused URL into a mere fragment, so a link stays on the same page. It
        // survives the URL normalizer or CSS escaper that follows this filter in the chain.
        out += '#';
        out += kFailsafe;
      } else {
        out += st.text;
      }
      return;
    }
    case EscaperId::UrlNormalizer:
      url_process(out, stringify(v, out).text, true);
      return;
    case EscaperId::UrlEscaper:
      url_process(out, stringify(v, out).text, false);
      return;
    case EscaperId::CssEscaper:
      css_escaper(out, stringify(v, out).text);
      return;
    case EscaperId::CssValue:
      css_value_filter(out, v);
      return;
    case EscaperId::JsVal:
      js_val_escaper(out, v);
      return;
    case EscaperId::JsStr:
      replace_js(out, stringify(v, out).text, kJsStr);
      return;
    case EscaperId::JsTmplLit:
      replace_js(out, stringify(v, out).text, kJsTmplLit);
      return;
    case EscaperId::JsRegexp: {
      // Measured first because `out` may already hold text; only growth tells whether the value
      // printed anything.
      std::size_t before = out.size();
      replace_js(out, stringify(v, out).text, kJsRegexp);
      // An empty regexp would start a line comment.
      if (out.size() == before) out += "(?:)";
      return;
    }
    // Nothing is written, as the comment around the action is dropped as well.
    case EscaperId::Comment:
      return;
    // This and the next case stand in for a pipeline's closing html or urlquery call, which is
    // then skipped, so they must print null as that call would: "&lt;nil&gt;" here.
    case EscaperId::FuncHtml:
      html_escape(out, stringify_all(v, out).text);
      return;
    case EscaperId::FuncUrlquery:
      query_escape(out, stringify_all(v, out).text);
      return;
  }
}

// Unlike `kHtml`, this leaves '+' alone.
void html_escape(BoundedText& out, std::string_view s) {
  static constexpr Entry kEntries[] = {{'\0', "\xEF\xBF\xBD"}, {'"', "&#34;"}, {'\'', "&#39;"},
                                       {'&', "&amp;"},         {'<', "&lt;"},  {'>', "&gt;"}};
  static constexpr Table kTable = make_table(kEntries);
  replace(out, s, kTable);
}

void js_escape(BoundedText& out, std::string_view s) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '=':
        out += "\\u003D";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kUpperHex[c >> 4];
          out += kUpperHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
}

// Encodes one query component: "a b&c" becomes "a+b%26c". It differs from `url_process` in writing
// a space as '+' and in using upper-case hex digits.
void query_escape(BoundedText& out, std::string_view s) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // `isalnum` depends on the locale, so the second test makes sure that bytes of non-ASCII
    // characters are always encoded.
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += ch;
    } else if (c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
}

}  // namespace vell::tmpl
