// Contexts: their names in messages, the element and attribute tables.
#include "tmpl/context.h"

#include <array>
#include <cctype>
#include <string>

#include "core/ascii.h"

namespace vell::tmpl {

namespace {

constexpr std::size_t kNpos = std::string_view::npos;

// Indexed by the numeric value of State, so the order here must follow the enum exactly. A state
// added or moved in the enum needs the same change here, or messages and mangled names carry the
// wrong state. The three tables after this one depend on their enums in the same way.
constexpr std::array<std::string_view, 28> kStateNames{
    "stateText",        "stateTag",           "stateAttrName",
    "stateAfterName",   "stateBeforeValue",   "stateHTMLCmt",
    "stateRCDATA",      "stateAttr",          "stateURL",
    "stateJS",          "stateJSDqStr",       "stateJSSqStr",
    "stateJSBqStr",     "stateJSRegexp",      "stateJSBlockCmt",
    "stateJSLineCmt",   "stateJSHTMLOpenCmt", "stateJSHTMLCloseCmt",
    "stateCSS",         "stateCSSDqStr",      "stateCSSSqStr",
    "stateCSSDqURL",    "stateCSSSqURL",      "stateCSSURL",
    "stateCSSBlockCmt", "stateCSSLineCmt",    "stateError",
    "stateDead"};
constexpr std::array<std::string_view, 4> kDelimNames{"delimNone", "delimDoubleQuote",
                                                      "delimSingleQuote", "delimSpaceOrTagEnd"};
constexpr std::array<std::string_view, 4> kUrlPartNames{"urlPartNone", "urlPartPreQuery",
                                                        "urlPartQueryOrFrag", "urlPartUnknown"};
constexpr std::array<std::string_view, 3> kJsCtxNames{"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
constexpr std::array<std::string_view, 5> kAttrNames{"attrNone", "attrScript", "attrScriptType",
                                                     "attrStyle", "attrURL"};

struct ElementInfo {
  std::string_view name;
  Element element;
  State content;  // the state of the element's content
};
// Rows are looked up by the numeric value of Element, so they must stay in the enum's order. The
// element field serves the opposite lookup, from name to value, in element_named.
constexpr std::array<ElementInfo, 5> kElements{{
    {"", Element::None, State::Text},
    {"script", Element::Script, State::JS},
    {"style", Element::Style, State::CSS},
    {"textarea", Element::Textarea, State::RCDATA},
    {"title", Element::Title, State::RCDATA},
}};

const ElementInfo& element_info(Element e) { return kElements[static_cast<std::size_t>(e)]; }

struct AttrInfo {
  std::string_view name;
  AttrContent content;
};
// Attributes whose values are not plain text, and plain ones that the name
// heuristics below would otherwise misjudge.
constexpr AttrInfo kAttrs[] = {
    {"accept-charset", AttrContent::Unsafe},
    {"action", AttrContent::URL},
    {"archive", AttrContent::URL},
    {"async", AttrContent::Unsafe},
    {"background", AttrContent::URL},
    {"challenge", AttrContent::Unsafe},
    {"charset", AttrContent::Unsafe},
    {"cite", AttrContent::URL},
    {"classid", AttrContent::URL},
    {"codebase", AttrContent::URL},
    {"content", AttrContent::Unsafe},
    {"crossorigin", AttrContent::Unsafe},
    {"data", AttrContent::URL},
    {"defer", AttrContent::Unsafe},
    {"enctype", AttrContent::Unsafe},
    {"form", AttrContent::Unsafe},
    {"formaction", AttrContent::URL},
    {"formenctype", AttrContent::Unsafe},
    {"formmethod", AttrContent::Unsafe},
    {"formnovalidate", AttrContent::Unsafe},
    {"href", AttrContent::URL},
    {"http-equiv", AttrContent::Unsafe},
    {"icon", AttrContent::URL},
    {"keytype", AttrContent::Unsafe},
    {"language", AttrContent::Unsafe},
    {"longdesc", AttrContent::URL},
    {"manifest", AttrContent::URL},
    {"method", AttrContent::Unsafe},
    {"novalidate", AttrContent::Unsafe},
    {"open", AttrContent::Plain},
    {"optimum", AttrContent::Plain},
    {"pattern", AttrContent::Unsafe},
    {"poster", AttrContent::URL},
    {"profile", AttrContent::URL},
    {"rel", AttrContent::Unsafe},
    {"sandbox", AttrContent::Unsafe},
    {"src", AttrContent::URL},
    {"srcdoc", AttrContent::Unsafe},
    {"srclang", AttrContent::Plain},
    {"srcset", AttrContent::URL},
    {"style", AttrContent::CSS},
    {"type", AttrContent::Unsafe},
    {"usemap", AttrContent::URL},
    {"value", AttrContent::Unsafe},
    {"xmlns", AttrContent::URL},
};

}  // namespace

bool is_comment(State s) {
  switch (s) {
    case State::HTMLCmt:
    case State::JSBlockCmt:
    case State::JSLineCmt:
    case State::JSHTMLOpenCmt:
    case State::JSHTMLCloseCmt:
    case State::CSSBlockCmt:
    case State::CSSLineCmt:
      return true;
    default:
      return false;
  }
}

// Of the attribute value states only Attr counts. While a value is scanned as a URL, script or
// style, the state is that language's own and the answer is false.
bool is_in_tag(State s) {
  switch (s) {
    case State::Tag:
    case State::AttrName:
    case State::AfterName:
    case State::BeforeValue:
    case State::Attr:
      return true;
    default:
      return false;
  }
}

// Regular expression literals count along with the three kinds of string; script comments and
// plain script code do not.
bool is_in_script_literal(State s) {
  return s == State::JSDqStr || s == State::JSSqStr || s == State::JSBqStr || s == State::JSRegexp;
}

// Every part is written, even those at their "none" value. Plain code in a script element reads
// "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript}", and an error's text would
// follow before the closing brace.
std::string Context::to_string() const {
  std::string s = "{";
  s += kStateNames[static_cast<std::size_t>(state)];
  s += ' ';
  s += kDelimNames[static_cast<std::size_t>(delim)];
  s += ' ';
  s += kUrlPartNames[static_cast<std::size_t>(url_part)];
  s += ' ';
  s += kJsCtxNames[static_cast<std::size_t>(js_ctx)];
  s += ' ';
  s += kAttrNames[static_cast<std::size_t>(attr)];
  s += " element";
  std::string_view e = element_info(element).name;
  if (e.empty()) {
    s += "None";
  } else {
    // The table holds lower-case names, so the first letter is raised to give "elementScript".
    s += ascii::to_upper(e[0]);
    s += e.substr(1);
  }
  if (err) s += " " + *err;
  s += '}';
  return s;
}

// Builds a distinct template name for each context by appending its parts to the original name.
// Unlike to_string it leaves out parts at their "none" value and keeps the element in lower case:
// "row" in plain script code becomes "row$htmltemplate_stateJS_elementscript". A default context
// returns the name unchanged.
std::string Context::mangle(std::string_view name) const {
  if (*this == Context{}) return std::string(name);
  std::string s(name);
  s += "$htmltemplate_";
  s += kStateNames[static_cast<std::size_t>(state)];
  if (delim != Delim::None) s += "_" + std::string(kDelimNames[static_cast<std::size_t>(delim)]);
  if (url_part != UrlPart::None)
    s += "_" + std::string(kUrlPartNames[static_cast<std::size_t>(url_part)]);
  // Regexp plays the part of "none" here, so only the other two values add a suffix. After a
  // value, where a slash means division, the name gains "_jsCtxDivOp" and stays apart from the
  // Regexp one.
  if (js_ctx != JsCtx::Regexp)
    s += "_" + std::string(kJsCtxNames[static_cast<std::size_t>(js_ctx)]);
  if (attr != AttrKind::None) s += "_" + std::string(kAttrNames[static_cast<std::size_t>(attr)]);
  if (element != Element::None) s += "_element" + std::string(element_info(element).name);
  return s;
}

// Decides how an attribute's value is to be treated, in order: strip a prefix, look in the table,
// then guess from the name. Comparisons are exact and in lower case, so the name must arrive in
// lower case. "data-href" and "xlink:href" both reduce to "href" and give URL, and "data-onclick"
// reduces to "onclick" and gives JS.
AttrContent attr_type(std::string_view name) {
  std::string n(name);
  if (n.starts_with("data-")) {
    n.erase(0, 5);
  } else if (std::size_t colon = n.find(':'); colon != kNpos) {
    // A namespace declaration such as "xmlns:svg" is settled before its prefix is dropped, since
    // "svg" alone would end up as Plain.
    if (n.substr(0, colon) == "xmlns") return AttrContent::URL;
    n.erase(0, colon + 1);
  }
  // The table must come before the guesses: "srclang" contains "src" but is listed as Plain, and
  // "srcdoc" is listed as Unsafe, so neither is taken for a URL.
  for (const AttrInfo& a : kAttrs) {
    if (a.name == n) return a.content;
  }
  // Any unlisted name beginning with "on" counts as an event handler, and this test comes before
  // the URL one, so "onurlchange" is JS.
  if (n.starts_with("on")) return AttrContent::JS;
  // Custom attributes such as data-src or g:tweetUrl that hold URLs.
  if (n.find("src") != kNpos || n.find("uri") != kNpos || n.find("url") != kNpos)
    return AttrContent::URL;
  return AttrContent::Plain;
}

State element_content(Element e) { return kElements[static_cast<std::size_t>(e)].content; }

std::string_view element_name(Element e) { return kElements[static_cast<std::size_t>(e)].name; }

// Expects a lower-case name. Names outside the table, such as "div", give None, whose content
// state is ordinary Text; the empty name is that row's placeholder and is never matched.
Element element_named(std::string_view lower_name) {
  for (const ElementInfo& e : kElements) {
    if (!e.name.empty() && e.name == lower_name) return e.element;
  }
  return Element::None;
}

}  // namespace vell::tmpl
