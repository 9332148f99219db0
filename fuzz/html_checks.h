// What any mark-up that reaches the page must satisfy, checked on a parse
// of it: no element that runs or embeds something, no event handler, no
// script URL.
#pragma once

#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "html/dom.h"

namespace vell::fuzz {

// A URL's scheme as a browser reads it: white space and control characters
// anywhere before the colon are skipped, letters fold.
inline std::string url_scheme(std::string_view url) {
  std::string scheme;
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20) continue;
    if (c == ':') return scheme;
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  return {};
}

inline bool is_url_attribute(std::string_view name) {
  constexpr std::array<std::string_view, 9> kUrl = {
      "href", "src", "action", "formaction", "xlink:href", "poster", "cite", "background", "data"};
  for (auto u : kUrl) {
    if (name == u) return true;
  }
  return false;
}

inline void check_safe_markup(const html::Node& root) {
  constexpr std::array<std::string_view, 10> kActive = {
      "script", "iframe", "frame", "frameset", "object", "embed", "base", "meta", "link", "applet"};
  std::vector<const html::Node*> stack{&root};
  while (!stack.empty()) {
    const html::Node* n = stack.back();
    stack.pop_back();
    if (n->is_element()) {
      for (auto name : kActive) FUZZ_CHECK(n->name() != name);
      for (const auto& a : n->attrs()) {
        std::string name = a.name;
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        FUZZ_CHECK(!name.starts_with("on"));
        if (is_url_attribute(name)) {
          std::string scheme = url_scheme(a.value);
          FUZZ_CHECK(scheme != "javascript" && scheme != "vbscript");
        }
      }
    }
    for (const html::Node* c : n->children()) stack.push_back(c);
  }
}

}  // namespace vell::fuzz
