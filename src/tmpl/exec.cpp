#include "tmpl/exec.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tmpl/bounded_text.h"
#include "tmpl/funcs.h"

namespace vell::tmpl {

namespace {

// Document content is outside input: nested ranges or templates calling
// each other twice would otherwise let a few hundred bytes run for hours.
// A legitimate page takes a few thousand steps per 100 kB.
constexpr std::uint64_t kMaxSteps = 5'000'000;
// The request's context is looked at every this many steps (a few tens of
// microseconds of work).
constexpr std::uint64_t kCheckEvery = 1024;

struct ExecError {
  Error err;
};

enum class Flow { Normal, Break, Continue };

// The bytes of text a value holds (lists and maps hold values that exist
// already: a template cannot build them).
std::size_t held_by(const Value& v) { return v.is_text() ? v.text().size() : 0; }

// Whether an operand's value may be a text this execution holds apart from
// the data: a function's result, or a variable's text, which a later
// assignment may release while the operand still holds it. Fields, dot and
// constants are the data, the template's text, or a dot counted already.
bool counted(const ArgNode& a) {
  switch (a.kind) {
    case ArgNode::Kind::Variable:
    case ArgNode::Kind::Function:
    case ArgNode::Kind::Pipe:
    case ArgNode::Kind::Chain:
      return true;
    default:
      return false;
  }
}
// The same for a pipeline's value: its last command decides.
bool counted(const PipeNode& p) { return counted(p.cmds.back().args[0]); }

// "256 MiB", "1500 bytes": a budget in a message.
std::string size_text(std::size_t n) {
  if (n >= (std::size_t{1} << 20) && n % (std::size_t{1} << 20) == 0)
    return std::to_string(n >> 20) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

class State {
 public:
  State(const TreeSet& trees, std::string& out, const Limits& limits)
      : trees_(trees), out_(out), start_(out.size()), limits_(limits) {}

  void run(std::string_view name, const Value& data) {
    auto it = trees_.find(name);
    if (it == trees_.end()) {
      throw ExecError{Error("template: no template \"" + std::string(name) + "\"")};
    }
    name_ = name;
    push_var("$", data);
    walk(data, *it->second);
  }

 private:
  std::string where(std::string_view at) const {
    std::string text = "template: " + std::string(base_name(name_)) + ":" + std::to_string(line_) +
                       ": executing \"" + std::string(base_name(name_)) + "\"";
    if (!at.empty()) text += " at <" + std::string(at) + ">";
    return text;
  }
  [[noreturn]] void error(const std::string& msg, std::string_view at = {}) {
    throw ExecError{Error(where(at) + ": " + msg)};
  }
  [[noreturn]] void limit(const std::string& msg, std::string_view at = {}) {
    throw ExecError{limit_error(where(at), msg)};
  }
  [[noreturn]] void too_deep() {
    throw ExecError{depth_error(
        where({}), "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")")};
  }
  [[noreturn]] void over_budget(std::string_view at = {}) {
    limit("output exceeds " + size_text(limits_.max_output), at);
  }

  // Counts `n` steps of work; every kCheckEvery of them the request's
  // context is asked whether to go on.
  void work(std::uint64_t n) {
    steps_ += n;
    if (steps_ > kMaxSteps) limit("execution exceeds " + std::to_string(kMaxSteps) + " steps");
    if (steps_ >= next_check_) {
      next_check_ = steps_ + kCheckEvery;
      if (limits_.ctx) {
        if (auto e = limits_.ctx->err()) throw ExecError{wrap(where({}), *e)};
      }
    }
  }
  // Building text is work too: a step for every 4 KiB.
  void built(std::size_t bytes) {
    if (bytes >= 4096) work(bytes >> 12);
  }

  // What the execution holds: the output it appended, the texts of its
  // variables and those in flight (operands, pipeline values, the dot of a
  // with or a template call) that `counted` selects. `room` is what a new
  // text may still take.
  std::size_t held() const { return out_.size() - start_ + vars_bytes_ + inflight_; }
  std::size_t room() const {
    std::size_t h = held();
    return h < limits_.max_output ? limits_.max_output - h : 0;
  }
  // The output, bounded by the room left.
  BoundedText output() { return BoundedText(out_, out_.size() + room()); }

  // Counts `n` bytes in flight for the scope of the object.
  class InFlight {
   public:
    InFlight(State& s, std::size_t n) : s_(s), n_(n) { s_.inflight_ += n_; }
    ~InFlight() { s_.inflight_ -= n_; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    State& s_;
    std::size_t n_;
  };

  // One level deeper while it lives: a body, a template call or a pipeline.
  // Nesting and calls share the budget, as both take the same stack.
  class Deeper {
   public:
    explicit Deeper(State& s) : s_(s) {
      if (++s_.depth_ > kMaxDepth) s_.too_deep();
    }
    ~Deeper() { --s_.depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    State& s_;
  };

  Flow walk(const Value& dot, const Node& node) {
    line_ = node.line;
    work(1);
    switch (node.type) {
      case NodeType::List:
        for (const auto& n : static_cast<const ListNode&>(node).nodes) {
          if (Flow f = walk(dot, *n); f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeType::Text: {
        BoundedText out = output();
        out += static_cast<const TextNode&>(node).text;
        if (!out.ok()) over_budget();
        return Flow::Normal;
      }
      case NodeType::Action:
        action(dot, static_cast<const ActionNode&>(node));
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

  void action(const Value& dot, const ActionNode& a) {
    Value v = pipeline(dot, *a.pipe, a.skip_last_cmd);
    if (!a.pipe->decl.empty()) return;
    if (a.escapers.empty()) {
      BoundedText out = output();
      append_text(out, v);
      if (!out.ok()) over_budget(a.pipe->src);
      return;
    }
    // The value itself is not counted while it is escaped: it is data, or a
    // function's result that fit the budget when it was made.
    std::size_t before = out_.size();
    if (a.escapers.size() == 1) {
      BoundedText out = output();
      apply_escaper(a.escapers[0], v, out);
      if (!out.ok()) over_budget(a.pipe->src);
      built(out_.size() - before);
      return;
    }
    for (std::size_t i = 0; i + 1 < a.escapers.size(); ++i) {
      std::string tmp;
      BoundedText t(tmp, room());
      apply_escaper(a.escapers[i], v, t);
      if (!t.ok()) over_budget(a.pipe->src);
      built(tmp.size());
      v = Value(std::move(tmp));
    }
    InFlight escaped(*this, held_by(v));
    BoundedText out = output();
    apply_escaper(a.escapers.back(), v, out);
    if (!out.ok()) over_budget(a.pipe->src);
    built(out_.size() - before);
  }

  Flow branch(const Value& dot, const BranchNode& b) {
    std::size_t mark = vars_.size();
    Value v = pipeline(dot, *b.pipe);
    bool truth = v.truth();
    if (b.type == NodeType::If) v = Value();
    InFlight with(*this, counted(*b.pipe) ? held_by(v) : 0);
    Flow f = Flow::Normal;
    Deeper body(*this);
    if (truth) {
      f = walk(b.type == NodeType::With ? v : dot, *b.list);
    } else if (b.else_list) {
      f = walk(dot, *b.else_list);
    }
    pop_vars(mark);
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
          assign(mark - 1, elem);
          if (decl.size() > 1) assign(mark - 2, index);
        }
      }
      Flow f = walk(elem, *r.list);
      pop_vars(mark);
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
    pop_vars(outer);
    return result == Flow::Normal ? Flow::Normal : result;
  }

  void call(const Value& dot, const TemplateNode& t) {
    auto it = trees_.find(t.name);
    if (it == trees_.end()) error("template \"" + t.name + "\" not defined");
    Value data = t.pipe ? pipeline(dot, *t.pipe) : Value();
    InFlight dot_data(*this, t.pipe && counted(*t.pipe) ? held_by(data) : 0);
    Deeper body(*this);
    // The caller's variables stay alive, and counted, during the call.
    auto saved_vars = std::exchange(vars_, {});
    auto saved_name = std::exchange(name_, it->first);
    int saved_line = line_;
    push_var("$", data);
    walk(data, *it->second);
    pop_vars(0);
    vars_ = std::move(saved_vars);
    name_ = saved_name;
    line_ = saved_line;
  }

  Value pipeline(const Value& dot, const PipeNode& p, bool skip_last = false) {
    Deeper deeper(*this);
    line_ = p.line;
    Value v;
    std::size_t n = p.cmds.size() - (skip_last ? 1 : 0);
    for (std::size_t i = 0; i < n; ++i) {
      // The previous command's value is in flight while the next one runs.
      InFlight previous(*this, i > 0 && counted(p.cmds[i - 1].args[0]) ? held_by(v) : 0);
      v = command(dot, p.cmds[i], i > 0 ? &v : nullptr);
    }
    for (const auto& name : p.decl) {
      if (p.is_assign) {
        set_var(name, v);
      } else {
        push_var(name, v);
      }
    }
    return v;
  }

  // Variables, with the bytes of their texts counted: a text must fit the
  // room left to be kept in a variable.
  void fits(const Value& v, std::size_t freed = 0) {
    if (held_by(v) > room() + freed) over_budget();
  }
  void push_var(const std::string& name, const Value& v) {
    fits(v);
    vars_bytes_ += held_by(v);
    vars_.emplace_back(name, v);
  }
  void assign(std::size_t slot, const Value& v) {
    Value& old = vars_[slot].second;
    fits(v, held_by(old));
    vars_bytes_ = vars_bytes_ - held_by(old) + held_by(v);
    old = v;
  }
  void pop_vars(std::size_t mark) {
    for (std::size_t i = mark; i < vars_.size(); ++i) vars_bytes_ -= held_by(vars_[i].second);
    vars_.resize(mark);
  }

  // Variables are found by name, the innermost first; a search counts as a
  // step for every four variables it passes.
  void set_var(const std::string& name, const Value& v) {
    for (std::size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].first == name) {
        work((vars_.size() - i) >> 2);
        assign(i, v);
        return;
      }
    }
    error("undefined variable: " + name);
  }

  const Value& var(const ArgNode& n) {
    for (std::size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].first == n.name) {
        work((vars_.size() - i) >> 2);
        return vars_[i].second;
      }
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
    // The operands are in flight until the function returns; its result
    // must fit what is left.
    std::vector<Value> values;
    values.reserve(given);
    std::size_t operands = 0;
    if (args != nullptr) {
      for (std::size_t i = 1; i < args->size(); ++i) {
        values.push_back(arg(dot, (*args)[i]));
        if (!counted((*args)[i])) continue;
        operands += held_by(values.back());
        inflight_ += held_by(values.back());
      }
    }
    if (final != nullptr) values.push_back(*final);
    auto r = b.fn(values, room());
    inflight_ -= operands;
    if (!r) {
      if (r.error().code() == kLimitCode) over_budget(fn.src);
      error("error calling " + fn.name + ": " + r.error().what(), fn.src);
    }
    built(held_by(*r));
    return std::move(*r);
  }

  const TreeSet& trees_;
  std::string& out_;
  const std::size_t start_;  // the size of out_ before this execution
  const Limits& limits_;
  std::string_view name_;
  std::vector<std::pair<std::string, Value>> vars_;
  std::size_t vars_bytes_ = 0;
  std::size_t inflight_ = 0;
  int line_ = 0;
  int depth_ = 0;
  std::uint64_t steps_ = 0;
  std::uint64_t next_check_ = 0;
};

}  // namespace

std::string_view base_name(std::string_view name) { return name.substr(0, name.find('$')); }

Result<> execute(const TreeSet& trees, std::string_view name, const Value& data, std::string& out,
                 const Limits& limits) {
  try {
    State(trees, out, limits).run(name, data);
  } catch (const ExecError& e) {
    return fail(e.err);
  }
  return {};
}

}  // namespace vell::tmpl
