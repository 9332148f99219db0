// Parse trees of the template language. Statement nodes (text, actions,
// control structures, template calls) form lists; expressions (pipelines,
// commands, operands) are immutable and shared between a tree and the copies
// the escaper makes of it for each context a defined template is called in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tmpl/escapers.h"
#include "tmpl/value.h"

namespace vell::tmpl {

struct Builtin;
struct PipeNode;

struct ArgNode {
  enum class Kind : std::uint8_t { Dot, Nil, Constant, Field, Variable, Function, Pipe, Chain };
  Kind kind = Kind::Dot;
  Value constant;                        // Constant
  std::string name;                      // Variable ("$x"), Function
  const Builtin* func = nullptr;         // Function
  std::vector<std::string> fields;       // Field, Variable, Chain: the field path
  std::shared_ptr<const PipeNode> pipe;  // Pipe
  std::unique_ptr<ArgNode> base;         // Chain: the operand the fields apply to
  std::string src;                       // source text, for messages
};

struct CommandNode {
  std::vector<ArgNode> args;
};

struct PipeNode {
  int line = 0;
  bool is_assign = false;         // "$x = ..." rather than "$x := ..."
  std::vector<std::string> decl;  // declared or assigned variables
  std::vector<CommandNode> cmds;
  std::string src;  // the pipeline's source text, for messages
};

enum class NodeType : std::uint8_t {
  List,
  Text,
  Action,
  If,
  Range,
  With,
  Template,
  Break,
  Continue
};

struct Node {
  Node(NodeType t, int l) : type(t), line(l) {}
  virtual ~Node() = default;
  NodeType type;
  int line;
};

struct ListNode : Node {
  explicit ListNode(int l) : Node(NodeType::List, l) {}
  std::vector<std::unique_ptr<Node>> nodes;
};

struct TextNode : Node {
  TextNode(int l, std::string t) : Node(NodeType::Text, l), text(std::move(t)) {}
  std::string text;
};

struct ActionNode : Node {
  ActionNode(int l, std::shared_ptr<const PipeNode> p)
      : Node(NodeType::Action, l), pipe(std::move(p)) {}
  std::shared_ptr<const PipeNode> pipe;
  EscaperChain escapers;  // applied in order to the pipeline's value
  // The pipeline's closing html or urlquery moved into `escapers`.
  bool skip_last_cmd = false;
};

// if, range and with.
struct BranchNode : Node {
  BranchNode(NodeType t, int l) : Node(t, l) {}
  std::shared_ptr<const PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;  // may be null
};

struct TemplateNode : Node {
  TemplateNode(int l, std::string n, std::shared_ptr<const PipeNode> p)
      : Node(NodeType::Template, l), name(std::move(n)), pipe(std::move(p)) {}
  std::string name;
  std::shared_ptr<const PipeNode> pipe;  // may be null: the call gets nil as dot
};

// The named trees of one template: the main one and those it defines.
using TreeSet = std::map<std::string, std::shared_ptr<ListNode>, std::less<>>;

// A deep copy of the statements (expressions are shared).
std::unique_ptr<ListNode> clone(const ListNode& list);
// The number of statement nodes in `list`, nested ones included: what a
// clone makes.
std::size_t node_count(const ListNode& list);

}  // namespace vell::tmpl
