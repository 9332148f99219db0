// Node tree operations and the conversion of gumbo's parse tree into ours.
#include "html/dom.h"

#include <assert.h>
#include <dlfcn.h>
#include <gumbo.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "core/ascii.h"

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
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>')
        break;
      name += ascii::to_lower(c);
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
      return std::string_view(a.name) == "xmlns" ? std::string("xmlns")
                                                 : std::string("xmlns:") + a.name;
    default:
      return a.name;
  }
}

// How often the context is looked at, in nodes copied and in gumbo's
// allocations: often enough to stop within a millisecond or so of a
// deadline (gumbo may work on its stack of open elements between two
// allocations), rarely enough to cost nothing.
constexpr std::size_t kCheckEvery = 4096;
constexpr std::size_t kCheckEveryAllocation = 256;

// The input is the client's to fix: a bad_input with its own code.
Error too_complex(std::string message) {
  return Error(std::move(message), std::string(kTooComplexCode), ErrorKind::BadInput);
}

Error too_deep(std::size_t max_depth) {
  return too_complex("html nests deeper than " + std::to_string(max_depth) + " elements");
}

// Copies the children of `from` (and, level by level, their descendants)
// under `to`. Elements more than `max_depth` below the content's top (which
// is `levels_above` below `to`: html and body in a document) fail the copy:
// the pre-scan only estimates the depth, the tree handed on is held to it.
Result<> convert_children(Document& doc, const GumboVector& from, Node* to, std::size_t max_depth,
                          std::size_t levels_above, const ContextPtr& ctx) {
  to->reserve_children(from.length);
  struct Pending {
    const GumboVector* children;
    Node* parent;
    std::size_t depth;  // of the children
  };
  std::vector<Pending> pending{{&from, to, 1}};
  std::size_t nodes = 0;
  while (!pending.empty()) {
    auto [children, parent, depth] = pending.back();
    pending.pop_back();
    for (unsigned i = 0; i < children->length; ++i) {
      if (++nodes % kCheckEvery == 0 && ctx) {
        if (auto e = ctx->err()) return fail_wrap("html parse", std::move(*e));
      }
      const auto* g = static_cast<const GumboNode*>(children->data[i]);
      switch (g->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          if (depth > max_depth + levels_above) return fail(too_deep(max_depth));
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
            pending.push_back({&el.children, n, depth + 1});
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
  return {};
}

class GumboMemory;

// The parse running on this thread, for the assertion hook below.
thread_local GumboMemory* t_parse = nullptr;

// Gumbo's memory for one parse, and the budget it is parsed on. Gumbo takes
// every block through the allocator hooks of its options (the library
// imports malloc and free only for its default hooks, and never realloc);
// each block carries a header linking it into a list, so a parse abandoned
// half-way leaves nothing behind. The tree is freed the same way after a
// successful parse: gumbo_destroy_output would recurse once per nesting level.
class GumboMemory {
 public:
  GumboMemory(const ContextPtr& ctx, std::size_t max_allocations, std::size_t max_bytes)
      : ctx_(ctx.get()), allocations_left_(max_allocations), bytes_left_(max_bytes) {}
  ~GumboMemory() {
    while (head_.next != &head_) {
      Block* b = head_.next;
      unlink(b);
      std::free(b);
    }
  }
  GumboMemory(const GumboMemory&) = delete;
  GumboMemory& operator=(const GumboMemory&) = delete;

  // Why the parse was abandoned.
  Error error() const { return error_; }

  // Runs the parse. A null result means it was abandoned (see error()).
  //
  // The hooks leave an abandoned parse with longjmp back to the setjmp of
  // run(). That skips gumbo's frames, which are plain C, and the hook's own
  // frame, which holds only pointers; run() has no local with a destructor
  // either, so no clean-up is skipped. Whatever the hooks keep (the error)
  // lives in this object, outside the frames left.
  GumboOutput* run(GumboOptions& options, std::string_view html) {
    options.allocator = &GumboMemory::allocate;
    options.deallocator = &GumboMemory::deallocate;
    options.userdata = this;
    if (setjmp(escape_) != 0) {
      t_parse = nullptr;
      return nullptr;
    }
    t_parse = this;
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    t_parse = nullptr;
    return out;
  }

  // Leaves the parse (from a hook gumbo called) with the error.
  [[noreturn]] void abandon(Error error) noexcept {
    error_ = std::move(error);
    std::longjmp(escape_, 1);
  }

 private:
  // malloc's alignment, so the block after the header keeps it.
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };

  static void* allocate(void* userdata, std::size_t size) {
    auto* self = static_cast<GumboMemory*>(userdata);
    if (!self->charge(size)) std::longjmp(self->escape_, 1);
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (b == nullptr) {
      self->error_ = Error("html parse: out of memory", ErrorKind::Internal);
      std::longjmp(self->escape_, 1);
    }
    b->prev = &self->head_;
    b->next = self->head_.next;
    b->next->prev = b;
    self->head_.next = b;
    return b + 1;
  }

  static void deallocate(void* userdata, void* ptr) {
    if (ptr == nullptr) return;
    Block* b = static_cast<Block*>(ptr) - 1;
    static_cast<GumboMemory*>(userdata)->unlink(b);
    std::free(b);
  }

  static void unlink(Block* b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
  }

  // Counts one allocation against the budget and, now and then, looks at
  // the context. False once the parse must stop.
  bool charge(std::size_t size) noexcept {
    if (allocations_left_ == 0 || size > bytes_left_) {
      error_ = too_complex("html too complex to parse");
      return false;
    }
    --allocations_left_;
    bytes_left_ -= size;
    if (++allocations_ % kCheckEveryAllocation == 0 && ctx_ != nullptr) {
      if (auto e = ctx_->err()) {
        error_ = wrap("html parse", std::move(*e));
        return false;
      }
    }
    return true;
  }

  const Context* ctx_;
  std::size_t allocations_left_;
  std::size_t bytes_left_;
  std::size_t allocations_ = 0;
  Block head_{&head_, &head_};
  std::jmp_buf escape_;
  Error error_;
};

// Refuses what the pre-scan finds too deep or too wide for the parser.
Result<> check_shape(std::string_view html, ParseAs as, const PrescanLimits& limits) {
  const Shape shape = prescan(html, as, limits);
  if (shape.depth > limits.max_depth) return fail(too_deep(limits.max_depth));
  if (shape.attributes > limits.max_attributes) {
    return fail(too_complex("html element has more than " + std::to_string(limits.max_attributes) +
                            " attributes"));
  }
  if (shape.reopened > limits.reopened_base + html.size() * limits.reopened_per_byte) {
    return fail(too_complex("html re-opens too many unclosed formatting elements"));
  }
  return {};
}

// Parses `html` within the limits and hands gumbo's output to `convert`
// while its memory lives.
template <class Convert>
Result<Document> parse(std::string_view html, bool fragment, const ContextPtr& ctx,
                       const ParseLimits& limits, Convert convert) {
  if (ctx) {
    if (auto e = ctx->err()) return fail_wrap("html parse", std::move(*e));
  }
  if (auto shape =
          check_shape(html, fragment ? ParseAs::Fragment : ParseAs::Document, limits.shape);
      !shape) {
    return fail(shape.error());
  }
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // we never report parse errors; recording them costs time
  if (fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  GumboMemory memory(ctx, limits.allocations_base + html.size() * limits.allocations_per_byte,
                     limits.bytes_base + html.size() * limits.bytes_per_byte);
  const GumboOutput* out = memory.run(options, html);
  if (out == nullptr) return fail(memory.error());
  return convert(*out);
}

}  // namespace
}  // namespace vell::html

// Debian builds gumbo with its assertions on, and some input trips them
// ("<table><math><select><mi><select><tbody>" does): the failed assertion
// would abort the whole process. An executable's definition of this libc
// function takes the place of libc's for gumbo's calls too; during a parse
// it abandons the parse (gumbo's state is dropped with all its memory, see
// GumboMemory::run), anywhere else it is libc's. (No [[noreturn]] here:
// <assert.h> declares the function noreturn already, and clang accepts the
// attribute only on that first declaration.)
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
  if (vell::html::t_parse != nullptr) {
    vell::html::t_parse->abandon(
        vell::html::too_complex("html parse failed: the parser gave up on this input"));
  }
  using AssertFail = void (*)(const char*, const char*, unsigned int, const char*);
  auto libc = reinterpret_cast<AssertFail>(dlsym(RTLD_NEXT, "__assert_fail"));
  if (libc != nullptr) libc(assertion, file, line, function);
  std::abort();
}

namespace vell::html {

Result<Document> parse_document(std::string_view html, const ContextPtr& ctx,
                                const ParseLimits& limits) {
  return parse(html, false, ctx, limits, [&](const GumboOutput& out) -> Result<Document> {
    if (out.document == nullptr) return fail("html parse failed");
    Document doc(Document::Mode::Document);
    const GumboDocument& gd = out.document->v.document;
    if (gd.has_doctype) {
      Doctype dt;
      dt.name = gd.name ? gd.name : "";
      dt.public_id = gd.public_identifier ? gd.public_identifier : "";
      dt.system_id = gd.system_identifier ? gd.system_identifier : "";
      doc.set_doctype(std::move(dt));
    }
    if (auto c = convert_children(doc, gd.children, &doc.root(), limits.shape.max_depth, 2, ctx);
        !c) {
      return fail(c.error());
    }
    return doc;
  });
}

Result<Document> parse_fragment(std::string_view html, const ContextPtr& ctx,
                                const ParseLimits& limits) {
  return parse(html, true, ctx, limits, [&](const GumboOutput& out) -> Result<Document> {
    // The fragment's nodes are the children of the parser's synthetic html root.
    if (out.root == nullptr || out.root->type != GUMBO_NODE_ELEMENT)
      return fail("html parse failed");
    Document doc(Document::Mode::Fragment);
    if (auto c = convert_children(doc, out.root->v.element.children, &doc.root(),
                                  limits.shape.max_depth, 0, ctx);
        !c) {
      return fail(c.error());
    }
    return doc;
  });
}

}  // namespace vell::html
