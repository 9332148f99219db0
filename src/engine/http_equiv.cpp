#include "engine/http_equiv.h"

#include "core/ascii.h"

namespace vell::engine {

namespace {

constexpr std::string_view kMeta = "<meta";
constexpr std::string_view kName = "http-equiv";

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool equal_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii::to_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// Walks the attributes of the tag whose name ends at `at`, as the HTML
// tokenizer splits them, calling `found` with the offset of each attribute
// name that reads http-equiv. Returns where the tag ends.
template <typename Found>
std::size_t scan_tag(std::string_view html, std::size_t at, Found found) {
  std::size_t i = at;
  const std::size_t n = html.size();
  while (i < n) {
    while (i < n && (space(html[i]) || html[i] == '/')) ++i;
    if (i >= n || html[i] == '>') return i;
    // An attribute name: up to white space, '/', '>' or '=' (a first '='
    // belongs to the name).
    std::size_t name = i++;
    while (i < n && !space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
    if (i - name == kName.size() && equal_ci(html, name, kName)) found(name);
    while (i < n && space(html[i])) ++i;
    if (i >= n || html[i] != '=') continue;
    ++i;
    while (i < n && space(html[i])) ++i;
    if (i < n && (html[i] == '"' || html[i] == '\'')) {
      auto close = html.find(html[i], i + 1);
      if (close == std::string_view::npos) return n;
      i = close + 1;
    } else {
      while (i < n && !space(html[i]) && html[i] != '>') ++i;
    }
  }
  return n;
}

// Calls `found` for each http-equiv attribute of a meta start tag; stops
// early when it returns true.
template <typename Found>
void each_http_equiv(std::string_view html, Found found) {
  std::size_t at = 0;
  while (true) {
    at = html.find('<', at);
    if (at == std::string_view::npos) return;
    std::size_t end = at + kMeta.size();
    if (!equal_ci(html, at, kMeta) || end >= html.size() ||
        !(space(html[end]) || html[end] == '/' || html[end] == '>')) {
      ++at;
      continue;
    }
    bool stop = false;
    at = scan_tag(html, end, [&](std::size_t name) { stop = stop || found(name); });
    if (stop) return;
  }
}

}  // namespace

bool disarm_http_equiv(std::string& html) {
  bool changed = false;
  each_http_equiv(html, [&](std::size_t name) {
    html[name] = 'x';
    changed = true;
    return false;
  });
  return changed;
}

bool has_http_equiv(std::string_view html) {
  bool any = false;
  each_http_equiv(html, [&](std::size_t) { return any = true; });
  return any;
}

}  // namespace vell::engine
