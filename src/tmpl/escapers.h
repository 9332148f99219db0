// The escaping functions that the contextual escaper attaches to actions:
// each turns a printed value into text that is safe, and keeps its meaning,
// in one place of an HTML document (element text, attribute, URL, CSS, JS).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tmpl/bounded_text.h"
#include "tmpl/value.h"

namespace vell::tmpl {

enum class EscaperId : std::uint8_t {
  Html,           // element text; trusted HTML passes
  Rcdata,         // title and textarea text
  Attr,           // quoted attribute value
  Nospace,        // unquoted attribute value
  HtmlName,       // attribute name
  UrlFilter,      // refuses unsafe URL schemes
  UrlNormalizer,  // percent-encodes what a URL must not hold
  UrlEscaper,     // percent-encodes a query or fragment part
  CssEscaper,     // inside a CSS string
  CssValue,       // a CSS value; trusted CSS passes
  JsVal,          // a JS value, written as a literal
  JsStr,          // inside a JS string
  JsTmplLit,      // inside a JS template literal
  JsRegexp,       // inside a JS regular expression
  Comment,        // inside a comment: prints nothing
  // The user's own escaping functions when they end a pipeline.
  FuncHtml,
  FuncUrlquery,
};

// The escapers of one action, in order: never more than a few, so they are
// kept inline rather than allocated.
class EscaperChain {
 public:
  void push_back(EscaperId id) { ids_[size_++] = id; }
  void erase_front() {
    for (std::size_t i = 1; i < size_; ++i) ids_[i - 1] = ids_[i];
    --size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  EscaperId& operator[](std::size_t i) { return ids_[i]; }
  EscaperId operator[](std::size_t i) const { return ids_[i]; }
  EscaperId back() const { return ids_[size_ - 1]; }

 private:
  std::array<EscaperId, 4> ids_{};
  std::uint8_t size_ = 0;
};

// The name of an escaper in messages.
std::string_view escaper_name(EscaperId id);

// Appends the escaped form of `v` to `out`; one that would pass out's
// limit is refused (out.ok() turns false).
void apply_escaper(EscaperId id, const Value& v, BoundedText& out);

// The text functions html, js and urlquery. html writes NUL as U+FFFD and
// ", ', &, <, > as entities; js escapes \, ' and " with a backslash and
// writes <, >, &, = and control characters as \uXXXX, so the text can sit in
// a script string inside HTML; urlquery percent-encodes every byte but ASCII
// letters, digits and -_.~, with a space as "+".
void html_escape(BoundedText& out, std::string_view s);
void js_escape(BoundedText& out, std::string_view s);
void query_escape(BoundedText& out, std::string_view s);

}  // namespace vell::tmpl
