// The tag table and the tokenizer of the pre-scan.
#include "html/prescan_tokens.h"

#include <gumbo.h>

#include <algorithm>
#include <array>

namespace vell::html::scan {
namespace {

// A font element with one of these leaves foreign content.
constexpr std::uint64_t kFontAttrs[] = {hash_name("color"), hash_name("face"), hash_name("size")};

constexpr std::uint32_t kBlock = kSpecial | kClosesP | kBlockEnd | kNoReconstruct;
constexpr std::uint32_t kFmt = kFormatting | kBreakout;
constexpr std::uint32_t kHeadVoid = kVoid | kSpecial | kNoReconstruct;

// HTML elements the model knows, sorted by name. Any other name is an
// ordinary element ("any other start tag").
constexpr TagInfo kTags[] = {
    {"a", Tag::A, kFormatting},
    {"address", Tag::Other, kBlock | kLiPassThrough},
    {"applet", Tag::ObjectLike, kSpecial | kScope | kMarker},
    {"area", Tag::Other, kVoid | kSpecial},
    {"article", Tag::Other, kBlock},
    {"aside", Tag::Other, kBlock},
    {"b", Tag::Other, kFmt},
    {"base", Tag::Other, kHeadVoid | kHead},
    {"basefont", Tag::Other, kHeadVoid | kHead},
    {"bgsound", Tag::Other, kHeadVoid | kHead},
    {"big", Tag::Other, kFmt},
    {"blockquote", Tag::Other, kBlock | kBreakout},
    {"body", Tag::Body, kSpecial | kBreakout | kNoReconstruct},
    {"br", Tag::Br, kVoid | kSpecial | kBreakout},
    {"button", Tag::Button, kSpecial | kBlockEnd},
    {"caption", Tag::Caption, kSpecial | kScope | kMarker | kNoReconstruct},
    {"center", Tag::Other, kBlock | kBreakout},
    {"code", Tag::Other, kFmt},
    {"col", Tag::Col, kVoid | kSpecial | kNoReconstruct},
    {"colgroup", Tag::Colgroup, kSpecial | kNoReconstruct},
    {"dd", Tag::DdDt, kSpecial | kClosesP | kBreakout | kNoReconstruct},
    {"details", Tag::Other, kBlock},
    {"dir", Tag::Other, kBlock},
    {"div", Tag::Other, kBlock | kBreakout | kLiPassThrough},
    {"dl", Tag::Other, kBlock | kBreakout},
    {"dt", Tag::DdDt, kSpecial | kClosesP | kBreakout | kNoReconstruct},
    {"em", Tag::Other, kFmt},
    {"embed", Tag::Other, kVoid | kSpecial | kBreakout},
    {"fieldset", Tag::Other, kBlock},
    {"figcaption", Tag::Other, kBlock},
    {"figure", Tag::Other, kBlock},
    {"font", Tag::Other, kFormatting},
    {"footer", Tag::Other, kBlock},
    {"form", Tag::Form, kSpecial | kClosesP | kNoReconstruct},
    {"frame", Tag::Ignored, kVoid | kSpecial},
    {"frameset", Tag::Ignored, kSpecial},
    {"h1", Tag::Heading, kSpecial | kClosesP | kBreakout | kNoReconstruct},
    {"h2", Tag::Heading, kSpecial | kClosesP | kBreakout | kNoReconstruct},
    {"h3", Tag::Heading, kSpecial | kClosesP | kBreakout | kNoReconstruct},
    {"h4", Tag::Heading, kSpecial | kClosesP | kBreakout | kNoReconstruct},
    {"h5", Tag::Heading, kSpecial | kClosesP | kBreakout | kNoReconstruct},
    {"h6", Tag::Heading, kSpecial | kClosesP | kBreakout | kNoReconstruct},
    {"head", Tag::Ignored, kSpecial | kBreakout},
    {"header", Tag::Other, kBlock},
    {"hgroup", Tag::Other, kBlock},
    {"hr", Tag::Other, kVoid | kSpecial | kClosesP | kBreakout | kNoReconstruct},
    {"html", Tag::Html, kSpecial | kScope | kTableScope},
    {"i", Tag::Other, kFmt},
    {"iframe", Tag::Other, kSpecial | kRawText | kNoReconstruct},
    {"image", Tag::Other, kVoid},
    {"img", Tag::Other, kVoid | kSpecial | kBreakout},
    {"input", Tag::SelectEnd, kVoid | kSpecial},
    {"isindex", Tag::Other, kVoid | kSpecial | kNoReconstruct},
    {"keygen", Tag::SelectEnd, kVoid | kSpecial},
    {"li", Tag::Li, kSpecial | kClosesP | kBreakout | kNoReconstruct},
    {"link", Tag::Other, kHeadVoid | kHead},
    {"listing", Tag::Other, kBlock | kBreakout},
    {"main", Tag::Other, kBlock},
    {"marquee", Tag::ObjectLike, kSpecial | kScope | kMarker},
    {"math", Tag::Math, 0},
    {"menu", Tag::Other, kBlock | kBreakout},
    {"meta", Tag::Other, kHeadVoid | kBreakout | kHead},
    {"nav", Tag::Other, kBlock},
    {"nobr", Tag::Nobr, kFmt},
    {"noembed", Tag::Other, kSpecial | kRawText | kNoReconstruct},
    {"noframes", Tag::Other, kSpecial | kRawText | kNoReconstruct | kHead},
    {"noscript", Tag::Other, kSpecial},
    {"object", Tag::ObjectLike, kSpecial | kScope | kMarker},
    {"ol", Tag::Other, kBlock | kBreakout | kListScope},
    {"optgroup", Tag::Optgroup, 0},
    {"option", Tag::Option, 0},
    {"p", Tag::P, kSpecial | kClosesP | kBreakout | kNoReconstruct | kLiPassThrough},
    {"param", Tag::Other, kHeadVoid},
    {"plaintext", Tag::Plaintext, kSpecial | kClosesP | kNoReconstruct},
    {"pre", Tag::Other, kBlock | kBreakout},
    {"rb", Tag::Ruby, kNoReconstruct},
    {"rp", Tag::Ruby, kNoReconstruct},
    {"rt", Tag::Ruby, kNoReconstruct},
    {"rtc", Tag::Ruby, kNoReconstruct},
    {"ruby", Tag::Other, kBreakout},
    {"s", Tag::Other, kFmt},
    {"script", Tag::Other, kSpecial | kRawText | kNoReconstruct | kHead},
    {"section", Tag::Other, kBlock},
    {"select", Tag::Select, kSpecial},
    {"small", Tag::Other, kFmt},
    {"source", Tag::Other, kHeadVoid},
    {"span", Tag::Other, kBreakout},
    {"strike", Tag::Other, kFmt},
    {"strong", Tag::Other, kFmt},
    {"style", Tag::Other, kSpecial | kRawText | kNoReconstruct | kHead},
    {"sub", Tag::Other, kBreakout},
    {"summary", Tag::Other, kBlock},
    {"sup", Tag::Other, kBreakout},
    {"svg", Tag::Svg, 0},
    {"table", Tag::Table, kSpecial | kScope | kTableScope | kBreakout | kNoReconstruct},
    {"tbody", Tag::RowGroup, kSpecial | kNoReconstruct},
    {"td", Tag::Cell, kSpecial | kScope | kMarker | kNoReconstruct},
    {"template", Tag::Template, kSpecial | kScope | kTableScope | kMarker | kNoReconstruct | kHead},
    {"textarea", Tag::SelectEnd, kSpecial | kRawText | kNoReconstruct},
    {"tfoot", Tag::RowGroup, kSpecial | kNoReconstruct},
    {"th", Tag::Cell, kSpecial | kScope | kMarker | kNoReconstruct},
    {"thead", Tag::RowGroup, kSpecial | kNoReconstruct},
    {"title", Tag::Other, kSpecial | kRawText | kNoReconstruct | kHead},
    {"tr", Tag::Tr, kSpecial | kNoReconstruct},
    {"track", Tag::Other, kHeadVoid},
    {"tt", Tag::Other, kFmt},
    {"u", Tag::Other, kFmt},
    {"ul", Tag::Other, kBlock | kBreakout | kListScope},
    {"var", Tag::Other, kBreakout},
    {"wbr", Tag::Other, kVoid | kSpecial},
    {"xmp", Tag::Other, kSpecial | kClosesP | kRawText},
};

constexpr bool sorted() {
  for (std::size_t i = 1; i < std::size(kTags); ++i) {
    if (!(kTags[i - 1].name < kTags[i].name)) return false;
  }
  return true;
}
static_assert(sorted(), "kTags must stay sorted for the binary search");

}  // namespace

const TagInfo* find_tag(std::string_view lower) {
  auto it = std::lower_bound(std::begin(kTags), std::end(kTags), lower,
                             [](const TagInfo& t, std::string_view n) { return t.name < n; });
  return it != std::end(kTags) && it->name == lower ? it : nullptr;
}

std::uint32_t foreign_flags(Ns ns, std::uint64_t name) {
  constexpr std::uint32_t kPoint = kSpecial | kScope | kIntegration;
  static constexpr std::array<std::uint64_t, 3> svg = {hash_name("foreignobject"),
                                                       hash_name("desc"), hash_name("title")};
  static constexpr std::array<std::uint64_t, 5> math = {
      hash_name("mi"), hash_name("mo"), hash_name("mn"), hash_name("ms"), hash_name("mtext")};
  if (ns == Ns::Svg) return std::ranges::find(svg, name) != svg.end() ? kPoint : 0;
  if (std::ranges::find(math, name) != math.end()) return kPoint;
  return name == hash_name("annotation-xml") ? kSpecial | kScope : 0;
}

bool has_doctype(std::string_view s) {
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (s.compare(i, 4, "<!--") != 0) break;
    std::size_t end = s.find("-->", i + 4);
    if (end == std::string_view::npos) return false;
    i = end + 3;
  }
  constexpr std::string_view kDoctype = "<!doctype";
  if (s.size() - i < kDoctype.size()) return false;
  for (std::size_t k = 0; k < kDoctype.size(); ++k) {
    if (lower(s[i + k]) != kDoctype[k]) return false;
  }
  return true;
}

Token Tokenizer::next() {
  while (i_ < s_.size()) {
    if (s_[i_] != '<') return text(s_.find('<', i_));
    std::size_t at = i_;
    char c = at + 1 < s_.size() ? s_[at + 1] : '\0';
    if (is_alpha(c)) {
      i_ = at + 1;
      return tag(Token::Kind::Start);
    }
    if (c == '/') {
      char d = at + 2 < s_.size() ? s_[at + 2] : '\0';
      if (is_alpha(d)) {
        i_ = at + 2;
        return tag(Token::Kind::End);
      }
      if (at + 2 >= s_.size()) return text(s_.size());
      i_ = d == '>' ? at + 3 : skip_past('>', at + 2);  // "</>" is dropped, else a bogus comment
      continue;
    }
    if (c == '!') {
      if (s_.compare(at + 2, 2, "--") == 0) {
        comment(at + 4);
      } else {
        i_ = skip_past('>', at + 2);  // doctype, CDATA, bogus comment
      }
      continue;
    }
    if (c == '?') {
      i_ = skip_past('>', at + 2);
      continue;
    }
    return text(s_.find('<', at + 1));  // a "<" that starts nothing
  }
  return {};
}

void Tokenizer::skip_raw_text(std::string_view name) {
  while (true) {
    std::size_t j = s_.find("</", i_);
    if (j == std::string_view::npos) {
      i_ = s_.size();
      return;
    }
    std::size_t k = j + 2;
    std::size_t n = 0;
    while (n < name.size() && k + n < s_.size() && lower(s_[k + n]) == name[n]) ++n;
    if (n == name.size() && k + n < s_.size()) {
      char d = s_[k + n];
      if (is_space(d) || d == '/' || d == '>') {
        i_ = k;
        tag(Token::Kind::End);
        return;
      }
    }
    i_ = j + 2;
  }
}

std::size_t Tokenizer::start_tags_left() const {
  std::size_t n = 0;
  for (std::size_t k = i_; k + 1 < s_.size(); ++k) n += s_[k] == '<' && is_alpha(s_[k + 1]);
  return n;
}

Token Tokenizer::text(std::size_t end) {
  if (end == std::string_view::npos) end = s_.size();
  Token t;
  t.kind = Token::Kind::Text;
  for (std::size_t k = i_; k < end && t.blank; ++k) t.blank = is_space(s_[k]);
  i_ = end;
  return t;
}

std::size_t Tokenizer::skip_past(char c, std::size_t from) {
  std::size_t j = s_.find(c, from);
  return j == std::string_view::npos ? s_.size() : j + 1;
}

void Tokenizer::comment(std::size_t from) {
  if (s_.compare(from, 1, ">") == 0) {
    i_ = from + 1;
    return;
  }
  if (s_.compare(from, 2, "->") == 0) {
    i_ = from + 2;
    return;
  }
  for (std::size_t p = from;;) {
    std::size_t j = s_.find("--", p);
    if (j == std::string_view::npos) {
      i_ = s_.size();
      return;
    }
    if (s_.compare(j + 2, 1, ">") == 0) {
      i_ = j + 3;
      return;
    }
    if (s_.compare(j + 2, 2, "!>") == 0) {
      i_ = j + 4;
      return;
    }
    p = j + 1;
  }
}

Token Tokenizer::tag(Token::Kind kind) {
  Token t;
  t.kind = kind;
  attr_names_.clear();
  std::array<char, 16> buf{};
  std::size_t len = 0;
  std::uint64_t h = kFnvBasis;
  while (i_ < s_.size() && !is_space(s_[i_]) && s_[i_] != '/' && s_[i_] != '>') {
    if (len < buf.size()) buf[len] = lower(s_[i_]);
    ++len;
    h = fnv_step(h, s_[i_++]);
  }
  t.name = h;
  t.html_name = kUnknownHtml;
  if (len <= buf.size()) {
    t.info = find_tag(std::string_view(buf.data(), len));
    if (gumbo_tagn_enum(buf.data(), static_cast<unsigned>(len)) != GUMBO_TAG_UNKNOWN)
      t.html_name = h;
  }
  const bool font = t.info != nullptr && t.info->name == "font";
  const bool keep_attr_names = kind == Token::Kind::Start && t.info != nullptr &&
                               (t.info->tag == Tag::Html || t.info->tag == Tag::Body);
  while (true) {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    if (i_ >= s_.size()) return {};
    char c = s_[i_];
    if (c == '>') {
      ++i_;
      return t;
    }
    if (c == '/') {
      ++i_;
      if (i_ < s_.size() && s_[i_] == '>') {
        ++i_;
        t.self_closing = true;
        return t;
      }
      continue;
    }
    // An attribute name (its first character may be "=") ...
    std::uint64_t an = fnv_step(kFnvBasis, s_[i_++]);
    while (i_ < s_.size() && !is_space(s_[i_]) && s_[i_] != '/' && s_[i_] != '>' && s_[i_] != '=') {
      an = fnv_step(an, s_[i_++]);
    }
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    // ... and its value, if any.
    std::uint64_t av = kFnvBasis;
    if (i_ < s_.size() && s_[i_] == '=') {
      ++i_;
      while (i_ < s_.size() && is_space(s_[i_])) ++i_;
      if (i_ >= s_.size()) return {};
      char q = s_[i_];
      if (q == '"' || q == '\'') {
        std::size_t end = s_.find(q, i_ + 1);
        if (end == std::string_view::npos) return {};
        for (std::size_t k = i_ + 1; k < end; ++k)
          av = (av ^ static_cast<unsigned char>(s_[k])) * 1099511628211ull;
        i_ = end + 1;
      } else {
        while (i_ < s_.size() && !is_space(s_[i_]) && s_[i_] != '>') {
          av = (av ^ static_cast<unsigned char>(s_[i_++])) * 1099511628211ull;
        }
      }
    }
    ++t.attributes;
    t.attr_hash += (an ^ (av * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull;
    if (font && std::ranges::find(kFontAttrs, an) != std::end(kFontAttrs)) t.font_attr = true;
    if (keep_attr_names && attr_names_.size() < max_attr_names_) attr_names_.push_back(an);
  }
}

}  // namespace vell::html::scan
