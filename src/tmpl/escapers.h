// The escaping functions that the contextual escaper attaches to actions:
// each turns a printed value into text that is safe, and keeps its meaning,
// in one place of an HTML document (element text, attribute, URL, CSS, JS).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The name of an escaper in messages.
std::string_view escaper_name(EscaperId id);

// Appends the escaped form of `v` to `out`.
void apply_escaper(EscaperId id, const Value& v, std::string& out);

// The value of the text functions html, js and urlquery (Go-compatible).
void html_escape(std::string& out, std::string_view s);
void js_escape(std::string& out, std::string_view s);
void query_escape(std::string& out, std::string_view s);

}  // namespace vell::tmpl
