/*
 * Copies statement trees and counts their nodes. clone and clone_node call each other, so the
 * recursion goes as deep as the template's control structures nest. Statement nodes are created
 * anew and owned by the copy, whereas pipelines are shared by pointer, so a copy's escapers can
 * change without touching the source tree.
 */
#include "tmpl/ast.h"

namespace vell::tmpl {

namespace {

std::unique_ptr<Node> clone_node(const Node& n) {
  switch (n.type) {
    case NodeType::List:
      return clone(static_cast<const ListNode&>(n));
    case NodeType::Text: {
      const auto& t = static_cast<const TextNode&>(n);
      return std::make_unique<TextNode>(t.line, t.text);
    }
    case NodeType::Action: {
      const auto& a = static_cast<const ActionNode&>(n);
      // The constructor takes only line and pipeline, so the escaping state is copied by hand. The
      // two fields belong together: skip_last_cmd says the closing command already sits in the
      // escaper chain.
      auto c = std::make_unique<ActionNode>(a.line, a.pipe);
      c->escapers = a.escapers;
      c->skip_last_cmd = a.skip_last_cmd;
      return c;
    }
    case NodeType::If:
    case NodeType::Range:
    case NodeType::With: {
      const auto& b = static_cast<const BranchNode&>(n);
      auto c = std::make_unique<BranchNode>(b.type, b.line);
      c->pipe = b.pipe;
      c->list = clone(*b.list);
      if (b.else_list) c->else_list = clone(*b.else_list);
      return c;
    }
    case NodeType::Template: {
      const auto& t = static_cast<const TemplateNode&>(n);
      return std::make_unique<TemplateNode>(t.line, t.name, t.pipe);
    }
    case NodeType::Break:
    case NodeType::Continue:
      return std::make_unique<Node>(n.type, n.line);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<ListNode> clone(const ListNode& list) {
  auto c = std::make_unique<ListNode>(list.line);
  c->nodes.reserve(list.nodes.size());
  for (const auto& n : list.nodes) c->nodes.push_back(clone_node(*n));
  return c;
}

// Each list counts itself as well as its statements. A list holding one "if" with a single text in
// its body gives 1 + (1 + 1) + 1 = 4.
std::size_t node_count(const ListNode& list) {
  std::size_t n = 1;
  for (const auto& node : list.nodes) {
    if (node->type == NodeType::If || node->type == NodeType::Range ||
        node->type == NodeType::With) {
      const auto& b = static_cast<const BranchNode&>(*node);
      n += node_count(*b.list);
      if (b.else_list) n += node_count(*b.else_list);
    }
    n += 1;
  }
  return n;
}

}  // namespace vell::tmpl
