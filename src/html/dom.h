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
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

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

// HTML5 parsing of a complete document.
Result<Document> parse_document(std::string_view html);
// HTML5 fragment parsing in the context of a body element.
Result<Document> parse_fragment(std::string_view html);

}  // namespace vell::html
