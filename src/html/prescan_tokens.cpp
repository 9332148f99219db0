// The tag table and the tokenizer of the pre-scan.
#include "html/prescan_tokens.h"

#include <gumbo.h>

#include <algorithm>
#include <array>

namespace vell::html::scan {
namespace {

// A font element with one of these leaves foreign content.
constexpr std::uint64_t kFontAttrs[] = {hash_name("color"), hash_name("face"), hash_name("size")};

// Blocks do not re-create formatting elements themselves; the first text inside them does, through
// Model::text.
constexpr std::uint32_t kBlock = KSpecial | KClosesP | KBlockEnd | KNoReconstruct;
// The entries for a and font use KFormatting alone: an a stays in foreign content, and a font
// leaves it only with one of kFontAttrs.
constexpr std::uint32_t kFmt = KFormatting | KBreakout;
// KHead is left out because param, source and track share these flags, yet must settle what a
// template holds.
constexpr std::uint32_t kHeadVoid = KVoid | KSpecial | KNoReconstruct;

// HTML elements the model knows, sorted by name. Any other name is an
// ordinary element ("any other start tag").
constexpr TagInfo kTags[] = {
    {"a", Tag::A, KFormatting},
    {"address", Tag::Other, kBlock | KLiPassThrough},
    {"applet", Tag::ObjectLike, KSpecial | KScope | KMarker},
    {"area", Tag::Other, KVoid | KSpecial},
    {"article", Tag::Other, kBlock},
    {"aside", Tag::Other, kBlock},
    {"b", Tag::Other, kFmt},
    {"base", Tag::Other, kHeadVoid | KHead},
    {"basefont", Tag::Other, kHeadVoid | KHead},
    {"bgsound", Tag::Other, kHeadVoid | KHead},
    {"big", Tag::Other, kFmt},
    {"blockquote", Tag::Other, kBlock | KBreakout},
    {"body", Tag::Body, KSpecial | KBreakout | KNoReconstruct},
    {"br", Tag::Br, KVoid | KSpecial | KBreakout},
    {"button", Tag::Button, KSpecial | KBlockEnd},
    {"caption", Tag::Caption, KSpecial | KScope | KMarker | KNoReconstruct},
    {"center", Tag::Other, kBlock | KBreakout},
    {"code", Tag::Other, kFmt},
    {"col", Tag::Col, KVoid | KSpecial | KNoReconstruct},
    {"colgroup", Tag::Colgroup, KSpecial | KNoReconstruct},
    {"dd", Tag::DdDt, KSpecial | KClosesP | KBreakout | KNoReconstruct},
    {"details", Tag::Other, kBlock},
    {"dir", Tag::Other, kBlock},
    {"div", Tag::Other, kBlock | KBreakout | KLiPassThrough},
    {"dl", Tag::Other, kBlock | KBreakout},
    {"dt", Tag::DdDt, KSpecial | KClosesP | KBreakout | KNoReconstruct},
    {"em", Tag::Other, kFmt},
    {"embed", Tag::Other, KVoid | KSpecial | KBreakout},
    {"fieldset", Tag::Other, kBlock},
    {"figcaption", Tag::Other, kBlock},
    {"figure", Tag::Other, kBlock},
    {"font", Tag::Other, KFormatting},
    {"footer", Tag::Other, kBlock},
    {"form", Tag::Form, KSpecial | KClosesP | KNoReconstruct},
    {"frame", Tag::Ignored, KVoid | KSpecial},
    {"frameset", Tag::Ignored, KSpecial},
    {"h1", Tag::Heading, KSpecial | KClosesP | KBreakout | KNoReconstruct},
    {"h2", Tag::Heading, KSpecial | KClosesP | KBreakout | KNoReconstruct},
    {"h3", Tag::Heading, KSpecial | KClosesP | KBreakout | KNoReconstruct},
    {"h4", Tag::Heading, KSpecial | KClosesP | KBreakout | KNoReconstruct},
    {"h5", Tag::Heading, KSpecial | KClosesP | KBreakout | KNoReconstruct},
    {"h6", Tag::Heading, KSpecial | KClosesP | KBreakout | KNoReconstruct},
    {"head", Tag::Ignored, KSpecial | KBreakout},
    {"header", Tag::Other, kBlock},
    {"hgroup", Tag::Other, kBlock},
    {"hr", Tag::Other, KVoid | KSpecial | KClosesP | KBreakout | KNoReconstruct},
    {"html", Tag::Html, KSpecial | KScope | KTableScope},
    {"i", Tag::Other, kFmt},
    {"iframe", Tag::Other, KSpecial | KRawText | KNoReconstruct},
    {"image", Tag::Other, KVoid},
    {"img", Tag::Other, KVoid | KSpecial | KBreakout},
    {"input", Tag::SelectEnd, KVoid | KSpecial},
    {"isindex", Tag::Other, KVoid | KSpecial | KNoReconstruct},
    {"keygen", Tag::SelectEnd, KVoid | KSpecial},
    {"li", Tag::Li, KSpecial | KClosesP | KBreakout | KNoReconstruct},
    {"link", Tag::Other, kHeadVoid | KHead},
    {"listing", Tag::Other, kBlock | KBreakout},
    {"main", Tag::Other, kBlock},
    {"marquee", Tag::ObjectLike, KSpecial | KScope | KMarker},
    {"math", Tag::Math, 0},
    {"menu", Tag::Other, kBlock | KBreakout},
    {"meta", Tag::Other, kHeadVoid | KBreakout | KHead},
    {"nav", Tag::Other, kBlock},
    {"nobr", Tag::Nobr, kFmt},
    {"noembed", Tag::Other, KSpecial | KRawText | KNoReconstruct},
    {"noframes", Tag::Other, KSpecial | KRawText | KNoReconstruct | KHead},
    {"noscript", Tag::Other, KSpecial},
    {"object", Tag::ObjectLike, KSpecial | KScope | KMarker},
    {"ol", Tag::Other, kBlock | KBreakout | KListScope},
    {"optgroup", Tag::Optgroup, 0},
    {"option", Tag::Option, 0},
    {"p", Tag::P, KSpecial | KClosesP | KBreakout | KNoReconstruct | KLiPassThrough},
    {"param", Tag::Other, kHeadVoid},
    {"plaintext", Tag::Plaintext, KSpecial | KClosesP | KNoReconstruct},
    {"pre", Tag::Other, kBlock | KBreakout},
    {"rb", Tag::Ruby, KNoReconstruct},
    {"rp", Tag::Ruby, KNoReconstruct},
    {"rt", Tag::Ruby, KNoReconstruct},
    {"rtc", Tag::Ruby, KNoReconstruct},
    {"ruby", Tag::Other, KBreakout},
    {"s", Tag::Other, kFmt},
    {"script", Tag::Other, KSpecial | KRawText | KNoReconstruct | KHead},
    {"section", Tag::Other, kBlock},
    {"select", Tag::Select, KSpecial},
    {"small", Tag::Other, kFmt},
    {"source", Tag::Other, kHeadVoid},
    {"span", Tag::Other, KBreakout},
    {"strike", Tag::Other, kFmt},
    {"strong", Tag::Other, kFmt},
    {"style", Tag::Other, KSpecial | KRawText | KNoReconstruct | KHead},
    {"sub", Tag::Other, KBreakout},
    {"summary", Tag::Other, kBlock},
    {"sup", Tag::Other, KBreakout},
    {"svg", Tag::Svg, 0},
    {"table", Tag::Table, KSpecial | KScope | KTableScope | KBreakout | KNoReconstruct},
    {"tbody", Tag::RowGroup, KSpecial | KNoReconstruct},
    {"td", Tag::Cell, KSpecial | KScope | KMarker | KNoReconstruct},
    {"template", Tag::Template, KSpecial | KScope | KTableScope | KMarker | KNoReconstruct | KHead},
    {"textarea", Tag::SelectEnd, KSpecial | KRawText | KNoReconstruct},
    {"tfoot", Tag::RowGroup, KSpecial | KNoReconstruct},
    {"th", Tag::Cell, KSpecial | KScope | KMarker | KNoReconstruct},
    {"thead", Tag::RowGroup, KSpecial | KNoReconstruct},
    {"title", Tag::Other, KSpecial | KRawText | KNoReconstruct | KHead},
    {"tr", Tag::Tr, KSpecial | KNoReconstruct},
    {"track", Tag::Other, kHeadVoid},
    {"tt", Tag::Other, kFmt},
    {"u", Tag::Other, kFmt},
    {"ul", Tag::Other, kBlock | KBreakout | KListScope},
    {"var", Tag::Other, KBreakout},
    {"wbr", Tag::Other, KVoid | KSpecial},
    {"xmp", Tag::Other, KSpecial | KClosesP | KRawText},
};

constexpr bool sorted() {
  for (std::size_t i = 1; i < std::size(kTags); ++i) {
    // The strict comparison rejects duplicates as well as a wrong order.
    if (!(kTags[i - 1].name < kTags[i].name)) return false;
  }
  return true;
}
static_assert(sorted(), "kTags must stay sorted for the binary search");

}  // namespace

// Expects a lower-case name and matches it whole. The result points into the constant table, so it
// stays valid for as long as an open element or list entry holds it. Unknown names give null.
const TagInfo* find_tag(std::string_view lower) {
  auto it = std::lower_bound(std::begin(kTags), std::end(kTags), lower,
                             [](const TagInfo& t, std::string_view n) { return t.name < n; });
  return it != std::end(kTags) && it->name == lower ? it : nullptr;
}

// A namespace other than Svg is looked up as MathML. The names that give KIntegration are the
// places where Model::html_rules lets HTML start tags and text back in.
std::uint32_t foreign_flags(Ns ns, std::uint64_t name) {
  constexpr std::uint32_t kPoint = KSpecial | KScope | KIntegration;
  static constexpr std::array<std::uint64_t, 3> kSvg = {hash_name("foreignobject"),
                                                        hash_name("desc"), hash_name("title")};
  static constexpr std::array<std::uint64_t, 5> kMath = {
      hash_name("mi"), hash_name("mo"), hash_name("mn"), hash_name("ms"), hash_name("mtext")};
  if (ns == Ns::Svg) return std::ranges::find(kSvg, name) != kSvg.end() ? kPoint : 0;
  if (std::ranges::find(kMath, name) != kMath.end()) return kPoint;
  // No KIntegration here: content of annotation-xml stays foreign, apart from the svg start tag
  // that Model::html_rules lets through.
  return name == hash_name("annotation-xml") ? KSpecial | KScope : 0;
}

// Accepts spaces and comments before the doctype and nothing else. A page that starts with a p tag
// therefore counts as quirks, and its tables do not close an open p. The index i never passes
// s.size(), which compare() and the subtraction below rely on.
bool has_doctype(std::string_view s) {
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (s.compare(i, 4, "<!--") != 0) break;
    std::size_t end = s.find("-->", i + 4);
    // An unclosed comment swallows the rest, so no doctype can follow.
    if (end == std::string_view::npos) return false;
    i = end + 3;
  }
  constexpr std::string_view kDoctype = "<!doctype";
  if (s.size() - i < kDoctype.size()) return false;
  for (std::size_t k = 0; k < kDoctype.size(); ++k) {
    if (ascii::to_lower(s[i + k]) != kDoctype[k]) return false;
  }
  return true;
}

// Gives one text run, start tag or end tag per call and loops over comments, doctypes and the
// like, which yield no token. A default Token means the end of the input.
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
      // An end-tag opener as the last two characters is plain text.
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
    // The search starts one past the "<", or it would find the same character again and return
    // empty text forever. In "a < b" the runs are "a " and "< b".
    return text(s_.find('<', at + 1));  // a "<" that starts nothing
  }
  return {};
}

// Moves past the end tag that matches name, which must be in lower case. That end tag is consumed
// here and never reaches the model, so the caller records the element as a leaf and does not push
// it.
void Tokenizer::skip_raw_text(std::string_view name) {
  while (true) {
    std::size_t j = s_.find("</", i_);
    if (j == std::string_view::npos) {
      // Without an end tag the rest of the input is raw text.
      i_ = s_.size();
      return;
    }
    std::size_t k = j + 2;
    std::size_t n = 0;
    while (n < name.size() && k + n < s_.size() && ascii::to_lower(s_[k + n]) == name[n]) ++n;
    if (n == name.size() && k + n < s_.size()) {
      char d = s_[k + n];
      // The name must end here: an end tag spelled "scripty" does not close a script.
      if (is_space(d) || d == '/' || d == '>') {
        i_ = k;
        tag(Token::Kind::End);
        return;
      }
    }
    i_ = j + 2;
  }
}

// Counts every "<" before a letter, also inside comments, attribute values and raw text, so the
// result is an upper bound on the start tags still to come.
std::size_t Tokenizer::start_tags_left() const {
  std::size_t n = 0;
  for (std::size_t k = i_; k + 1 < s_.size(); ++k) n += s_[k] == '<' && is_alpha(s_[k + 1]);
  return n;
}

Token Tokenizer::text(std::size_t end) {
  if (end == std::string_view::npos) end = s_.size();
  Token t;
  t.kind = Token::Kind::Text;
  // Stops at the first character that is not a space. Model::text uses the flag to leave
  // formatting closed for spaces between table rows.
  for (std::size_t k = i_; k < end && t.blank; ++k) t.blank = is_space(s_[k]);
  i_ = end;
  return t;
}

// Gives the position after c, or the end of the input when c is missing, so an unclosed construct
// takes the rest with it.
std::size_t Tokenizer::skip_past(char c, std::size_t from) {
  std::size_t j = s_.find(c, from);
  return j == std::string_view::npos ? s_.size() : j + 1;
}

void Tokenizer::comment(std::size_t from) {
  // A ">" or "->" right after the opening dashes already closes the comment, so these two cases
  // come before the search for a closing "--".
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
    // Advances by one, not two, since dashes can overlap: in "a--->" the first pair is followed by
    // a dash, and the pair one further on is followed by ">".
    p = j + 1;
  }
}

// Expects i_ on the first letter of the name and leaves it after the ">". A tag cut off by the end
// of the input gives a default Token, which next() passes on as the end.
Token Tokenizer::tag(Token::Kind kind) {
  Token t;
  t.kind = kind;
  attr_names_.clear();
  std::array<char, 16> buf{};
  std::size_t len = 0;
  std::uint64_t h = kFnvBasis;
  while (i_ < s_.size() && !is_space(s_[i_]) && s_[i_] != '/' && s_[i_] != '>') {
    if (len < buf.size()) buf[len] = ascii::to_lower(s_[i_]);
    // Counts past the buffer on purpose: a name of 20 characters fails the length test below and
    // stays unknown, where its first 16 might have matched something. The hash covers the whole
    // name.
    ++len;
    h = fnv_step(h, s_[i_++]);
  }
  t.name = h;
  // Gumbo gives all unknown HTML names one tag number, so they share one html_name here. The true
  // hash stays in t.name, which foreign elements use.
  t.html_name = kUnknownHtml;
  if (len <= buf.size()) {
    t.info = find_tag(std::string_view(buf.data(), len));
    if (gumbo_tagn_enum(buf.data(), static_cast<unsigned>(len)) != GUMBO_TAG_UNKNOWN)
      t.html_name = h;
  }
  const bool font = t.info != nullptr && t.info->name == "font";
  // Names are kept for html and body alone, because those gather attributes over several tags; for
  // other elements the count is enough.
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
      // Only a slash directly before the ">" makes the tag self-closing. Any other slash just
      // separates attributes.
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
        // Inside quotes a ">" is part of the value, so an unclosed quote leaves the tag without an
        // end.
        if (end == std::string_view::npos) return {};
        for (std::size_t k = i_ + 1; k < end; ++k)
          av = (av ^ static_cast<unsigned char>(s_[k])) * 1099511628211ull;
        i_ = end + 1;
      } else {
        // A slash does not end an unquoted value: in href=x/ before the ">" the value is "x/" and
        // the tag is not self-closing.
        while (i_ < s_.size() && !is_space(s_[i_]) && s_[i_] != '>') {
          // Value bytes are hashed as they stand, so x=A and x=a differ. A missing value and an
          // empty one both leave av at its start value and hash alike.
          av = (av ^ static_cast<unsigned char>(s_[i_++])) * 1099511628211ull;
        }
      }
    }
    // A repeated name counts each time.
    ++t.attributes;
    // Adding up one term per attribute makes the order irrelevant: x=1 y=2 and y=2 x=1 give the
    // same sum, as the comparison of formatting entries needs. The sum may wrap around, which is
    // well defined for unsigned numbers.
    t.attr_hash += (an ^ (av * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull;
    if (font && std::ranges::find(kFontAttrs, an) != std::end(kFontAttrs)) t.font_attr = true;
    // The cap keeps memory bounded however many attributes the tag carries.
    if (keep_attr_names && attr_names_.size() < max_attr_names_) attr_names_.push_back(an);
  }
}

}  // namespace vell::html::scan
