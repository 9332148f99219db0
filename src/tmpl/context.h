// The HTML context model of the escaper: where in a document a point of the
// template text lies (element text, a tag, an attribute value of some kind,
// CSS, JS and their strings and comments), and the transition functions that
// carry a context across a run of template text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vell::tmpl {

enum class State : std::uint8_t {
  Text,
  Tag,
  AttrName,
  AfterName,
  BeforeValue,
  HTMLCmt,
  RCDATA,
  Attr,
  URL,
  JS,
  JSDqStr,
  JSSqStr,
  JSBqStr,
  JSRegexp,
  JSBlockCmt,
  JSLineCmt,
  JSHTMLOpenCmt,
  JSHTMLCloseCmt,
  CSS,
  CSSDqStr,
  CSSSqStr,
  CSSDqURL,
  CSSSqURL,
  CSSURL,
  CSSBlockCmt,
  CSSLineCmt,
  Error,
  Dead,  // after {{break}} or {{continue}}: joins with anything
};

enum class Delim : std::uint8_t { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };
enum class AttrKind : std::uint8_t { None, Script, ScriptType, Style, URL };
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  UrlPart url_part = UrlPart::None;
  JsCtx js_ctx = JsCtx::Regexp;
  AttrKind attr = AttrKind::None;
  Element element = Element::None;
  std::shared_ptr<const std::string> err;  // why, when state is Error

  bool operator==(const Context&) const = default;

  static Context error(std::string msg) {
    Context c;
    c.state = State::Error;
    c.err = std::make_shared<const std::string>(std::move(msg));
    return c;
  }
  // "{stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone elementNone}"
  std::string to_string() const;
  // The name of the copy of template `name` escaped for this context.
  std::string mangle(std::string_view name) const;
};

bool is_comment(State s);
bool is_in_tag(State s);
bool is_in_script_literal(State s);

// Carries `c` over a prefix of `s`; returns the new context and the number
// of bytes consumed (at least one unless the context changes).
std::pair<Context, std::size_t> context_after_text(const Context& c, std::string_view s);

// How an action right at a tag boundary is read: `<a {{.}}` is an attribute
// name, `<a href={{.}}` an unquoted value.
Context nudge(Context c);

// What kind of value an attribute holds, by its lower-case name.
enum class AttrContent : std::uint8_t { Plain, URL, CSS, JS, Unsafe };
AttrContent attr_type(std::string_view name);

// The content state of an element ("script" holds JS), its lower-case name,
// and the element of a lower-case tag name (None for ordinary elements).
State element_content(Element e);
std::string_view element_name(Element e);
Element element_named(std::string_view lower_name);

// The text of an HTML fragment without its tags and comments.
std::string strip_tags(std::string_view html);

}  // namespace vell::tmpl
