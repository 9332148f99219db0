// Node tree operations and the conversion of gumbo's parse tree into ours.
#include "html/dom.h"

#include <gumbo.h>

#include <utility>

namespace vell::html {

const std::string* Node::attr(std::string_view name) const {
  for (const auto& a : attrs_) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

void Node::append_child(Node* child) {
  child->parent_ = this;
  children_.push_back(child);
}

void Node::remove_children() {
  for (Node* c : children_) c->parent_ = nullptr;
  children_.clear();
}

void Node::set_children(std::vector<Node*> children) {
  for (Node* c : children_) c->parent_ = nullptr;
  children_ = std::move(children);
  for (Node* c : children_) c->parent_ = this;
}

Document::Document(Mode mode) : mode_(mode) {
  root_ = mode == Mode::Document ? make(NodeType::Document, {}, Namespace::Html)
                                 : make(NodeType::Element, "div", Namespace::Html);
}

Node* Document::make(NodeType type, std::string name, Namespace ns) {
  constexpr std::size_t kChunk = 256;
  if (arena_.empty() || arena_.back().size() == arena_.back().capacity()) {
    arena_.emplace_back().reserve(kChunk);
  }
  return &arena_.back().emplace_back(Node::Key{}, type, std::move(name), ns);
}

Node* Document::create_element(std::string name, Namespace ns) {
  return make(NodeType::Element, std::move(name), ns);
}

Node* Document::create_text(std::string text) {
  Node* n = make(NodeType::Text, {}, Namespace::Html);
  n->set_data(std::move(text));
  return n;
}

Node* Document::create_comment(std::string text) {
  Node* n = make(NodeType::Comment, {}, Namespace::Html);
  n->set_data(std::move(text));
  return n;
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

Namespace to_ns(GumboNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_NAMESPACE_SVG:
      return Namespace::Svg;
    case GUMBO_NAMESPACE_MATHML:
      return Namespace::MathMl;
    default:
      return Namespace::Html;
  }
}

// Gumbo names only the tags it knows; custom and unknown elements (qr-code)
// are read back from the original start tag text.
std::string element_name(const GumboElement& el) {
  std::string name;
  if (el.tag != GUMBO_TAG_UNKNOWN) {
    name = gumbo_normalized_tagname(el.tag);
  } else {
    const char* p = el.original_tag.data;
    const char* end = p + el.original_tag.length;
    if (p != end && *p == '<') ++p;
    if (p != end && *p == '/') ++p;
    for (; p != end; ++p) {
      char c = *p;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>') break;
      name += lower(c);
    }
  }
  if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
    GumboStringPiece piece{name.data(), name.size()};
    if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) name = adjusted;
  }
  return name;
}

std::string attribute_name(const GumboAttribute& a) {
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return std::string("xlink:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XML:
      return std::string("xml:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return std::string_view(a.name) == "xmlns" ? std::string("xmlns") : std::string("xmlns:") + a.name;
    default:
      return a.name;
  }
}

// Copies the children of `from` (and, level by level, their descendants)
// under `to`.
void convert_children(Document& doc, const GumboVector& from, Node* to) {
  to->reserve_children(from.length);
  std::vector<std::pair<const GumboVector*, Node*>> pending{{&from, to}};
  while (!pending.empty()) {
    auto [children, parent] = pending.back();
    pending.pop_back();
    for (unsigned i = 0; i < children->length; ++i) {
      const auto* g = static_cast<const GumboNode*>(children->data[i]);
      switch (g->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& el = g->v.element;
          Node* n = doc.create_element(element_name(el), to_ns(el.tag_namespace));
          n->attrs().reserve(el.attributes.length);
          for (unsigned j = 0; j < el.attributes.length; ++j) {
            const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[j]);
            n->attrs().push_back({attribute_name(*a), a->value});
          }
          parent->append_child(n);
          if (el.children.length > 0) {
            n->reserve_children(el.children.length);
            pending.emplace_back(&el.children, n);
          }
          break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          parent->append_child(doc.create_text(g->v.text.text));
          break;
        case GUMBO_NODE_COMMENT:
          parent->append_child(doc.create_comment(g->v.text.text));
          break;
        case GUMBO_NODE_DOCUMENT:
          break;
      }
    }
  }
}

// Owns a gumbo parse result for the time of the conversion.
class GumboParse {
 public:
  GumboParse(std::string_view html, bool fragment) {
    options_ = kGumboDefaultOptions;
    options_.max_errors = 0;  // we never report parse errors; recording them costs time
    if (fragment) {
      options_.fragment_context = GUMBO_TAG_BODY;
      options_.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    output_ = gumbo_parse_with_options(&options_, html.data(), html.size());
  }
  ~GumboParse() {
    if (output_ != nullptr) gumbo_destroy_output(&options_, output_);
  }
  GumboParse(const GumboParse&) = delete;
  GumboParse& operator=(const GumboParse&) = delete;

  const GumboOutput* output() const { return output_; }

 private:
  GumboOptions options_;
  GumboOutput* output_;
};

}  // namespace

Result<Document> parse_document(std::string_view html) {
  GumboParse parse(html, false);
  const GumboOutput* out = parse.output();
  if (out == nullptr || out->document == nullptr) return fail("html parse failed");
  Document doc(Document::Mode::Document);
  const GumboDocument& gd = out->document->v.document;
  if (gd.has_doctype) {
    Doctype dt;
    dt.name = gd.name ? gd.name : "";
    dt.public_id = gd.public_identifier ? gd.public_identifier : "";
    dt.system_id = gd.system_identifier ? gd.system_identifier : "";
    doc.set_doctype(std::move(dt));
  }
  convert_children(doc, gd.children, &doc.root());
  return doc;
}

Result<Document> parse_fragment(std::string_view html) {
  GumboParse parse(html, true);
  const GumboOutput* out = parse.output();
  // The fragment's nodes are the children of the parser's synthetic html root.
  if (out == nullptr || out->root == nullptr || out->root->type != GUMBO_NODE_ELEMENT) {
    return fail("html parse failed");
  }
  Document doc(Document::Mode::Fragment);
  convert_children(doc, out->root->v.element.children, &doc.root());
  return doc;
}

}  // namespace vell::html
