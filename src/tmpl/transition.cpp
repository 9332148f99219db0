// The transition functions of the escaper's context model: how a run of
// template text moves the context (tags, attributes, CSS and JS tokens).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

#include "core/ascii.h"
#include "tmpl/context.h"
#include "tmpl/value.h"

namespace vell::tmpl {

namespace {

using Step = std::pair<Context, std::size_t>;
constexpr std::size_t kNpos = std::string_view::npos;

// is_js_type compares these for full equality with a type that it has lower-cased, trimmed and cut
// at ';', so an entry must be lower case and carry no parameters. The JSON types and "module" are
// in the list too, so script elements of those types are read by the JS rules.
constexpr std::string_view kJsTypes[] = {"application/ecmascript",
                                         "application/javascript",
                                         "application/json",
                                         "application/ld+json",
                                         "application/x-ecmascript",
                                         "application/x-javascript",
                                         "module",
                                         "text/ecmascript",
                                         "text/javascript",
                                         "text/javascript1.0",
                                         "text/javascript1.1",
                                         "text/javascript1.2",
                                         "text/javascript1.3",
                                         "text/javascript1.4",
                                         "text/javascript1.5",
                                         "text/jscript",
                                         "text/livescript",
                                         "text/x-ecmascript",
                                         "text/x-javascript"};

// Keep the 13 in step with the list. A larger count would leave empty entries at the end, and
// those would equal the empty word that next_js_ctx gets after ')', turning the division in "(a) /
// b" into a regexp.
constexpr std::array<std::string_view, 13> kRegexpPrecederKeywords{
    "break", "case",       "continue", "delete", "do",  "else",  "finally",
    "in",    "instanceof", "return",   "throw",  "try", "typeof"};

// Plain comparisons, so the result does not depend on the locale and bytes from 0x80 up are simply
// not letters, even where char is signed.
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }
// Vertical tab is not in this set; next_js_ctx adds it itself because JS treats it as white space.
bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

using ascii::equal_fold;

std::size_t eat_space(std::string_view s, std::size_t i) {
  while (i < s.size() && html_space(s[i])) ++i;
  return i;
}

// Returns the end of the name and its element. An end equal to i means that no name starts here,
// which t_text takes as a sign that the '<' was plain text.
std::pair<std::size_t, Element> eat_tag_name(std::string_view s, std::size_t i) {
  if (i == s.size() || !ascii_alpha(s[i])) return {i, Element::None};
  std::size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (ascii_alnum(x)) {
      ++j;
      continue;
    }
    // "x-y" and "x:y" but not "x-", "-y" or "x--y".
    if ((x == ':' || x == '-') && j + 1 < s.size() && ascii_alnum(s[j + 1])) {
      // Takes the separator and the character after it in one step: in "x-y" j goes from 1 to 3.
      j += 2;
      continue;
    }
    break;
  }
  // Lower-cased for the lookup, so "<SCRIPT" and "<script" give the same element.
  return {j, element_named(ascii::to_lower(s.substr(i, j - i)))};
}

// The end of an attribute name starting at i, or npos with `err` set.
std::size_t eat_attr_name(std::string_view s, std::size_t i, std::string& err) {
  for (std::size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '=':
      case '>':
        return j;
      case '\'':
      case '"':
      case '<':
        err = "\"" + std::string(1, s[j]) + "\" in attribute name: \"" +
              std::string(s.substr(0, 32)) + "\"";
        return kNpos;
      default:
        break;
    }
  }
  // The text can stop in mid-name. Callers recognise this by a result equal to s.size() and stay
  // in State::AttrName.
  return s.size();
}

// Consumes up to the end of a tag name or of "<!--", so the new state starts just behind it. For
// "Hi <b>" it returns 5 with State::Tag, and t_tag then sees the '>'.
Step t_text(Context c, std::string_view s) {
  std::size_t k = 0;
  for (;;) {
    std::size_t i = s.find('<', k);
    if (i == kNpos || i + 1 == s.size()) return {c, s.size()};
    if (s.substr(i).starts_with("<!--")) {
      Context d;
      d.state = State::HTMLCmt;
      return {d, i + 4};
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    auto [j, e] = eat_tag_name(s, i);
    if (j != i) {
      Context d;
      d.state = State::Tag;
      // An end tag carries no element; otherwise the '>' of "</script>" would lead t_tag into
      // script content again.
      d.element = end ? Element::None : e;
      return {d, j};
    }
    // Not a tag, so the search goes on behind the '<'. In "a < b" the '<' is at 2 and k becomes 3,
    // which is past it, so the loop advances.
    k = j;
  }
}

Step t_tag(Context c, std::string_view s) {
  std::size_t i = eat_space(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') {
    // The element stays in the context after the '>' because t_special_tag_end needs it to know
    // which end tag closes the content.
    Context d;
    d.state = element_content(c.element);
    d.element = c.element;
    return {d, i + 1};
  }
  std::string err;
  std::size_t j = eat_attr_name(s, i, err);
  if (j == kNpos) return {Context::error(err), s.size()};
  // Blanks are skipped and '>' is handled above, so an empty name here means a stray '=', as in
  // "<a =x".
  if (i == j) {
    return {Context::error("expected space, attr name, or end of tag, but got \"" +
                           std::string(s.substr(i, 32)) + "\""),
            s.size()};
  }
  std::string name = ascii::to_lower(s.substr(i, j - i));
  AttrKind attr = AttrKind::None;
  if (c.element == Element::Script && name == "type") {
    // This kind outlives the name: context_after_text reads it when the value closes, to decide
    // whether the element's body is JS.
    attr = AttrKind::ScriptType;
  } else {
    switch (attr_type(name)) {
      case AttrContent::URL:
        attr = AttrKind::URL;
        break;
      case AttrContent::CSS:
        attr = AttrKind::Style;
        break;
      case AttrContent::JS:
        attr = AttrKind::Script;
        break;
      default:
        break;
    }
  }
  // Built afresh so that nothing from an earlier attribute of the tag leaks in. With " href=x" the
  // name ends at 5, before the end of the text, so the state is AfterName; with " hre" it stays
  // AttrName.
  Context d;
  d.state = j == s.size() ? State::AttrName : State::AfterName;
  d.element = c.element;
  d.attr = attr;
  return {d, j};
}

Step t_attr_name(Context c, std::string_view s) {
  std::string err;
  std::size_t i = eat_attr_name(s, 0, err);
  if (i == kNpos) return {Context::error(err), s.size()};
  // A name cut off by the end of one run goes on in the next. The kind chosen by t_tag is kept
  // here, not worked out again.
  if (i != s.size()) c.state = State::AfterName;
  return {c, i};
}

Step t_after_name(Context c, std::string_view s) {
  std::size_t i = eat_space(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] != '=') {
    // A tag end or a valueless attribute.
    c.state = State::Tag;
    // The byte at i is left unread, so for "<input checked>" t_tag gets the '>' and closes the
    // tag.
    return {c, i};
  }
  c.state = State::BeforeValue;
  return {c, i + 1};
}

// Used by both t_before_value and nudge, so a value starts in the same state whichever of them
// opens it. ScriptType ends up in State::Attr, which the script type check in context_after_text
// relies on.
State attr_start_state(AttrKind a) {
  switch (a) {
    case AttrKind::Script:
      return State::JS;
    case AttrKind::Style:
      return State::CSS;
    case AttrKind::URL:
      return State::URL;
    default:
      return State::Attr;
  }
}

Step t_before_value(Context c, std::string_view s) {
  std::size_t i = eat_space(s, 0);
  if (i == s.size()) return {c, s.size()};
  // Without a quote nothing is consumed past the blanks: the first byte of the value belongs to
  // the value's own state. The step can therefore return 0, but the state has changed, so a
  // caller's loop still advances.
  Delim delim = Delim::SpaceOrTagEnd;
  if (s[i] == '\'') {
    delim = Delim::SingleQuote;
    ++i;
  } else if (s[i] == '"') {
    delim = Delim::DoubleQuote;
    ++i;
  }
  c.state = attr_start_state(c.attr);
  // Once delim is set, context_after_text takes its attribute value branch, which looks for the
  // closing delimiter before any other rule runs.
  c.delim = delim;
  return {c, i};
}

Step t_html_cmt(Context c, std::string_view s) {
  std::size_t i = s.find("-->");
  if (i != kNpos) return {Context{}, i + 3};
  return {c, s.size()};
}

// The index of "</tag" followed by a tag-ending character, ignoring case.
std::size_t index_tag_end(std::string_view s, std::string_view tag) {
  std::size_t from = 0;
  for (;;) {
    std::size_t i = s.find("</", from);
    if (i == kNpos) return kNpos;
    std::size_t p = i + 2;
    if (p + tag.size() <= s.size() && equal_fold(s.substr(p, tag.size()), tag)) {
      // The following byte decides: "</script>" and "</script " match, "</scripts>" does not, and
      // neither does "</script" at the very end of s.
      std::size_t q = p + tag.size();
      if (q < s.size() && std::string_view("> \t\n\f/").find(s[q]) != kNpos) return i;
    }
    // Resumes just behind this "</", so an end tag that directly follows a failed candidate is
    // still found.
    from = p;
  }
}

Step t_special_tag_end(Context c, std::string_view s) {
  if (c.element != Element::None) {
    // "</script" inside a JS literal or comment is escaped, not an end tag.
    if (c.element == Element::Script && (is_in_script_literal(c.state) || is_comment(c.state)))
      return {c, s.size()};
    // Returns the position of the '<' without consuming it. The default context that goes with it
    // makes the end tag itself parse as ordinary mark-up in the next step.
    std::size_t i = index_tag_end(s, element_name(c.element));
    if (i != kNpos) return {Context{}, i};
  }
  return {c, s.size()};
}

Step t_attr(Context c, std::string_view s) { return {c, s.size()}; }

Step t_url(Context c, std::string_view s) {
  // QueryOrFrag is final: after "/search?q=" a later run such as "&page=" has neither '#' nor '?'
  // and leaves it alone. PreQuery is entered from None and needs a non-blank byte, so leading
  // blanks do not start the URL.
  if (s.find_first_of("#?") != kNpos) {
    c.url_part = UrlPart::QueryOrFrag;
  } else if (s.size() != eat_space(s, 0) && c.url_part == UrlPart::None) {
    c.url_part = UrlPart::PreQuery;
  }
  return {c, s.size()};
}

// Bytes from 0x80 up count as name characters, so a name with non-ASCII letters is read whole and
// its tail is not mistaken for a keyword.
bool js_ident_part(char c) {
  return ascii_alnum(c) || c == '$' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Decides from the last token of s what a '/' right after it would mean. Works on the text alone,
// without a full JS parse.
JsCtx next_js_ctx(std::string_view s, JsCtx preceding) {
  while (!s.empty() && (html_space(s.back()) || s.back() == '\v')) s.remove_suffix(1);
  if (s.empty()) return preceding;
  char c = s.back();
  std::size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      // Counts the run of equal signs: "x++" has 2, an even number, and gives DivOp; "x + +" trims
      // to a run of 1 and gives Regexp.
      std::size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      // "x++ /" divides, "x + /re/" starts a regexp.
      return ((n - start) & 1) == 1 ? JsCtx::Regexp : JsCtx::DivOp;
    }
    case '.':
      // A dot behind a digit ends a number, as in "42.", and a number can be divided.
      if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return JsCtx::DivOp;
      return JsCtx::Regexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    case '}':
      return JsCtx::Regexp;
    default: {
      // Collects the whole trailing word, so "return" matches but "$return" does not. After ')' or
      // ']' the word is empty, matches no keyword and gives DivOp.
      std::size_t j = n;
      while (j > 0 && js_ident_part(s[j - 1])) --j;
      std::string_view word = s.substr(j);
      for (auto kw : kRegexpPrecederKeywords) {
        if (kw == word) return JsCtx::Regexp;
      }
      if (word == "void") return JsCtx::Regexp;
      return JsCtx::DivOp;
    }
  }
}

// Handles at most one special character per call. The text before it settles js_ctx first, because
// the '/' case below depends on that value.
Step t_js(Context c, std::string_view s) {
  std::size_t i = s.find_first_of("\"`'/<-#");
  if (i == kNpos) {
    c.js_ctx = next_js_ctx(s, c.js_ctx);
    return {c, s.size()};
  }
  c.js_ctx = next_js_ctx(s.substr(0, i), c.js_ctx);
  switch (s[i]) {
    case '"':
      c.state = State::JSDqStr;
      // The closing delimiter sets DivOp in t_js_delimited, since a finished literal is a value
      // that can be divided.
      c.js_ctx = JsCtx::Regexp;
      break;
    case '\'':
      c.state = State::JSSqStr;
      c.js_ctx = JsCtx::Regexp;
      break;
    case '`':
      c.state = State::JSBqStr;
      c.js_ctx = JsCtx::Regexp;
      break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.state = State::JSLineCmt;
        // The extra step takes in the second character of "//", so the shared return below lands
        // behind the comment opener.
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        c.state = State::JSBlockCmt;
        ++i;
      } else if (c.js_ctx == JsCtx::Regexp) {
        c.state = State::JSRegexp;
      } else if (c.js_ctx == JsCtx::DivOp) {
        // This was a division sign, and an operand comes next, so a further '/' would open a
        // regexp: "a / /b/" is read that way.
        c.js_ctx = JsCtx::Regexp;
      } else {
        // Neither reading is certain here, and the two would need different escaping for what
        // follows, so the template is refused.
        return {Context::error("'/' could start a division or regexp: \"" +
                               std::string(s.substr(i, 32)) + "\""),
                s.size()};
      }
      break;
    case '<':
      if (s.substr(i).starts_with("<!--")) {
        // "<!--" and "-->" open comments that t_line_cmt ends at the line break, the same as "//".
        c.state = State::JSHTMLOpenCmt;
        i += 3;
      }
      break;
    case '-':
      if (s.substr(i).starts_with("-->")) {
        c.state = State::JSHTMLCloseCmt;
        i += 2;
      }
      break;
    case '#':
      if (i + 1 < s.size() && s[i + 1] == '!') {
        c.state = State::JSLineCmt;
        ++i;
      }
      break;
    default:
      break;
  }
  return {c, i + 1};
}

Step t_js_delimited(Context c, std::string_view s) {
  // The delimiter and the backslash are what matter in a literal; a regexp also needs the
  // brackets, because '/' does not end it inside a character class.
  std::string_view specials = "\\\"";
  if (c.state == State::JSSqStr) specials = "\\'";
  if (c.state == State::JSBqStr) specials = "`\\";
  if (c.state == State::JSRegexp) specials = "\\/[]";
  std::size_t k = 0;
  // For "a[/]b/" the '[' sets this, the '/' at 2 is passed over, the ']' clears it and the '/' at
  // 5 ends the regexp.
  bool in_charset = false;
  for (;;) {
    std::size_t i = s.find_first_of(specials, k);
    if (i == kNpos) break;
    switch (s[i]) {
      case '\\':
        // Steps onto the escaped character so that k starts behind it; this is why \" does not
        // close a string. A backslash at the end is an error, since its partner would come from a
        // different run.
        ++i;
        if (i == s.size()) {
          return {Context::error("unfinished escape sequence in JS string: \"" +
                                 std::string(s.substr(0, 32)) + "\""),
                  s.size()};
        }
        break;
      case '[':
        in_charset = true;
        break;
      case ']':
        in_charset = false;
        break;
      case '/':
        // "</script" inside a regexp does not end it: it is escaped later.
        if (i > 0 && i + 7 <= s.size() && ascii::to_lower(s.substr(i - 1, 8)) == "</script") {
          ++i;
        } else if (!in_charset) {
          c.state = State::JS;
          c.js_ctx = JsCtx::DivOp;
          return {c, i + 1};
        }
        break;
      default:
        if (!in_charset) {
          c.state = State::JS;
          c.js_ctx = JsCtx::DivOp;
          return {c, i + 1};
        }
    }
    k = i + 1;
  }
  // in_charset lives just for this call, so a class left open could not be continued correctly in
  // the next run.
  if (in_charset) {
    return {
        Context::error("unfinished JS regexp charset: \"" + std::string(s.substr(0, 32)) + "\""),
        s.size()};
  }
  return {c, s.size()};
}

Step t_block_cmt(Context c, std::string_view s) {
  std::size_t i = s.find("*/");
  if (i == kNpos) return {c, s.size()};
  // Block comments of both languages share this function, so the state on entry tells which one to
  // go back to. js_ctx is left as it was.
  c.state = c.state == State::JSBlockCmt ? State::JS : State::CSS;
  return {c, i + 2};
}

Step t_line_cmt(Context c, std::string_view s) {
  std::size_t i;
  State end;
  if (c.state == State::CSSLineCmt) {
    i = s.find_first_of("\n\f\r");
    end = State::CSS;
  } else {
    i = s.find_first_of("\n\r");
    // These are U+2028 and U+2029 in UTF-8, which JS counts as line terminators and CSS does not.
    std::size_t ls = s.find("\xE2\x80\xA8");
    std::size_t ps = s.find("\xE2\x80\xA9");
    // npos is the largest size_t, so a terminator that was not found loses to one that was, and
    // the minimum is npos when none exists.
    i = std::min({i, ls, ps});
    end = State::JS;
  }
  if (i == kNpos) return {c, s.size()};
  c.state = end;
  // The line terminator is not part of the comment.
  return {c, i};
}

bool ends_with_css_keyword(std::string_view b, std::string_view kw) {
  if (b.size() < kw.size()) return false;
  std::size_t i = b.size() - kw.size();
  if (!equal_fold(b.substr(i), kw)) return false;
  // Nothing stands before the keyword, so "url" alone matches. The test below accepts "a:url" and
  // turns down "curl" and "my-url".
  if (i == 0) return true;
  char c = b[i - 1];
  // The keyword must not be the end of a longer name.
  return !(ascii_alnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80);
}

Step t_css(Context c, std::string_view s) {
  std::size_t k = 0;
  for (;;) {
    std::size_t i = s.find_first_of("(\"'/", k);
    if (i == kNpos) return {c, s.size()};
    switch (s[i]) {
      case '(': {
        // Blanks between the keyword and '(' are dropped before the test, so "url (" is treated as
        // a URL as well.
        std::string_view p = s.substr(0, i);
        while (!p.empty() && html_space(p.back())) p.remove_suffix(1);
        if (ends_with_css_keyword(p, "url")) {
          // Skips blanks behind '(' to see whether a quote follows. The quote is consumed with
          // them, so t_css_str starts at the first byte of the URL and looks for the matching end.
          std::size_t j = eat_space(s, i + 1);
          if (j != s.size() && s[j] == '"') {
            c.state = State::CSSDqURL;
            ++j;
          } else if (j != s.size() && s[j] == '\'') {
            c.state = State::CSSSqURL;
            ++j;
          } else {
            c.state = State::CSSURL;
          }
          return {c, j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c.state = State::CSSLineCmt;
            return {c, i + 2};
          }
          if (s[i + 1] == '*') {
            c.state = State::CSSBlockCmt;
            return {c, i + 2};
          }
        }
        break;
      case '"':
        c.state = State::CSSDqStr;
        return {c, i + 1};
      case '\'':
        c.state = State::CSSSqStr;
        return {c, i + 1};
    }
    // The character started nothing, such as the '/' in "12px/1.5", so the scan goes on behind it.
    k = i + 1;
  }
}

Step t_css_str(Context c, std::string_view s) {
  std::string_view end_and_esc;
  switch (c.state) {
    case State::CSSDqStr:
    case State::CSSDqURL:
      end_and_esc = "\\\"";
      break;
    case State::CSSSqStr:
    case State::CSSSqURL:
      end_and_esc = "\\'";
      break;
    default:
      // Without quotes, a blank or ')' ends the URL.
      end_and_esc = "\\\t\n\f\r )";
      break;  // unquoted url(...)
  }
  std::size_t k = 0;
  for (;;) {
    std::size_t i = s.find_first_of(end_and_esc, k);
    if (i == kNpos) {
      // The value goes on past this run. t_url records how far into the URL it has come, and this
      // applies to quoted strings as well as to url(...).
      auto [c2, n] = t_url(c, s.substr(k));
      return {c2, k + n};
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) {
        return {Context::error("unfinished escape sequence in CSS string: \"" +
                               std::string(s.substr(0, 32)) + "\""),
                s.size()};
      }
    } else {
      c.state = State::CSS;
      return {c, i + 1};
    }
    c = t_url(c, s.substr(0, i + 1)).first;
    k = i + 1;
  }
}

Step t_error(Context c, std::string_view s) { return {c, s.size()}; }

// Runs one step for the current state and may consume just part of s. Callers feed the remainder
// back with the returned context until it is used up.
Step transition(const Context& c, std::string_view s) {
  switch (c.state) {
    case State::Text:
      return t_text(c, s);
    case State::Tag:
      return t_tag(c, s);
    case State::AttrName:
      return t_attr_name(c, s);
    case State::AfterName:
      return t_after_name(c, s);
    case State::BeforeValue:
      return t_before_value(c, s);
    case State::HTMLCmt:
      return t_html_cmt(c, s);
    case State::RCDATA:
    case State::Attr:
      return t_attr(c, s);
    case State::URL:
      return t_url(c, s);
    case State::JS:
      return t_js(c, s);
    case State::JSDqStr:
    case State::JSSqStr:
    case State::JSBqStr:
    case State::JSRegexp:
      return t_js_delimited(c, s);
    case State::JSBlockCmt:
    case State::CSSBlockCmt:
      return t_block_cmt(c, s);
    case State::JSLineCmt:
    case State::JSHTMLOpenCmt:
    case State::JSHTMLCloseCmt:
    case State::CSSLineCmt:
      return t_line_cmt(c, s);
    case State::CSS:
      return t_css(c, s);
    case State::CSSDqStr:
    case State::CSSSqStr:
    case State::CSSDqURL:
    case State::CSSSqURL:
    case State::CSSURL:
      return t_css_str(c, s);
    case State::Error:
    // Both states swallow the rest unchanged, so an error stays in the context with its message.
    case State::Dead:
      return t_error(c, s);
  }
  return t_error(c, s);
}

// Decodes HTML character references, enough for the attribute values that
// template text holds: named &quot; &amp; &lt; &gt; &apos; and numeric ones.
std::string unescape_html(std::string_view s) {
  if (s.find('&') == kNpos) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t semi = s.find(';', i);
    // Bounds a reference to 9 characters between '&' and ';'. That also keeps the number well
    // inside a long: at most 8 decimal or 7 hex digits remain.
    if (semi == kNpos || semi - i > 10) {
      out += s[i];
      continue;
    }
    std::string_view ref = s.substr(i + 1, semi - i - 1);
    long code = -1;
    if (ref == "quot") code = '"';
    if (ref == "amp") code = '&';
    if (ref == "lt") code = '<';
    if (ref == "gt") code = '>';
    if (ref == "apos") code = '\'';
    if (ref.size() > 1 && ref[0] == '#') {
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      std::string digits(ref.substr(hex ? 2 : 1));
      char* end = nullptr;
      code = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, hex ? 16 : 10);
      // Rejects empty digits, where end is still null, and trailing junk: "&#3z;" stops at the 'z'
      // and stays as written.
      if (end == nullptr || *end != '\0') code = -1;
    }
    if (code < 0 || code > 0x10FFFF) {
      out += s[i];
      continue;
    }
    auto r = static_cast<unsigned long>(code);
    append_utf8(out, static_cast<std::uint32_t>(r));
    // Jumps to the ';', so decoded output is not decoded again: "&amp;lt;" becomes "&lt;" and not
    // "<".
    i = semi;
  }
  return out;
}

std::string_view delim_ends(Delim d) {
  switch (d) {
    case Delim::DoubleQuote:
      return "\"";
    case Delim::SingleQuote:
      return "'";
    // Callers come here with a delimiter set, so this is the unquoted case.
    default:
      return " \t\n\f\r>";
  }
}

bool is_js_type(std::string_view mime) {
  // "Text/JavaScript; charset=utf-8" becomes "text/javascript". Without a ';' find gives npos and
  // substr keeps the whole text.
  std::string m = ascii::to_lower(mime.substr(0, mime.find(';')));
  while (!m.empty() && html_space(m.back())) m.pop_back();
  std::size_t b = 0;
  while (b < m.size() && html_space(m[b])) ++b;
  m.erase(0, b);
  for (auto t : kJsTypes) {
    if (t == m) return true;
  }
  return false;
}

}  // namespace

std::pair<Context, std::size_t> context_after_text(const Context& c, std::string_view s) {
  if (c.delim == Delim::None) {
    auto [c1, i] = t_special_tag_end(c, s);
    // An end tag of the special element is next: all before it is consumed.
    if (i == 0) return {c1, 0};
    // Cuts the text at the end tag, so the JS or CSS rules do not read into the mark-up behind it.
    return transition(c, s.substr(0, i));
  }
  // Inside an attribute value.
  std::size_t i = s.find_first_of(delim_ends(c.delim));
  if (i == kNpos) i = s.size();
  if (c.delim == Delim::SpaceOrTagEnd) {
    // Browsers differ on these in unquoted values, so refuse them.
    std::size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != kNpos) {
      return {Context::error("\"" + std::string(1, s[j]) + "\" in unquoted attr: \"" +
                             std::string(s.substr(0, i)) + "\""),
              s.size()};
    }
  }
  if (i == s.size()) {
    // Still in the value: decode it so the value's own rules see
    // onclick="alert(&quot;Hi!&quot;)" as the browser will.
    Context d = c;
    std::string u = unescape_html(s);
    std::string_view rest = u;
    // One run can cross several states, for instance from JS into a string and back. A step that
    // consumes nothing, such as t_line_cmt at a line break, changes the state, so the loop ends.
    while (!rest.empty()) {
      auto [c1, n] = transition(d, rest);
      d = c1;
      rest.remove_prefix(n);
    }
    return {d, s.size()};
  }
  Element element = c.element;
  // A script whose type is not JavaScript does not hold JS.
  if (c.state == State::Attr && c.element == Element::Script && c.attr == AttrKind::ScriptType &&
      !is_js_type(s.substr(0, i))) {
    // With no element, the body that follows the tag is not handed to the JS rules.
    element = Element::None;
  }
  // An unquoted value ends at a blank or '>' that stays unread, because t_tag needs to see the
  // '>'.
  if (c.delim != Delim::SpaceOrTagEnd) ++i;  // the closing quote
  Context d;
  d.state = State::Tag;
  d.element = element;
  return {d, i};
}

// Makes the moves that need no input, for a point where something other than template text comes
// next. After "<a href=" the state is BeforeValue; nudge turns it into State::URL with an unquoted
// delimiter.
Context nudge(Context c) {
  switch (c.state) {
    case State::Tag:
      c.state = State::AttrName;
      break;
    case State::BeforeValue:
      c.state = attr_start_state(c.attr);
      c.delim = Delim::SpaceOrTagEnd;
      c.attr = AttrKind::None;
      break;
    case State::AfterName:
      c.state = State::AttrName;
      c.attr = AttrKind::None;
      break;
    default:
      break;
  }
  return c;
}

// Walks the mark-up with the same transitions, so "I <3 U" is kept whole and the '>' in
// title="1>2" does not end the tag.
std::string strip_tags(std::string_view html) {
  std::string b;
  Context c;
  std::size_t i = 0;
  bool all_text = true;
  while (i != html.size()) {
    if (c.delim == Delim::None) {
      State st = c.state;
      // Element content is read as RCDATA rather than parsed as JS or CSS.
      if (c.element != Element::None && !is_in_tag(st)) st = State::RCDATA;
      Context cs = c;
      cs.state = st;
      auto [d, nread] = transition(cs, html.substr(i));
      std::size_t i1 = i + nread;
      if (c.state == State::Text || c.state == State::RCDATA) {
        std::size_t j = i1;
        if (d.state != c.state) {
          // The step consumed the tag name too, so this walks back to the '<'. For "Hi <b" i1 is
          // 5, the '<' is at 3, and "Hi " is kept.
          for (std::size_t j1 = j; j1 > i; --j1) {
            if (html[j1 - 1] == '<') {
              j = j1 - 1;
              break;
            }
          }
        }
        b.append(html.substr(i, j - i));
      } else {
        all_text = false;
      }
      c = d;
      i = i1;
      continue;
    }
    // Skips the attribute value in one go without looking inside. If it is not closed, the rest of
    // the input is dropped.
    std::size_t i1 = html.find_first_of(delim_ends(c.delim), i);
    if (i1 == kNpos) break;
    if (c.delim != Delim::SpaceOrTagEnd) ++i1;
    Context d;
    d.state = State::Tag;
    d.element = c.element;
    c = d;
    i = i1;
  }
  if (all_text) return std::string(html);
  if (c.state == State::Text || c.state == State::RCDATA) b.append(html.substr(i));
  return b;
}

}  // namespace vell::tmpl
