// The serialiser: one iterative walk, escaping by the node's parent.
#include "html/serialize.h"

#include <array>
#include <string_view>

namespace vell::html {

namespace {

constexpr std::array<std::string_view, 18> kVoidElements = {
    "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
    "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};

// Elements whose text the parser reads without character references.
// noscript is absent: the parser reads it as ordinary markup.
constexpr std::array<std::string_view, 7> kRawTextElements = {
    "iframe", "noembed", "noframes", "plaintext", "script", "style", "xmp"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
  for (auto s : set) {
    if (s == name) return true;
  }
  return false;
}

bool is_void(const Node& n) { return n.ns() == Namespace::Html && contains(kVoidElements, n.name()); }

bool is_raw_text_parent(const Node* parent) {
  return parent != nullptr && parent->is_element() && parent->ns() == Namespace::Html &&
         contains(kRawTextElements, parent->name());
}

// Escapes "&", the no-break space and, for text, "<" and ">"; for attribute
// values, the double quote.
void append_escaped(std::string& out, std::string_view s, bool attribute) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string_view rep;
    std::size_t len = 1;
    switch (s[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        if (!attribute) rep = "&lt;";
        break;
      case '>':
        if (!attribute) rep = "&gt;";
        break;
      case '"':
        if (attribute) rep = "&quot;";
        break;
      case '\xC2':
        if (i + 1 < s.size() && s[i + 1] == '\xA0') {
          rep = "&nbsp;";
          len = 2;
        }
        break;
      default:
        break;
    }
    if (rep.empty()) continue;
    out.append(s, start, i - start);
    out.append(rep);
    i += len - 1;
    start = i + 1;
  }
  out.append(s, start);
}

void append_start_tag(const Node& n, std::string& out) {
  out += '<';
  out += n.name();
  for (const auto& a : n.attrs()) {
    out += ' ';
    out += a.name;
    out += "=\"";
    append_escaped(out, a.value, true);
    out += '"';
  }
  // Void HTML elements, and foreign elements without content, close themselves.
  if (is_void(n) || (n.ns() != Namespace::Html && n.children().empty())) {
    out += "/>";
    return;
  }
  out += '>';
  // The parser drops one line feed right after these start tags, so a
  // leading one in the content must be doubled to survive.
  if ((n.name() == "pre" || n.name() == "textarea" || n.name() == "listing") && n.ns() == Namespace::Html &&
      !n.children().empty()) {
    const Node* first = n.children().front();
    if (first->type() == NodeType::Text && !first->data().empty() && first->data().front() == '\n') out += '\n';
  }
}

bool has_end_tag(const Node& n) { return !(is_void(n) || (n.ns() != Namespace::Html && n.children().empty())); }

void append_leaf(const Node& n, std::string& out) {
  switch (n.type()) {
    case NodeType::Text:
      if (is_raw_text_parent(n.parent())) {
        out += n.data();
      } else {
        append_escaped(out, n.data(), false);
      }
      break;
    case NodeType::Comment:
      out += "<!--";
      out += n.data();
      out += "-->";
      break;
    default:
      break;
  }
}

// Writes the node, or only its children when `with_self` is false.
void walk(const Node& top, std::string& out, bool with_self) {
  struct Frame {
    const Node* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  if (with_self) {
    if (top.type() != NodeType::Element && top.type() != NodeType::Document) {
      append_leaf(top, out);
      return;
    }
    if (top.is_element()) {
      append_start_tag(top, out);
      if (!has_end_tag(top)) return;
    }
  }
  stack.push_back({&top, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& n = *f.node;
    if (f.next < n.children().size()) {
      const Node& c = *n.children()[f.next++];
      if (c.is_element()) {
        append_start_tag(c, out);
        if (has_end_tag(c)) stack.push_back({&c, 0});
      } else {
        append_leaf(c, out);
      }
      continue;
    }
    if (n.is_element() && (with_self || &n != &top)) {
      out += "</";
      out += n.name();
      out += '>';
    }
    stack.pop_back();
  }
}

// Identifiers may hold one kind of quote (the parser read them quoted).
void append_quoted_id(std::string_view id, std::string& out) {
  char q = id.find('"') == std::string_view::npos ? '"' : '\'';
  out += q;
  out += id;
  out += q;
}

void append_doctype(const Doctype& dt, std::string& out) {
  out += "<!DOCTYPE ";
  out += dt.name;
  if (!dt.public_id.empty()) {
    out += " PUBLIC ";
    append_quoted_id(dt.public_id, out);
    if (!dt.system_id.empty()) {
      out += ' ';
      append_quoted_id(dt.system_id, out);
    }
  } else if (!dt.system_id.empty()) {
    out += " SYSTEM ";
    append_quoted_id(dt.system_id, out);
  }
  out += '>';
}

}  // namespace

void serialize_node(const Node& node, std::string& out) { walk(node, out, true); }

void serialize_children(const Node& node, std::string& out) { walk(node, out, false); }

std::string serialize(const Document& doc) {
  std::string out;
  if (!doc.is_fragment() && doc.doctype()) append_doctype(*doc.doctype(), out);
  serialize_children(doc.root(), out);
  return out;
}

}  // namespace vell::html
