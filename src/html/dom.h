// The HTML layer: a small mutable node tree built from the gumbo HTML5
// parser, shared by the sanitiser and the custom-element pass. Owns parsing
// (whole documents, and fragments in the context of a body element); the
// serialiser lives in serialize.h. Nothing here knows about policies or
// barcodes.
//
// Nodes live in an arena owned by their Document and are never freed before
// it: detaching a node only unlinks it, so pointers stay valid while the
// Document lives. Trees are walked iteratively so deep nesting cannot exhaust
// the stack.
//
// Parsing is bounded: a linear pre-scan (prescan.h) refuses HTML that would
// nest too deeply, and the parser itself runs on a budget of allocations and
// bytes proportional to the input and watches the request's deadline; when
// either runs out the parse is abandoned and all its memory freed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "html/prescan.h"

namespace vell::html {

enum class NodeType : std::uint8_t { Document, Element, Text, Comment };

enum class Namespace : std::uint8_t { Html, Svg, MathMl };

// Attribute names are lower-case as the parser produced them (SVG attributes
// keep their adjusted case, foreign ones their prefix, e.g. "xlink:href");
// values are decoded text.
struct Attribute {
  std::string name;
  std::string value;
};

class Document;

class Node {
 public:
  // Only a Document creates nodes.
  class Key {
    friend class Document;
    Key() = default;
  };
  Node(Key, NodeType type, std::string name, Namespace ns) : type_(type), ns_(ns), name_(std::move(name)) {}

  NodeType type() const { return type_; }
  bool is_element() const { return type_ == NodeType::Element; }
  bool is_element(std::string_view name) const { return type_ == NodeType::Element && name_ == name; }
  Namespace ns() const { return ns_; }

  // Element tag name (lower-case for HTML elements).
  const std::string& name() const { return name_; }
  void set_name(std::string name, Namespace ns = Namespace::Html) {
    name_ = std::move(name);
    ns_ = ns;
  }

  // Text of a text or comment node (decoded).
  const std::string& data() const { return data_; }
  void set_data(std::string data) { data_ = std::move(data); }

  const std::vector<Attribute>& attrs() const { return attrs_; }
  std::vector<Attribute>& attrs() { return attrs_; }
  // The value of the first attribute with that name, or null.
  const std::string* attr(std::string_view name) const;

  Node* parent() const { return parent_; }
  const std::vector<Node*>& children() const { return children_; }

  void append_child(Node* child);
  void reserve_children(std::size_t n) { children_.reserve(n); }
  // Unlinks every child (they stay owned by the Document).
  void remove_children();
  // Replaces the child list; each new child's parent becomes this node.
  void set_children(std::vector<Node*> children);

 private:
  NodeType type_;
  Namespace ns_;
  std::string name_;
  std::string data_;
  std::vector<Attribute> attrs_;
  Node* parent_ = nullptr;
  std::vector<Node*> children_;
};

struct Doctype {
  std::string name;
  std::string public_id;
  std::string system_id;
};

// A parsed tree. A whole document has a Document node as root (with html,
// head and body elements beneath, supplied by the parser when missing) and
// keeps its doctype; a fragment's root is a detached container `div` whose
// children are the fragment's top-level nodes.
class Document {
 public:
  enum class Mode : std::uint8_t { Document, Fragment };

  explicit Document(Mode mode);
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  Mode mode() const { return mode_; }
  bool is_fragment() const { return mode_ == Mode::Fragment; }
  Node& root() const { return *root_; }

  const std::optional<Doctype>& doctype() const { return doctype_; }
  void set_doctype(std::optional<Doctype> doctype) { doctype_ = std::move(doctype); }

  Node* create_element(std::string name, Namespace ns = Namespace::Html);
  Node* create_text(std::string text);
  Node* create_comment(std::string text);

 private:
  Node* make(NodeType type, std::string name, Namespace ns);

  Mode mode_;
  // Fixed-capacity chunks: a chunk never reallocates, so nodes never move.
  std::vector<std::vector<Node>> arena_;
  Node* root_;
  std::optional<Doctype> doctype_;
};

// The code of the errors for HTML the parser refuses or gives up on (too
// deep, too many attributes, too much work or memory); their kind is
// bad_input: the fault is in the input, and the client is told so. A
// deadline or cancellation during a parse keeps the context's own error
// instead (wrapped as "html parse: ...").
inline constexpr std::string_view kTooComplexCode = "html.too_complex";
inline bool is_too_complex(const Error& e) { return e.has_code(kTooComplexCode); }

// What one parse may spend. Real pages stay far below the budgets: at most
// 0.6 allocations and 19 bytes per input byte across 5,647 documentation
// pages (up to 3.4 MB), about 1.8 and 76 for the densest mark-up (a tag and a
// character per element).
struct ParseLimits {
  PrescanLimits shape;
  // The parser's allocations, and the bytes they ask for in all, each per
  // input byte plus a base.
  std::size_t allocations_per_byte = 8;
  std::size_t allocations_base = std::size_t{1} << 18;
  std::size_t bytes_per_byte = 160;
  std::size_t bytes_base = std::size_t{16} << 20;
};

// HTML5 parsing of a complete document.
Result<Document> parse_document(std::string_view html, const ContextPtr& ctx,
                                const ParseLimits& limits = {});
// HTML5 fragment parsing in the context of a body element.
Result<Document> parse_fragment(std::string_view html, const ContextPtr& ctx,
                                const ParseLimits& limits = {});

}  // namespace vell::html
