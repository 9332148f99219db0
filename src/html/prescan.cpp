// The pre-scan: a tokenizer that yields start tags, end tags and text, and a
// model of the tree builder's stack of open elements and list of active
// formatting elements. Walks over the stack stop at its depth limit, so the
// scan costs at most a few hundred steps per token.
#include "html/prescan.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vell::html {
namespace {

enum Flag : std::uint32_t {
  kVoid = 1u << 0,            // never has content
  kSpecial = 1u << 1,         // the parser's "special" category
  kFormatting = 1u << 2,      // kept in the list of active formatting elements
  kClosesP = 1u << 3,         // its start tag closes an open p first
  kMarker = 1u << 4,          // puts a marker in the formatting list
  kRawText = 1u << 5,         // content is text up to its end tag
  kScope = 1u << 6,           // bounds the default scope
  kTableScope = 1u << 7,      // bounds the table scope
  kListScope = 1u << 8,       // bounds the list item scope (ol, ul)
  kBreakout = 1u << 9,        // its start tag leaves foreign content
  kNoReconstruct = 1u << 10,  // its start tag does not re-create formatting elements
  kBlockEnd = 1u << 11,       // its end tag closes it when in scope
  kLiPassThrough = 1u << 12,  // li, dd and dt look past it for one to close
  kIntegration = 1u << 13,    // foreign element whose content is HTML
  kHead = 1u << 14,           // parsed as in a head wherever it appears
};

// Tags whose start or end tag has rules of its own.
enum class Tag : std::uint8_t {
  Other,
  A,
  Nobr,
  P,
  Li,
  DdDt,
  Heading,
  Button,
  Form,
  ObjectLike,  // applet, marquee, object
  Table,
  Caption,
  Colgroup,
  Col,
  RowGroup,  // tbody, thead, tfoot
  Tr,
  Cell,  // td, th
  Select,
  Option,
  Optgroup,
  SelectEnd,  // input, keygen, textarea: their start tag ends a select
  Ruby,       // rb, rp, rt, rtc
  Svg,
  Math,
  Html,
  Body,
  Ignored,  // head, frameset, frame: ignored inside a body
  Plaintext,
  Template,
  Br,
  Count,
};

struct TagInfo {
  std::string_view name;
  Tag tag;
  std::uint32_t flags;
};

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

const TagInfo* find_tag(std::string_view lower) {
  auto it = std::lower_bound(std::begin(kTags), std::end(kTags), lower,
                             [](const TagInfo& t, std::string_view n) { return t.name < n; });
  return it != std::end(kTags) && it->name == lower ? it : nullptr;
}

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the lower-case bytes.
constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t fnv_step(std::uint64_t h, char c) {
  return (h ^ static_cast<unsigned char>(lower(c))) * 1099511628211ull;
}
constexpr std::uint64_t hash_name(std::string_view s) {
  std::uint64_t h = kFnvBasis;
  for (char c : s) h = fnv_step(h, c);
  return h;
}

// Gumbo tells HTML elements apart by its enumeration of the tags it knows:
// an end tag of a name it does not know closes the nearest element of any
// name it does not know. The model names all of those alike.
constexpr std::uint64_t kUnknownHtml = 0;

constexpr std::uint64_t kMglyph = hash_name("mglyph");
constexpr std::uint64_t kMalignmark = hash_name("malignmark");
constexpr std::uint64_t kFontAttrs[] = {hash_name("color"), hash_name("face"), hash_name("size")};

enum class Ns : std::uint8_t { Html, Svg, Math };

// Flags of the foreign elements that matter: the integration points, whose
// content is HTML again, and annotation-xml. All of them bound scopes.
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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a document starts with a doctype (after white space and
// comments). Without one the parser is in quirks mode, where a table does not
// close an open p; with one the model takes it as standards mode (a few old
// doctypes mean quirks too: the model then closes a p the parser keeps).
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

struct Token {
  enum class Kind : std::uint8_t { Eof, Text, Start, End };
  Kind kind = Kind::Eof;
  bool blank = true;       // text of white space only
  std::uint64_t name = 0;  // hash of the lower-case name (foreign elements)
  std::uint64_t html_name =
      0;  // the name for HTML elements: kUnknownHtml for tags gumbo does not know
  const TagInfo* info = nullptr;
  std::size_t attributes = 0;
  std::uint64_t attr_hash = 0;  // independent of the attributes' order
  bool self_closing = false;
  bool font_attr = false;  // color, face or size: a font that leaves foreign content
};

// The HTML tokenizer's states, reduced to what decides where tags are: tag
// names, attributes with their quoting, comments, doctypes and other
// markup declarations. Character references and the text itself do not
// matter. A CDATA section is taken to end at its first ">" as it does
// outside foreign content: inside it that can only see tags the parser
// does not, which errs on the deep side.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  // The attribute name hashes of the last html or body start tag.
  const std::vector<std::uint64_t>& attr_names() const { return attr_names_; }

  Token next() {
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

  // Skips raw text and the end tag of `name` that ends it (or the rest of
  // the input).
  void skip_raw_text(std::string_view name) {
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

  void skip_rest() { i_ = s_.size(); }

  // How many "<" followed by a letter are left: an upper bound of the start
  // tags the parser may still see, however it reads the rest.
  std::size_t start_tags_left() const {
    std::size_t n = 0;
    for (std::size_t k = i_; k + 1 < s_.size(); ++k) n += s_[k] == '<' && is_alpha(s_[k + 1]);
    return n;
  }

 private:
  Token text(std::size_t end) {
    if (end == std::string_view::npos) end = s_.size();
    Token t;
    t.kind = Token::Kind::Text;
    for (std::size_t k = i_; k < end && t.blank; ++k) t.blank = is_space(s_[k]);
    i_ = end;
    return t;
  }

  std::size_t skip_past(char c, std::size_t from) {
    std::size_t j = s_.find(c, from);
    return j == std::string_view::npos ? s_.size() : j + 1;
  }

  // After "<!--": ends at "-->" or "--!>"; "<!-->" and "<!--->" are empty.
  void comment(std::size_t from) {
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

  // From the first letter of the name to past the ">"; a tag cut off by the
  // end of input is dropped, as the tokenizer does.
  Token tag(Token::Kind kind) {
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
      while (i_ < s_.size() && !is_space(s_[i_]) && s_[i_] != '/' && s_[i_] != '>' &&
             s_[i_] != '=') {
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
      if (keep_attr_names) attr_names_.push_back(an);
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<std::uint64_t> attr_names_;
};

struct Open {
  std::uint64_t name;
  const TagInfo* info;  // a known HTML element, else null
  std::uint32_t flags;
  Ns ns;
  int fmt;   // its entry in the formatting list, or -1
  int mode;  // the nearest element at or below it that sets the insertion mode, or -1
  // Its depth in the tree, which can pass its height in the stack: a form's
  // end tag takes the form off the stack and leaves its content in it.
  std::size_t level;
  // What a template holds, as its first element decides: body content, or
  // the parts of a table, a table body, a row or a column group.
  enum class Content : std::uint8_t {
    Unset,
    Body,
    Table,
    Rows,
    Cells,
    Columns
  } content = Content::Unset;
  // A select opened in a table mode: table tags close it.
  bool in_table = false;

  Tag tag() const { return ns == Ns::Html && info != nullptr ? info->tag : Tag::Other; }
  bool html(Tag t) const { return ns == Ns::Html && info != nullptr && info->tag == t; }
};

struct Entry {
  bool marker;
  std::uint64_t name;
  std::uint64_t attrs;
  const TagInfo* info;
  int open;  // its element's index in the stack, or -1 once closed
};

enum class Mode : std::uint8_t {
  Body,
  Select,
  Table,
  TableBody,
  Row,
  Cell,
  Caption,
  Colgroup,
  Template
};

enum class Scope : std::uint8_t { Default, Button, ListItem, Table, Select };

class Model {
 public:
  Model(std::string_view html, ParseAs as, const PrescanLimits& limits)
      : tok_(html),
        fragment_(as == ParseAs::Fragment),
        quirks_(as == ParseAs::Document && !has_doctype(html)),
        limits_(limits),
        max_reopened_(limits.reopened_base + html.size() * limits.reopened_per_byte) {}

  Shape run() {
    while (!stop_) {
      Token t = tok_.next();
      switch (t.kind) {
        case Token::Kind::Eof:
          return shape_;
        case Token::Kind::Text:
          text(t);
          break;
        case Token::Kind::Start:
          if (count_attributes(t.attributes)) start(t);
          break;
        case Token::Kind::End:
          if (count_attributes(t.attributes)) end(t);
          break;
      }
    }
    return shape_;
  }

 private:
  // --- limits ---

  bool count_attributes(std::size_t n) {
    shape_.attributes = std::max(shape_.attributes, n);
    if (n <= limits_.max_attributes) return true;
    stop_ = true;
    return false;
  }

  // html and body gather the attributes of every start tag of their name.
  void merge_attributes(std::unordered_set<std::uint64_t>& into) {
    for (std::uint64_t a : tok_.attr_names()) {
      into.insert(a);
      if (!count_attributes(into.size())) return;
    }
  }

  // --- the stack of open elements ---

  // Pushes an element below the current node (at `level` in the tree, when
  // it is one that goes back on the stack).
  void push(std::uint64_t name, const TagInfo* info, Ns ns, int fmt = -1, std::size_t level = 0) {
    std::uint32_t flags =
        ns == Ns::Html ? (info != nullptr ? info->flags : 0) : foreign_flags(ns, name);
    int mode = stack_.empty() ? -1 : stack_.back().mode;
    if (level == 0) level = (stack_.empty() ? 0 : stack_.back().level) + 1;
    stack_.push_back({name, info, flags, ns, fmt, mode, level});
    if (sets_mode(stack_.back().tag())) stack_.back().mode = top();
    if (ns != Ns::Html && info != nullptr && !bounded_ &&
        (sets_mode(info->tag) || info->tag == Tag::Html || info->tag == Tag::Body ||
         info->tag == Tag::Ignored)) {
      bound_rest();
    }
    if (ns == Ns::Html) {
      ++open_names_[name];
      ++open_tags_[static_cast<std::size_t>(stack_.back().tag())];
    }
    if (fmt >= 0) list_[static_cast<std::size_t>(fmt)].open = top();
    shape_.depth = std::max(shape_.depth, level);
    if (level > limits_.max_depth) stop_ = true;
  }

  int top() const { return static_cast<int>(stack_.size()) - 1; }

  // Gumbo's reset of the insertion mode does not look at namespaces: below a
  // foreign element named like a table part, select, head or body it may
  // ignore a
  // raw-text start tag that the model takes, and then read as mark-up what
  // the model skips. Such input is not real SVG or MathML; rather than
  // follow gumbo there, bound the depth by what the rest of the input could
  // open: each start tag at most three elements (a cell brings its table
  // body and row), and each formatting element one more when re-created.
  void bound_rest() {
    bounded_ = true;
    const std::size_t level = stack_.empty() ? 0 : stack_.back().level;
    const std::size_t bound = level + list_.size() + 4 * tok_.start_tags_left();
    if (bound > limits_.max_depth) {
      shape_.depth = limits_.max_depth + 1;
      stop_ = true;
    }
  }

  // An element without element children (void, raw text, self-closing).
  void leaf() {
    const std::size_t level = (stack_.empty() ? 0 : stack_.back().level) + 1;
    shape_.depth = std::max(shape_.depth, level);
    if (level > limits_.max_depth) stop_ = true;
  }

  // Pops what is above the element at `index` (nothing for -1).
  void pop_above(int index) {
    if (index >= 0) pop_to(index + 1);
  }
  const Open* current() const { return stack_.empty() ? nullptr : &stack_.back(); }

  void pop() {
    Open e = stack_.back();
    stack_.pop_back();
    if (e.ns == Ns::Html) {
      --open_tags_[static_cast<std::size_t>(e.tag())];
      if (auto it = open_names_.find(e.name); --it->second == 0) open_names_.erase(it);
    }
    if (e.fmt >= 0) list_[static_cast<std::size_t>(e.fmt)].open = -1;
  }

  // Closing a cell, caption, template, applet, marquee or object by its end
  // tag (or a cell or caption by the start of another table part) clears the
  // formatting list back to the marker it put there. Popped otherwise (an
  // object by the end of its table) the marker stays, as in the parser.
  void close_marked(int index) {
    if (index < 0) return;
    pop_to(index);
    clear_to_marker();
  }

  // Pops the element at `index` and everything above it (nothing for -1).
  void pop_to(int index) {
    if (index < 0) return;
    while (top() >= index) pop();
  }

  // Removes the element at `index`, keeping those above it for which
  // `keep(element, position above)` holds.
  template <class Keep>
  void remove_at(int index, bool keep_levels, Keep keep) {
    std::vector<Open> above(stack_.begin() + index + 1, stack_.end());
    pop_to(index);
    for (std::size_t k = 0; k < above.size() && !stop_; ++k) {
      const Open& e = above[k];
      if (!keep(e, k)) continue;
      push(e.name, e.info, e.ns, e.fmt, keep_levels ? e.level : 0);
      stack_.back().content = e.content;
      stack_.back().in_table = e.in_table;
    }
  }

  bool bounds(const Open& e, Scope scope) const {
    if (scope == Scope::Select) return !(e.html(Tag::Option) || e.html(Tag::Optgroup));
    if (scope == Scope::Table) return e.ns == Ns::Html && (e.flags & kTableScope) != 0;
    if ((e.flags & kScope) != 0) return true;
    if (scope == Scope::Button) return e.html(Tag::Button);
    if (scope == Scope::ListItem) return e.ns == Ns::Html && (e.flags & kListScope) != 0;
    return false;
  }

  // The topmost element matching `is` in the scope, or -1.
  template <class Is>
  int in_scope(Is is, Scope scope) const {
    for (int k = top(); k >= 0; --k) {
      const Open& e = stack_[static_cast<std::size_t>(k)];
      if (is(e)) return k;
      if (bounds(e, scope)) return -1;
    }
    return -1;
  }

  // The counts of open HTML elements by tag and by name spare the walks
  // when none is open (the common case, and the cheap attack).
  bool any_open(Tag tag) const { return open_tags_[static_cast<std::size_t>(tag)] > 0; }
  bool any_open(std::uint64_t name) const { return open_names_.contains(name); }

  int in_scope(Tag tag, Scope scope) const {
    if (!any_open(tag)) return -1;
    return in_scope([tag](const Open& e) { return e.html(tag); }, scope);
  }

  int named_in_scope(std::uint64_t name, Scope scope) const {
    if (!any_open(name)) return -1;
    return in_scope([name](const Open& e) { return e.ns == Ns::Html && e.name == name; }, scope);
  }

  static Mode mode_of(Tag tag) {
    switch (tag) {
      case Tag::Select:
        return Mode::Select;
      case Tag::Cell:
        return Mode::Cell;
      case Tag::Tr:
        return Mode::Row;
      case Tag::RowGroup:
        return Mode::TableBody;
      case Tag::Caption:
        return Mode::Caption;
      case Tag::Colgroup:
        return Mode::Colgroup;
      case Tag::Table:
        return Mode::Table;
      case Tag::Template:
        return Mode::Template;
      default:
        return Mode::Body;
    }
  }
  static bool sets_mode(Tag tag) { return mode_of(tag) != Mode::Body; }

  // The insertion mode, as the parser resets it from the stack: set by the
  // nearest select, cell, row, table part, table or template.
  Mode mode() const {
    if (stack_.empty() || stack_.back().mode < 0) return Mode::Body;
    return mode_of(stack_[static_cast<std::size_t>(stack_.back().mode)].tag());
  }

  // --- the list of active formatting elements ---

  void add_marker() { list_.push_back({true, 0, 0, nullptr, -1}); }

  void clear_to_marker() {
    while (!list_.empty()) {
      Entry e = list_.back();
      list_.pop_back();
      if (e.marker) return;
      if (e.open >= 0) stack_[static_cast<std::size_t>(e.open)].fmt = -1;
    }
  }

  void remove_entry(std::size_t k) {
    if (list_[k].open >= 0) stack_[static_cast<std::size_t>(list_[k].open)].fmt = -1;
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(k));
    for (std::size_t j = k; j < list_.size(); ++j) {
      if (list_[j].open >= 0)
        stack_[static_cast<std::size_t>(list_[j].open)].fmt = static_cast<int>(j);
    }
  }

  // The last entry after the last marker with that name, or -1.
  int last_entry(std::uint64_t name) const {
    for (std::size_t j = list_.size(); j-- > 0;) {
      if (list_[j].marker) return -1;
      if (list_[j].name == name) return static_cast<int>(j);
    }
    return -1;
  }

  // Enters the current element into the list; of three equal entries since
  // the last marker the earliest goes.
  void add_formatting(const Token& t) {
    int same = 0;
    std::size_t earliest = 0;
    for (std::size_t j = list_.size(); j-- > 0;) {
      if (list_[j].marker) break;
      if (list_[j].name == t.html_name && list_[j].attrs == t.attr_hash) {
        ++same;
        earliest = j;
      }
    }
    if (same >= 3) remove_entry(earliest);
    list_.push_back({false, t.html_name, t.attr_hash, t.info, top()});
    stack_.back().fmt = static_cast<int>(list_.size()) - 1;
    // The list since the last marker holds open elements only, so it stays
    // within the depth limit; the whole list may grow past it with markers.
    if (list_.size() > 4 * limits_.max_depth) {
      shape_.depth = limits_.max_depth + 1;
      stop_ = true;
    }
  }

  bool needs_reconstruct() const {
    return !list_.empty() && !list_.back().marker && list_.back().open < 0;
  }

  // Re-creates the formatting elements closed since the last marker.
  void reconstruct() {
    if (!needs_reconstruct()) return;
    std::size_t k = list_.size() - 1;
    while (k > 0 && !list_[k - 1].marker && list_[k - 1].open < 0) --k;
    for (; k < list_.size() && !stop_; ++k) {
      push(list_[k].name, list_[k].info, Ns::Html, static_cast<int>(k));
      if (++shape_.reopened > max_reopened_) stop_ = true;
    }
  }

  // The adoption agency, as it changes the depth: the formatting element
  // goes; of the elements above it the special ones stay and so do the
  // formatting ones below the last special one; the rest are closed. (The
  // parser clones at most three formatting elements per round and stops
  // after eight rounds; the estimate keeps them all.)
  void adoption(std::uint64_t name) {
    int k = last_entry(name);
    if (k < 0) {
      any_other_end(name);
      return;
    }
    int pos = list_[static_cast<std::size_t>(k)].open;
    if (pos < 0) {
      remove_entry(static_cast<std::size_t>(k));
      return;
    }
    int last_special = -1;
    for (int j = top(); j > pos; --j) {
      const Open& e = stack_[static_cast<std::size_t>(j)];
      if (bounds(e, Scope::Default)) return;  // not in scope: ignored
      if (last_special < 0 && (e.flags & kSpecial) != 0) last_special = j;
    }
    if (last_special < 0) {
      pop_to(pos);
      remove_entry(static_cast<std::size_t>(k));
      return;
    }
    const std::size_t keep_below = static_cast<std::size_t>(last_special - pos);
    remove_entry(static_cast<std::size_t>(k));
    remove_at(pos, true, [&](const Open& e, std::size_t n) {
      return n < keep_below && ((e.flags & kSpecial) != 0 || e.fmt >= 0);
    });
  }

  // --- tokens ---

  // Whether the token follows the HTML rules rather than those of foreign
  // content: below HTML elements; below integration points, start tags and
  // text (but not end tags).
  bool html_rules(const Token& t) const {
    const Open* c = current();
    if (c == nullptr || c->ns == Ns::Html) return true;
    if (t.kind == Token::Kind::End) return false;
    const Token* start = t.kind == Token::Kind::Start ? &t : nullptr;
    if ((c->flags & kIntegration) == 0) {
      return c->ns == Ns::Math && start != nullptr && start->info != nullptr &&
             start->info->tag == Tag::Svg && c->name == hash_name("annotation-xml");
    }
    // MathML text integration points take mglyph and malignmark as MathML.
    if (start != nullptr && c->ns == Ns::Math &&
        (start->name == kMglyph || start->name == kMalignmark)) {
      return false;
    }
    return true;
  }

  void text(const Token& t) {
    if (!html_rules(t) || !needs_reconstruct()) return;
    Mode m = mode();
    if (m == Mode::Select || m == Mode::Colgroup) return;
    const Tag cur = current() != nullptr ? current()->tag() : Tag::Other;
    if (t.blank && (cur == Tag::Table || cur == Tag::RowGroup || cur == Tag::Tr)) return;
    reconstruct();
  }

  void start(const Token& t) {
    if (html_rules(t)) {
      start_html(t);
      return;
    }
    // In a fragment the parser (as HTML5 once said) keeps them as foreign
    // elements.
    const bool breakout = t.info != nullptr && ((t.info->flags & kBreakout) != 0 || t.font_attr);
    if (breakout && !fragment_) {
      while (!stack_.empty() && stack_.back().ns != Ns::Html &&
             (stack_.back().flags & kIntegration) == 0)
        pop();
      start_html(t);
      return;
    }
    if (t.self_closing) return leaf();
    push(t.name, t.info, current()->ns);
  }

  void end(const Token& t) {
    if (html_rules(t)) {
      end_html(t);
      return;
    }
    for (int k = top(); k >= 0; --k) {
      const Open& e = stack_[static_cast<std::size_t>(k)];
      if (e.ns == Ns::Html) break;
      if (e.name == t.name) {
        pop_to(k);
        return;
      }
    }
    end_html(t);
  }

  void start_html(const Token& t) {
    switch (mode()) {
      case Mode::Select:
        return start_in_select(t);
      case Mode::Body:
        return start_in_body(t);
      case Mode::Template:
        return start_in_template(t);
      default:
        return start_in_table(t);
    }
  }

  Tag tag_of(const Token& t) const { return t.info != nullptr ? t.info->tag : Tag::Other; }

  // Elements whose end tag may be left out where the parser generates
  // implied end tags.
  static bool implied_end(Tag g) {
    return g == Tag::DdDt || g == Tag::Li || g == Tag::Option || g == Tag::Optgroup ||
           g == Tag::P || g == Tag::Ruby;
  }

  static bool table_part(Tag g) {
    return g == Tag::Caption || g == Tag::Col || g == Tag::Colgroup || g == Tag::RowGroup ||
           g == Tag::Tr || g == Tag::Cell;
  }

  void start_in_select(const Token& t) {
    const Tag g = tag_of(t);
    const Tag cur = current()->tag();
    switch (g) {
      case Tag::Option:
        if (cur == Tag::Option) pop();
        push(t.html_name, t.info, Ns::Html);
        return;
      case Tag::Optgroup:
        if (cur == Tag::Option) pop();
        if (current()->tag() == Tag::Optgroup) pop();
        push(t.html_name, t.info, Ns::Html);
        return;
      case Tag::Select:
        close_select();
        return;
      case Tag::Template:
        push(t.html_name, t.info, Ns::Html);
        add_marker();
        return;
      default:
        break;
    }
    // Table tags (but col and colgroup) end a select only inside a table.
    const bool in_table = stack_[static_cast<std::size_t>(stack_.back().mode)].in_table;
    const bool table_tag =
        g == Tag::Table || (table_part(g) && g != Tag::Col && g != Tag::Colgroup);
    if (g == Tag::SelectEnd || (table_tag && in_table)) {
      if (close_select()) start_html(t);
    } else if (t.info != nullptr && t.info->name == "script") {
      leaf();
      tok_.skip_raw_text("script");
    }
  }

  bool close_select() {
    int k = in_scope(Tag::Select, Scope::Select);
    pop_to(k);
    return k >= 0;
  }

  // Whether the parser is in one of its table modes.
  bool in_table_mode() const {
    switch (mode()) {
      case Mode::Table:
      case Mode::TableBody:
      case Mode::Row:
      case Mode::Cell:
      case Mode::Caption:
        return true;
      case Mode::Template: {
        auto c = stack_[static_cast<std::size_t>(stack_.back().mode)].content;
        return c == Open::Content::Table || c == Open::Content::Rows || c == Open::Content::Cells;
      }
      default:
        return false;
    }
  }

  // Table structure in the table modes; everything else is parsed as in a
  // body (foster parented, which leaves the stack as deep).
  void start_in_table(const Token& t) {
    const Tag g = tag_of(t);
    const Mode m = mode();
    if (m == Mode::Colgroup) {
      if (g == Tag::Col) return leaf();
      if (g == Tag::Template) return start_in_body(t);
      if (current()->tag() == Tag::Colgroup) pop();
      if (mode() != Mode::Colgroup) start_html(t);
      return;
    }
    if (m == Mode::Caption || m == Mode::Cell) {
      if (!table_part(g)) return start_in_body(t);
      int k = in_scope(m == Mode::Caption ? Tag::Caption : Tag::Cell, Scope::Table);
      if (k < 0) return;
      close_marked(k);
      return start_html(t);
    }
    if (m == Mode::Row) {
      if (g == Tag::Cell) {
        pop_above(in_scope(Tag::Tr, Scope::Table));
        push(t.html_name, t.info, Ns::Html);
        add_marker();
        return;
      }
      if (table_part(g) || g == Tag::Table) {
        pop_to(in_scope(Tag::Tr, Scope::Table));
        return start_html(t);
      }
    }
    if (m == Mode::TableBody) {
      if (g == Tag::Tr || g == Tag::Cell) {
        pop_above(in_scope(Tag::RowGroup, Scope::Table));
        if (g == Tag::Cell) push(hash_name("tr"), find_tag("tr"), Ns::Html);
        if (g == Tag::Tr) {
          push(t.html_name, t.info, Ns::Html);
          return;
        }
        return start_html(t);
      }
      if (table_part(g) || g == Tag::Table) {
        pop_to(in_scope(Tag::RowGroup, Scope::Table));
        return start_html(t);
      }
    }
    // In a table (or a row or body falling through for other tags).
    const int table = in_scope(Tag::Table, Scope::Table);
    if (table < 0) return start_in_body(t);
    switch (g) {
      case Tag::Caption:
      case Tag::Colgroup:
      case Tag::RowGroup:
        pop_above(table);
        push(t.html_name, t.info, Ns::Html);
        if (g == Tag::Caption) add_marker();
        return;
      case Tag::Col:
        pop_above(table);
        push(hash_name("colgroup"), find_tag("colgroup"), Ns::Html);
        return leaf();
      case Tag::Tr:
      case Tag::Cell:
        pop_above(table);
        push(hash_name("tbody"), find_tag("tbody"), Ns::Html);
        return start_html(t);
      case Tag::Table:
        pop_to(table);
        return start_html(t);
      case Tag::Form:
        // Inserted and closed at once, but it is the form from now on.
        if (!form_ && !any_open(Tag::Template)) {
          form_ = true;
          leaf();
        }
        return;
      default:
        return start_in_body(t);
    }
  }

  // Template content takes table parts where a body would ignore them, if
  // it starts with one; it is then parsed as the inside of a table, a table
  // body, a row or a column group.
  void start_in_template(const Token& t) {
    const Tag g = tag_of(t);
    using Content = Open::Content;
    Content& content = stack_[static_cast<std::size_t>(stack_.back().mode)].content;
    if (content == Content::Unset && (t.info == nullptr || (t.info->flags & kHead) == 0)) {
      switch (g) {
        case Tag::Col:
          content = Content::Columns;
          break;
        case Tag::Tr:
          content = Content::Rows;
          break;
        case Tag::Cell:
          content = Content::Cells;
          break;
        default:
          content = table_part(g) ? Content::Table : Content::Body;
      }
    }
    if (content == Content::Columns) {
      if (g == Tag::Col) return leaf();
      if (g == Tag::Template) return start_in_body(t);
      return;  // nothing else
    }
    if (content == Content::Body || !table_part(g)) return start_in_body(t);
    const bool table = content == Content::Table;
    switch (g) {
      case Tag::Caption:
      case Tag::Colgroup:
      case Tag::RowGroup:
      case Tag::Col:
        if (!table) return;
        push(g == Tag::Col ? hash_name("colgroup") : t.html_name,
             g == Tag::Col ? find_tag("colgroup") : t.info, Ns::Html);
        if (g == Tag::Col) return leaf();
        if (g == Tag::Caption) add_marker();
        return;
      case Tag::Tr:
        if (content == Content::Cells) return;
        if (table) push(hash_name("tbody"), find_tag("tbody"), Ns::Html);
        return push(t.html_name, t.info, Ns::Html);
      default:  // a cell
        if (table) push(hash_name("tbody"), find_tag("tbody"), Ns::Html);
        if (table || content == Content::Rows) push(hash_name("tr"), find_tag("tr"), Ns::Html);
        push(t.html_name, t.info, Ns::Html);
        return add_marker();
    }
  }

  void close_p() {
    int k = in_scope(Tag::P, Scope::Button);
    if (k >= 0) pop_to(k);
  }

  void start_in_body(const Token& t) {
    const Tag g = tag_of(t);
    const std::uint32_t flags = t.info != nullptr ? t.info->flags : 0;
    switch (g) {
      case Tag::Html:
        return merge_attributes(html_attrs_);
      case Tag::Body:
        return merge_attributes(body_attrs_);
      case Tag::Ignored:
      case Tag::Caption:
      case Tag::Col:
      case Tag::Colgroup:
      case Tag::RowGroup:
      case Tag::Tr:
      case Tag::Cell:
        return;
      case Tag::Svg:
      case Tag::Math:
        reconstruct();
        if (t.self_closing) return leaf();
        return push(t.name, nullptr, g == Tag::Svg ? Ns::Svg : Ns::Math);
      case Tag::A:
        if (last_entry(t.html_name) >= 0) adoption(t.html_name);
        break;
      case Tag::Nobr:
        reconstruct();
        if (in_scope(Tag::Nobr, Scope::Default) >= 0) adoption(t.html_name);
        break;
      case Tag::Li:
      case Tag::DdDt:
        close_list_item(t);
        break;
      case Tag::Heading:
        close_p();
        if (current() != nullptr && current()->html(Tag::Heading)) pop();
        return push(t.html_name, t.info, Ns::Html);
      case Tag::Form:
        // One form at a time, except in templates.
        if (any_open(Tag::Template)) break;
        if (form_) return;
        form_ = true;
        break;
      case Tag::Button:
        if (int k = in_scope(Tag::Button, Scope::Default); k >= 0) pop_to(k);
        break;
      case Tag::Option:
      case Tag::Optgroup:
        if (current() != nullptr && current()->html(Tag::Option)) pop();
        break;
      case Tag::Ruby:
        if (named_in_scope(hash_name("ruby"), Scope::Default) >= 0) {
          while (current() != nullptr && implied_end(current()->tag())) pop();
        }
        break;
      case Tag::Plaintext:
        close_p();
        push(t.html_name, t.info, Ns::Html);
        tok_.skip_rest();
        return;
      case Tag::Template:
        push(t.html_name, t.info, Ns::Html);
        return add_marker();
      default:
        break;
    }
    if ((flags & kClosesP) != 0 || (g == Tag::Table && !quirks_)) close_p();
    if ((flags & kNoReconstruct) == 0) reconstruct();
    if ((flags & kRawText) != 0) {
      leaf();
      return tok_.skip_raw_text(t.info->name);
    }
    if ((flags & kVoid) != 0) return leaf();
    const bool in_table = g == Tag::Select && in_table_mode();
    push(t.html_name, t.info, Ns::Html);
    stack_.back().in_table = in_table;
    if ((flags & kFormatting) != 0) add_formatting(t);
    if ((flags & kMarker) != 0) add_marker();
  }

  // li closes an open li, dd and dt an open dd or dt, looking down the
  // stack past everything but special elements.
  void close_list_item(const Token& t) {
    const Tag g = tag_of(t);
    for (int k = top(); k >= 0; --k) {
      const Open& e = stack_[static_cast<std::size_t>(k)];
      if (e.html(g)) {
        pop_to(k);
        break;
      }
      if ((e.flags & kSpecial) != 0 && (e.ns != Ns::Html || (e.flags & kLiPassThrough) == 0)) break;
    }
  }

  void end_html(const Token& t) {
    const Tag g = tag_of(t);
    const Mode m = mode();
    if (m == Mode::Select) {
      const Tag cur = current()->tag();
      const bool in_table = stack_[static_cast<std::size_t>(stack_.back().mode)].in_table;
      const bool table_tag =
          g == Tag::Table || (table_part(g) && g != Tag::Col && g != Tag::Colgroup);
      if (g == Tag::Option && cur == Tag::Option) {
        pop();
      } else if (g == Tag::Optgroup) {
        if (cur == Tag::Option && top() > 0 && stack_[stack_.size() - 2].html(Tag::Optgroup)) pop();
        if (current()->html(Tag::Optgroup)) pop();
      } else if (g == Tag::Select) {
        close_select();
      } else if (table_tag && in_table && named_in_scope(t.html_name, Scope::Table) >= 0) {
        if (close_select()) end_html(t);
      } else if (g == Tag::Template) {
        end_template();
      }
      return;
    }
    switch (g) {
      case Tag::Body:
      case Tag::Html:
      case Tag::Ignored:
        return;
      case Tag::Table:
      case Tag::RowGroup:
      case Tag::Tr:
      case Tag::Cell:
      case Tag::Caption: {
        if (m == Mode::Body) return;
        const int k = named_in_scope(t.html_name, Scope::Table);
        if (k < 0) return;
        // The open cell or caption closes first.
        if (m == Mode::Cell || m == Mode::Caption) {
          close_marked(in_scope(m == Mode::Cell ? Tag::Cell : Tag::Caption, Scope::Table));
        }
        pop_to(k);
        return;
      }
      case Tag::Colgroup:
        if (current() != nullptr && current()->html(Tag::Colgroup)) pop();
        return;
      case Tag::Col:
        return;
      case Tag::P:
        if (in_scope(Tag::P, Scope::Button) < 0) return leaf();  // an empty p
        return close_p();
      case Tag::Li:
        if (int k = in_scope(Tag::Li, Scope::ListItem); k >= 0) pop_to(k);
        return;
      case Tag::DdDt:
        if (int k = named_in_scope(t.html_name, Scope::Default); k >= 0) pop_to(k);
        return;
      case Tag::Heading:
        if (int k = in_scope(Tag::Heading, Scope::Default); k >= 0) pop_to(k);
        return;
      case Tag::Form:
        if (any_open(Tag::Template)) {
          pop_to(in_scope(Tag::Form, Scope::Default));
          return;
        }
        // Only the form goes; what is open inside it stays open. There is
        // no form from now on, even if this one was out of scope.
        form_ = false;
        if (int k = in_scope(Tag::Form, Scope::Default); k >= 0) {
          remove_at(k, true, [](const Open&, std::size_t) { return true; });
        }
        return;
      case Tag::Template:
        return end_template();
      case Tag::ObjectLike:
        return close_marked(named_in_scope(t.html_name, Scope::Default));
      case Tag::Br:
        return reconstruct();  // read as <br>
      default:
        break;
    }
    const std::uint32_t flags = t.info != nullptr ? t.info->flags : 0;
    if ((flags & kFormatting) != 0) return adoption(t.html_name);
    if ((flags & kBlockEnd) != 0) {
      if (int k = named_in_scope(t.html_name, Scope::Default); k >= 0) pop_to(k);
      return;
    }
    any_other_end(t.html_name);
  }

  void end_template() { close_marked(in_scope(Tag::Template, Scope::Table)); }

  // Closes the nearest open element of that name unless a special element
  // comes first.
  void any_other_end(std::uint64_t name) {
    if (!any_open(name)) return;
    for (int k = top(); k >= 0; --k) {
      const Open& e = stack_[static_cast<std::size_t>(k)];
      if (e.ns == Ns::Html && e.name == name) {
        pop_to(k);
        return;
      }
      if ((e.flags & kSpecial) != 0) return;
    }
  }

  Tokenizer tok_;
  bool fragment_;
  bool bounded_ = false;
  bool form_ = false;  // the parser's form element pointer is set
  bool quirks_;        // tables do not close an open p
  PrescanLimits limits_;
  std::size_t max_reopened_;
  std::vector<Open> stack_;
  std::unordered_map<std::uint64_t, int> open_names_;
  std::array<int, static_cast<std::size_t>(Tag::Count)> open_tags_{};
  std::vector<Entry> list_;
  std::unordered_set<std::uint64_t> html_attrs_;
  std::unordered_set<std::uint64_t> body_attrs_;
  Shape shape_;
  bool stop_ = false;
};

}  // namespace

Shape prescan(std::string_view html, ParseAs as, const PrescanLimits& limits) {
  return Model(html, as, limits).run();
}

}  // namespace vell::html
