#include "tmpl/exec.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tmpl/funcs.h"
#include "tmpl/limits.h"

namespace vell::tmpl {

namespace {

// Document content is outside input: nested ranges or templates calling
// each other twice would otherwise let a few hundred bytes run for hours.
// A legitimate page takes a few thousand steps per 100 kB.
constexpr std::uint64_t kMaxSteps = 5'000'000;
// Likewise for memory: a variable doubled in a loop, or the output.
constexpr std::size_t kMaxText = std::size_t{256} << 20;

struct ExecError {
  std::string msg;
  std::string_view code = {};
};

enum class Flow { Normal, Break, Continue };

class State {
 public:
  State(const TreeSet& trees, std::string& out) : trees_(trees), out_(out) {}

  void run(std::string_view name, const Value& data) {
    auto it = trees_.find(name);
    if (it == trees_.end()) throw ExecError{"template: no template \"" + std::string(name) + "\""};
    name_ = name;
    vars_.emplace_back("$", data);
    walk(data, *it->second);
  }

 private:
  [[noreturn]] void error(const std::string& msg, std::string_view at = {},
                          std::string_view code = {}) {
    std::string text = "template: " + std::string(base_name(name_)) + ":" + std::to_string(line_) +
                       ": executing \"" + std::string(base_name(name_)) + "\"";
    if (!at.empty()) text += " at <" + std::string(at) + ">";
    throw ExecError{text + ": " + msg, code};
  }
  [[noreturn]] void limit(const std::string& msg, std::string_view at = {}) {
    error(msg, at, kLimitCode);
  }

  // One level deeper while it lives: a body, a template call or a pipeline.
  // Nesting and calls share the budget, as both take the same stack.
  class Deeper {
   public:
    explicit Deeper(State& s) : s_(s) {
      if (++s_.depth_ > kMaxDepth)
        s_.limit("exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
    }
    ~Deeper() { --s_.depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    State& s_;
  };

  Flow walk(const Value& dot, const Node& node) {
    line_ = node.line;
    if (++steps_ > kMaxSteps) limit("execution exceeds " + std::to_string(kMaxSteps) + " steps");
    switch (node.type) {
      case NodeType::List:
        for (const auto& n : static_cast<const ListNode&>(node).nodes) {
          if (Flow f = walk(dot, *n); f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeType::Text:
        out_ += static_cast<const TextNode&>(node).text;
        check_output();
        return Flow::Normal;
      case NodeType::Action:
        action(dot, static_cast<const ActionNode&>(node));
        check_output();
        return Flow::Normal;
      case NodeType::If:
      case NodeType::With:
        return branch(dot, static_cast<const BranchNode&>(node));
      case NodeType::Range:
        return range(dot, static_cast<const BranchNode&>(node));
      case NodeType::Template:
        call(dot, static_cast<const TemplateNode&>(node));
        return Flow::Normal;
      case NodeType::Break:
        return Flow::Break;
      case NodeType::Continue:
        return Flow::Continue;
    }
    return Flow::Normal;
  }

  void check_output() {
    if (out_.size() > kMaxText) limit("output exceeds " + std::to_string(kMaxText >> 20) + " MiB");
  }

  void action(const Value& dot, const ActionNode& a) {
    Value v = pipeline(dot, *a.pipe, a.skip_last_cmd);
    if (!a.pipe->decl.empty()) return;
    if (a.escapers.empty()) {
      append_text(out_, v);
      return;
    }
    for (std::size_t i = 0; i + 1 < a.escapers.size(); ++i) {
      std::string tmp;
      apply_escaper(a.escapers[i], v, tmp);
      v = Value(std::move(tmp));
    }
    apply_escaper(a.escapers.back(), v, out_);
  }

  Flow branch(const Value& dot, const BranchNode& b) {
    std::size_t mark = vars_.size();
    Value v = pipeline(dot, *b.pipe);
    Flow f = Flow::Normal;
    Deeper body(*this);
    if (v.truth()) {
      f = walk(b.type == NodeType::With ? v : dot, *b.list);
    } else if (b.else_list) {
      f = walk(dot, *b.else_list);
    }
    vars_.resize(mark);
    return f;
  }

  Flow range(const Value& dot, const BranchNode& r) {
    std::size_t outer = vars_.size();
    Value v = pipeline(dot, *r.pipe);
    std::size_t mark = vars_.size();
    const auto& decl = r.pipe->decl;
    bool any = false;
    Flow result = Flow::Normal;
    Deeper body(*this);
    auto one = [&](const Value& index, const Value& elem) {
      any = true;
      if (!decl.empty()) {
        if (r.pipe->is_assign) {
          if (decl.size() > 1) {
            set_var(decl[0], index);
            set_var(decl[1], elem);
          } else {
            set_var(decl[0], elem);
          }
        } else {
          vars_[mark - 1].second = elem;
          if (decl.size() > 1) vars_[mark - 2].second = index;
        }
      }
      Flow f = walk(elem, *r.list);
      vars_.resize(mark);
      return f != Flow::Break;
    };
    switch (v.kind()) {
      case Value::Kind::List: {
        std::int64_t i = 0;
        for (const Value& e : v.list()) {
          if (!one(Value(i++), e)) break;
        }
        break;
      }
      case Value::Kind::Map:
        for (const auto& [k, e] : v.map()) {
          if (!one(Value(k), e)) break;
        }
        break;
      case Value::Kind::Int:
        if (decl.size() > 1)
          error("can't use " + std::to_string(v.as_int()) +
                " to iterate over more than one variable");
        for (std::int64_t i = 0; i < v.as_int(); ++i) {
          if (!one(Value(i), Value(i))) break;
        }
        break;
      case Value::Kind::Null:
        break;  // like an empty list
      default:
        error("range can't iterate over " + to_text(v));
    }
    if (!any && r.else_list) result = walk(dot, *r.else_list);
    vars_.resize(outer);
    return result == Flow::Normal ? Flow::Normal : result;
  }

  void call(const Value& dot, const TemplateNode& t) {
    auto it = trees_.find(t.name);
    if (it == trees_.end()) error("template \"" + t.name + "\" not defined");
    Value data = t.pipe ? pipeline(dot, *t.pipe) : Value();
    Deeper body(*this);
    auto saved_vars = std::exchange(vars_, {});
    auto saved_name = std::exchange(name_, it->first);
    int saved_line = line_;
    vars_.emplace_back("$", data);
    walk(data, *it->second);
    vars_ = std::move(saved_vars);
    name_ = saved_name;
    line_ = saved_line;
  }

  Value pipeline(const Value& dot, const PipeNode& p, bool skip_last = false) {
    Deeper deeper(*this);
    line_ = p.line;
    Value v;
    bool has_final = false;
    std::size_t n = p.cmds.size() - (skip_last ? 1 : 0);
    for (std::size_t i = 0; i < n; ++i) {
      v = command(dot, p.cmds[i], has_final ? &v : nullptr);
      has_final = true;
    }
    for (const auto& name : p.decl) {
      if (p.is_assign) {
        set_var(name, v);
      } else {
        vars_.emplace_back(name, v);
      }
    }
    return v;
  }

  void set_var(const std::string& name, const Value& v) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) {
        it->second = v;
        return;
      }
    }
    error("undefined variable: " + name);
  }

  const Value& var(const ArgNode& n) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == n.name) return it->second;
    }
    error("undefined variable: " + n.name, n.src);
  }

  void not_a_function(const std::vector<ArgNode>& args, const Value* final) {
    if (args.size() > 1 || final != nullptr)
      error("can't give argument to non-function " + args[0].src, args[0].src);
  }

  Value command(const Value& dot, const CommandNode& cmd, const Value* final) {
    const ArgNode& first = cmd.args[0];
    switch (first.kind) {
      case ArgNode::Kind::Field:
        return fields(first, dot, first.fields, &cmd.args, final);
      case ArgNode::Kind::Chain:
        return fields(first, arg(dot, *first.base), first.fields, &cmd.args, final);
      case ArgNode::Kind::Variable:
        if (!first.fields.empty()) return fields(first, var(first), first.fields, &cmd.args, final);
        not_a_function(cmd.args, final);
        return var(first);
      case ArgNode::Kind::Function:
        return function(dot, first, &cmd.args, final);
      case ArgNode::Kind::Pipe:
        not_a_function(cmd.args, final);
        return pipeline(dot, *first.pipe);
      case ArgNode::Kind::Nil:
        error("nil is not a command");
      case ArgNode::Kind::Dot:
        not_a_function(cmd.args, final);
        return dot;
      case ArgNode::Kind::Constant:
        not_a_function(cmd.args, final);
        return first.constant;
    }
    return {};
  }

  Value arg(const Value& dot, const ArgNode& n) {
    switch (n.kind) {
      case ArgNode::Kind::Dot:
        return dot;
      case ArgNode::Kind::Nil:
        return {};
      case ArgNode::Kind::Constant:
        return n.constant;
      case ArgNode::Kind::Field:
        return fields(n, dot, n.fields, nullptr, nullptr);
      case ArgNode::Kind::Variable: {
        const Value& v = var(n);
        return n.fields.empty() ? v : fields(n, v, n.fields, nullptr, nullptr);
      }
      case ArgNode::Kind::Pipe:
        return pipeline(dot, *n.pipe);
      case ArgNode::Kind::Function:
        return function(dot, n, nullptr, nullptr);
      case ArgNode::Kind::Chain:
        return fields(n, arg(dot, *n.base), n.fields, nullptr, nullptr);
    }
    return {};
  }

  // Follows the field path from `receiver`; fields take no arguments.
  Value fields(const ArgNode& node, const Value& receiver, const std::vector<std::string>& path,
               const std::vector<ArgNode>* args, const Value* final) {
    const Value* cur = &receiver;
    for (const auto& name : path) {
      if (cur->kind() == Value::Kind::Map) {
        const Value* f = cur->field(name);
        if (f == nullptr) error("can't evaluate field " + name + " in type map", node.src);
        cur = f;
      } else if (cur->is_null()) {
        error("nil pointer evaluating interface {}." + name, node.src);
      } else {
        error("can't evaluate field " + name + " in type " + std::string(cur->type_name()),
              node.src);
      }
    }
    if ((args != nullptr && args->size() > 1) || final != nullptr) {
      error(path.back() + " is not a method but has arguments", node.src);
    }
    return *cur;
  }

  Value function(const Value& dot, const ArgNode& fn, const std::vector<ArgNode>* args,
                 const Value* final) {
    const Builtin& b = *fn.func;
    std::size_t given = (args != nullptr ? args->size() - 1 : 0) + (final != nullptr ? 1 : 0);
    if (given < static_cast<std::size_t>(b.min_args) ||
        (b.max_args >= 0 && given > static_cast<std::size_t>(b.max_args))) {
      std::string want =
          b.max_args < 0 ? "at least " + std::to_string(b.min_args) : std::to_string(b.min_args);
      error("wrong number of args for " + fn.name + ": want " + want + " got " +
                std::to_string(given),
            fn.src);
    }
    if (b.fn == nullptr) {  // and, or: stop at the first operand that decides
      bool is_and = b.name == "and";
      Value v;
      std::size_t n = args != nullptr ? args->size() : 1;
      for (std::size_t i = 1; i < n; ++i) {
        v = arg(dot, (*args)[i]);
        if (v.truth() != is_and) return v;
      }
      return final != nullptr ? *final : v;
    }
    std::vector<Value> values;
    values.reserve(given);
    if (args != nullptr) {
      for (std::size_t i = 1; i < args->size(); ++i) values.push_back(arg(dot, (*args)[i]));
    }
    if (final != nullptr) values.push_back(*final);
    auto r = b.fn(values);
    if (!r) error("error calling " + fn.name + ": " + r.error().what(), fn.src);
    if (r->text().size() > kMaxText) {
      limit("error calling " + fn.name + ": result exceeds " + std::to_string(kMaxText >> 20) +
                " MiB",
            fn.src);
    }
    return std::move(*r);
  }

  const TreeSet& trees_;
  std::string& out_;
  std::string_view name_;
  std::vector<std::pair<std::string, Value>> vars_;
  int line_ = 0;
  int depth_ = 0;
  std::uint64_t steps_ = 0;
};

}  // namespace

std::string_view base_name(std::string_view name) { return name.substr(0, name.find('$')); }

Result<> execute(const TreeSet& trees, std::string_view name, const Value& data, std::string& out) {
  try {
    State(trees, out).run(name, data);
  } catch (const ExecError& e) {
    return fail(e.msg, std::string(e.code));
  }
  return {};
}

}  // namespace vell::tmpl
