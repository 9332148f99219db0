// The HTML sanitiser: an allow-list policy for user-generated content,
// applied to a parse tree. Owns the policy tables (sanitize.cpp); the value
// patterns of attributes and the URL rules are in value_patterns.h.
//
// Kept: the allowed elements with their allowed attributes whose values fit
// their patterns, text, and the custom qr-code and bar-code elements with
// their attributes. Removed with their content: script, title, iframe, object
// and the like. Every other element (html, head and body included) is
// unwrapped: its tags go, its content stays. Comments and the doctype go.
// Style elements survive with their CSS text.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "html/dom.h"

namespace vell::html {

struct ElementRule;

class Sanitizer {
 public:
  // Builds the policy once; a Sanitizer is immutable afterwards and may be
  // used from any number of threads at once.
  Sanitizer();

  // Cleans an HTML document or fragment; cleaning the result again changes
  // nothing. Fails only when the parse does (HTML too complex to parse, see
  // kTooComplexCode) or the context ends.
  Result<std::string> sanitize(std::string_view html, const ContextPtr& ctx) const;

  // Cleans a parsed tree in place, below its root; fails only when the
  // context ends, leaving the tree half-cleaned (not to be used).
  Result<> sanitize_tree(Document& doc, const ContextPtr& ctx) const;

 private:
  enum class Action { Keep, Unwrap, Remove };
  // One parse, clean and serialisation.
  Result<std::string> clean_once(std::string_view html, const ContextPtr& ctx) const;
  // Filters the attributes of a kept element; `rule` is set when kept.
  Action decide(Node& element, const ElementRule*& rule) const;
  void filter_attributes(Node& element, const ElementRule& rule) const;

  std::unordered_map<std::string_view, const ElementRule*> elements_;
};

}  // namespace vell::html
