#include "html/escape.h"

#include <array>

#include "core/ascii.h"

namespace vell::html {

namespace {

constexpr struct {
  char ch;
  std::string_view entity;
} kEscapes[] = {
    {'&', "&amp;"}, {'\'', "&#39;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"},
};

std::string_view entity_of(char c) {
  for (const auto& e : kEscapes) {
    if (e.ch == c) return e.entity;
  }
  return {};
}

constexpr std::array<std::string_view, 8> kCssFunctions = {"rgb",  "rgba", "hsl", "hsla",
                                                           "calc", "min",  "max", "clamp"};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_css_function(std::string_view name) {
  for (auto f : kCssFunctions) {
    if (ascii::equal_fold(name, f)) return true;
  }
  return false;
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto entity = entity_of(s[i]);
    if (entity.empty()) continue;
    out.append(s.substr(start, i - start));
    out.append(entity);
    start = i + 1;
  }
  out.append(s.substr(start));
}

std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_escaped(out, s);
  return out;
}

bool is_plain_css_value(std::string_view value) {
  int depth = 0;
  std::size_t word = 0;  // start of the current run of letters and digits
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (is_letter(c) || is_digit(c)) continue;
    if (c == '(') {
      // A function: its name is the word just before, and it must be ours.
      if (!is_css_function(value.substr(word, i - word))) return false;
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return false;
    } else if (c != ' ' && c != '#' && c != '%' && c != '.' && c != ',' && c != '-' && c != '+' &&
               c != '/') {
      // No '*' either: after a '/' it would open a comment that swallows
      // the declarations that follow.
      return false;
    }
    word = i + 1;
  }
  return depth == 0;
}

}  // namespace vell::html
