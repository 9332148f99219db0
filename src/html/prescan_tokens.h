// The pre-scan's reading of HTML: the elements it knows with their parsing
// categories, and a tokenizer reduced to what decides where tags are. Only
// the pre-scan (prescan.cpp) uses it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ascii.h"

namespace vell::html::scan {

enum Flag : std::uint32_t {
  KVoid = 1u << 0,            // never has content
  KSpecial = 1u << 1,         // the parser's "special" category
  KFormatting = 1u << 2,      // kept in the list of active formatting elements
  KClosesP = 1u << 3,         // its start tag closes an open p first
  KMarker = 1u << 4,          // puts a marker in the formatting list
  KRawText = 1u << 5,         // content is text up to its end tag
  KScope = 1u << 6,           // bounds the default scope
  KTableScope = 1u << 7,      // bounds the table scope
  KListScope = 1u << 8,       // bounds the list item scope (ol, ul)
  KBreakout = 1u << 9,        // its start tag leaves foreign content
  KNoReconstruct = 1u << 10,  // its start tag does not re-create formatting elements
  KBlockEnd = 1u << 11,       // its end tag closes it when in scope
  KLiPassThrough = 1u << 12,  // li, dd and dt look past it for one to close
  KIntegration = 1u << 13,    // foreign element whose content is HTML
  KHead = 1u << 14,           // parsed as in a head wherever it appears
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

// The HTML element of that lower-case name the model knows, or null.
const TagInfo* find_tag(std::string_view lower);

// FNV-1a over the lower-case bytes.
constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t fnv_step(std::uint64_t h, char c) {
  return (h ^ static_cast<unsigned char>(ascii::to_lower(c))) * 1099511628211ull;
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

enum class Ns : std::uint8_t { Html, Svg, Math };

// Flags of the foreign elements that matter: the integration points, whose
// content is HTML again, and annotation-xml. All of them bound scopes.
std::uint32_t foreign_flags(Ns ns, std::uint64_t name);

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a document starts with a doctype (after white space and
// comments). Without one the parser is in quirks mode, where a table does not
// close an open p; with one the model takes it as standards mode (a few old
// doctypes mean quirks too: the model then closes a p the parser keeps).
bool has_doctype(std::string_view s);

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
  // Keeps at most `max_attr_names` attribute names of a tag.
  Tokenizer(std::string_view s, std::size_t max_attr_names)
      : s_(s), max_attr_names_(max_attr_names) {}

  // The attribute name hashes of the last html or body start tag.
  const std::vector<std::uint64_t>& attr_names() const { return attr_names_; }

  // The next start tag, end tag or run of text; Eof at the end.
  Token next();

  // Skips raw text and the end tag of `name` that ends it (or the rest of
  // the input).
  void skip_raw_text(std::string_view name);

  void skip_rest() { i_ = s_.size(); }

  // How many "<" followed by a letter are left: an upper bound of the start
  // tags the parser may still see, however it reads the rest.
  std::size_t start_tags_left() const;

 private:
  Token text(std::size_t end);

  std::size_t skip_past(char c, std::size_t from);

  // After "<!--": ends at "-->" or "--!>"; "<!-->" and "<!--->" are empty.
  void comment(std::size_t from);

  // From the first letter of the name to past the ">"; a tag cut off by the
  // end of input is dropped, as the tokenizer does.
  Token tag(Token::Kind kind);

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t max_attr_names_;
  std::vector<std::uint64_t> attr_names_;
};

}  // namespace vell::html::scan
