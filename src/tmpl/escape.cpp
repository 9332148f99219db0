#include "tmpl/escape.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "tmpl/context.h"
#include "tmpl/exec.h"
#include "tmpl/funcs.h"
#include "tmpl/limits.h"

namespace vell::tmpl {

namespace {

struct ActionEdit {
  EscaperChain escapers;
  bool skip_last_cmd = false;
};

// Contexts at the {{break}} and {{continue}} of the innermost range.
struct RangeContext {
  RangeContext* outer = nullptr;
  std::vector<Context> breaks;
  std::vector<Context> continues;
};

bool is_predefined(const std::string& name) { return name == "html" || name == "urlquery"; }

bool equivalent(EscaperId id, const std::string& predefined) {
  if (predefined == "html")
    return id == EscaperId::Attr || id == EscaperId::Html || id == EscaperId::Rcdata;
  return id == EscaperId::UrlEscaper || id == EscaperId::UrlNormalizer;
}

std::size_t count_newlines(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// "<script" and "</script" inside a JS literal of template text, made
// harmless as "\x3Cscript".
bool has_script_tag(std::string_view s) {
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    std::size_t p = i + 1;
    if (p < s.size() && s[p] == '/') ++p;
    if (ascii::starts_with_fold(s.substr(p), "script")) return true;
  }
  return false;
}

void escape_script_tags(std::string& out, std::string_view s) {
  std::size_t written = 0;
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    std::size_t p = i + 1;
    if (p < s.size() && s[p] == '/') ++p;
    if (!ascii::starts_with_fold(s.substr(p), "script")) continue;
    out.append(s, written, i - written);
    out += "\\x3C";
    written = i + 1;
  }
  out.append(s, written, s.size() - written);
}

bool starts_with_doctype(std::string_view s) { return ascii::starts_with_fold(s, "<!DOCTYPE"); }

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Escaping a range runs its body twice, so nested ranges cost twice per
// level; this bounds the work outside input can cause.
constexpr std::size_t kMaxEscapeSteps = 1'000'000;
// The request's context is looked at every this many steps.
constexpr std::size_t kCheckEvery = 1024;

// What every pass over one template shares: the output context of each
// escaped template copy, the copies made, the calls seen, the edits to
// apply, and the budgets. A pass whose result may be discarded (a range body
// escaped again, a template body under an assumed output context) takes a
// mark and rolls back to it, so a pass costs what it visits, not the size of
// what is known already.
class Shared {
 public:
  struct Mark {
    std::size_t outputs, derived, calls, actions, templates, texts;
  };

  Mark mark() const {
    return {output_undo_.size(),  derived_undo_.size(),   calls_.size(),
            action_edits_.size(), template_edits_.size(), text_edits_.size()};
  }

  void rollback(const Mark& m) {
    while (output_undo_.size() > m.outputs) {
      auto& [name, old] = output_undo_.back();
      if (old) {
        output_[name] = *old;
      } else {
        output_.erase(name);
      }
      output_undo_.pop_back();
    }
    while (derived_undo_.size() > m.derived) {
      derived_.erase(derived_undo_.back());
      derived_undo_.pop_back();
    }
    while (calls_.size() > m.calls) {
      call_at_[calls_.back()].pop_back();
      calls_.pop_back();
    }
    action_edits_.resize(m.actions);
    template_edits_.resize(m.templates);
    text_edits_.resize(m.texts);
  }

  const Context* output(const std::string& name) const {
    auto it = output_.find(name);
    return it == output_.end() ? nullptr : &it->second;
  }
  void set_output(const std::string& name, const Context& c) {
    auto [it, added] = output_.try_emplace(name, c);
    output_undo_.emplace_back(name, added ? std::nullopt : std::optional<Context>(it->second));
    if (!added) it->second = c;
  }

  ListNode* derived(const std::string& name) const {
    auto it = derived_.find(name);
    return it == derived_.end() ? nullptr : it->second.get();
  }
  ListNode* derive(const std::string& name, const ListNode& tree) {
    auto& slot = derived_[name];
    slot = std::shared_ptr<ListNode>(clone(tree));
    derived_undo_.push_back(name);
    return slot.get();
  }

  void called(const std::string& name) {
    call_at_[name].push_back(calls_.size());
    calls_.push_back(name);
  }
  bool called_since(const std::string& name, const Mark& m) const {
    auto it = call_at_.find(name);
    return it != call_at_.end() && !it->second.empty() && it->second.back() >= m.calls;
  }

  // Edits are only recorded and then applied in order, a later edit of a
  // node replacing an earlier one.
  void edit(ActionNode* n, ActionEdit e) { action_edits_.emplace_back(n, e); }
  void edit(TemplateNode* n, std::string name) { template_edits_.emplace_back(n, std::move(name)); }
  void edit(TextNode* n, std::string text) { text_edits_.emplace_back(n, std::move(text)); }

  void commit(TreeSet& trees) {
    for (auto& [node, edit] : action_edits_) {
      node->escapers = edit.escapers;
      node->skip_last_cmd = edit.skip_last_cmd;
    }
    for (auto& [node, name] : template_edits_) node->name = std::move(name);
    for (auto& [node, text] : text_edits_) node->text = std::move(text);
    for (auto& [name, tree] : derived_) trees[name] = std::move(tree);
  }

  // The work done so far, the depth of the walk (bodies and template
  // calls), the request's context and when to look at it next, and the
  // error of the budget that ran out (or of the context).
  std::size_t steps = 0;
  int depth = 0;
  ContextPtr ctx;
  std::size_t next_check = 0;
  std::optional<Context> exceeded;
  Error exceeded_error;

 private:
  std::map<std::string, Context> output_;
  std::vector<std::pair<std::string, std::optional<Context>>> output_undo_;
  std::map<std::string, std::shared_ptr<ListNode>> derived_;
  std::vector<std::string> derived_undo_;
  std::vector<std::string> calls_;
  std::map<std::string, std::vector<std::size_t>> call_at_;  // positions in calls_
  std::vector<std::pair<ActionNode*, ActionEdit>> action_edits_;
  std::vector<std::pair<TemplateNode*, std::string>> template_edits_;
  std::vector<std::pair<TextNode*, std::string>> text_edits_;
};

class Escaper {
 public:
  Escaper(TreeSet& trees, Shared& shared) : trees_(trees), shared_(shared) {}

  Result<> run(std::string_view name) {
    auto [c, dname] = escape_tree(Context{}, std::string(name), 0);
    if (c.state == State::Error) {
      if (shared_.exceeded) return fail(shared_.exceeded_error);
      return fail(*c.err);
    }
    if (c.state != State::Text) {
      return fail("template: " + std::string(name) +
                  ": ends in a non-text context: " + c.to_string());
    }
    shared_.commit(trees_);
    return {};
  }

 private:
  std::string where(int line) const {
    return "template: " + std::string(base_name(name_)) + ":" + std::to_string(line);
  }
  Context error(int line, const std::string& msg) const {
    return Context::error(where(line) + ": " + msg);
  }

  // Ends the escaping: every later step returns the same error at once.
  Context limit(int line, const std::string& msg) const {
    return stop(line, msg, limit_error(where(line), msg));
  }
  Context stop(int line, const std::string& msg, Error err) const {
    if (!shared_.exceeded) {
      shared_.exceeded = error(line, msg);
      shared_.exceeded_error = std::move(err);
    }
    return *shared_.exceeded;
  }
  // Counts `n` steps; every kCheckEvery of them the context is asked
  // whether to go on. An empty optional means: go on.
  std::optional<Context> work(int line, std::size_t n) const {
    shared_.steps += n;
    if (shared_.steps > kMaxEscapeSteps) return too_many_steps(line);
    if (shared_.steps >= shared_.next_check) {
      shared_.next_check = shared_.steps + kCheckEvery;
      if (shared_.ctx) {
        if (auto e = shared_.ctx->err()) return stop(line, e->what(), wrap(where(line), *e));
      }
    }
    return std::nullopt;
  }
  Context too_many_steps(int line) const {
    return limit(line, "escaping exceeds " + std::to_string(kMaxEscapeSteps) + " steps");
  }
  Context too_deep(int line) const {
    const std::string msg =
        "escaping exceeds maximum template depth (" + std::to_string(kMaxDepth) + ")";
    return stop(line, msg, depth_error(where(line), msg));
  }

  // One level deeper while it lives: a body or a template call.
  class Deeper {
   public:
    explicit Deeper(Shared& s) : s_(s) { ++s_.depth; }
    ~Deeper() { --s_.depth; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;
    bool ok() const { return s_.depth <= kMaxDepth; }

   private:
    Shared& s_;
  };

  Context escape(Context c, Node& n) {
    if (shared_.exceeded) return *shared_.exceeded;
    if (auto stopped = work(n.line, 1)) return *stopped;
    switch (n.type) {
      case NodeType::List:
        return escape_list(c, static_cast<ListNode*>(&n));
      case NodeType::Text:
        return escape_text(c, static_cast<TextNode&>(n));
      case NodeType::Action:
        return escape_action(c, static_cast<ActionNode&>(n));
      case NodeType::If:
      case NodeType::Range:
      case NodeType::With:
        return escape_branch(c, static_cast<BranchNode&>(n));
      case NodeType::Template:
        return escape_call(c, static_cast<TemplateNode&>(n));
      case NodeType::Break:
        range_->breaks.push_back(c);
        return dead();
      case NodeType::Continue:
        range_->continues.push_back(c);
        return dead();
    }
    return c;
  }

  static Context dead() {
    Context d;
    d.state = State::Dead;
    return d;
  }

  Context escape_list(Context c, ListNode* list) {
    if (list == nullptr) return c;
    for (auto& n : list->nodes) {
      c = escape(c, *n);
      if (c.state == State::Dead) break;
    }
    return c;
  }

  Context escape_call(const Context& c, TemplateNode& t) {
    Deeper call(shared_);
    if (!call.ok()) return too_deep(t.line);
    auto [c1, dname] = escape_tree(c, t.name, t.line);
    if (dname != t.name) shared_.edit(&t, std::move(dname));
    return c1;
  }

  Context join(const Context& a, const Context& b, int line, const std::string& node_name) const {
    if (a.state == State::Error) return a;
    if (b.state == State::Error) return b;
    if (a.state == State::Dead) return b;
    if (b.state == State::Dead) return a;
    if (a == b) return a;
    Context c = a;
    c.url_part = b.url_part;
    if (c == b) {
      c.url_part = UrlPart::Unknown;
      return c;
    }
    c = a;
    c.js_ctx = b.js_ctx;
    if (c == b) {
      c.js_ctx = JsCtx::Unknown;
      return c;
    }
    // <p title={{if .C}}{{.}}{{end}} ends in an unquoted value either way.
    Context na = nudge(a), nb = nudge(b);
    if (!(na == a && nb == b)) {
      Context e = join(na, nb, line, node_name);
      if (e.state != State::Error) return e;
    }
    return error(line, "{{" + node_name + "}} branches end in different contexts: " +
                           a.to_string() + ", " + b.to_string());
  }

  Context join_range(Context c0, const RangeContext& rc, int line) const {
    for (const Context& b : rc.breaks) {
      c0 = join(c0, b, line, "range");
      if (c0.state == State::Error) return c0;
    }
    for (const Context& k : rc.continues) {
      c0 = join(c0, k, line, "range");
      if (c0.state == State::Error) return c0;
    }
    return c0;
  }

  static const char* branch_name(NodeType t) {
    return t == NodeType::If ? "if" : t == NodeType::Range ? "range" : "with";
  }

  Context escape_branch(Context c, BranchNode& n) {
    Deeper body(shared_);
    if (!body.ok()) return too_deep(n.line);
    const std::string name = branch_name(n.type);
    Context c0 = n.type == NodeType::Range ? escape_range_body(c, n) : escape_list(c, n.list.get());
    if (c0.state == State::Error) return c0;
    Context c1 = escape_list(c, n.else_list.get());
    return join(c0, c1, n.line, name);
  }

  Context escape_range_body(Context c, BranchNode& n) {
    RangeContext rc{range_, {}, {}};
    range_ = &rc;
    Context c0 = escape_list(c, n.list.get());
    if (c0.state != State::Error) c0 = join_range(c0, rc, n.line);
    range_ = rc.outer;
    if (c0.state == State::Error) return c0;
    // The body can run again: running it twice must end where once does.
    // The second pass only tells the context; its edits are dropped.
    RangeContext rc2{range_, {}, {}};
    range_ = &rc2;
    Shared::Mark m = shared_.mark();
    Context c1 = escape_list(c0, n.list.get());
    shared_.rollback(m);
    range_ = rc2.outer;
    if (c1.state == State::Error) return c1;
    c0 = join(c0, c1, n.line, "range");
    if (c0.state == State::Error) return Context::error(*c0.err + " (on range loop re-entry)");
    return join_range(c0, rc2, n.line);
  }

  Context escape_action(Context c, ActionNode& n) {
    const PipeNode& pipe = *n.pipe;
    if (!pipe.decl.empty()) return c;  // an assignment prints nothing
    c = nudge(c);
    for (std::size_t i = 0; i < pipe.cmds.size(); ++i) {
      const ArgNode& a = pipe.cmds[i].args[0];
      if (a.kind != ArgNode::Kind::Function || !is_predefined(a.name)) continue;
      if (i + 1 < pipe.cmds.size() ||
          (c.state == State::Attr && c.delim == Delim::SpaceOrTagEnd && a.name == "html")) {
        return error(n.line, "predefined escaper \"" + a.name + "\" disallowed in template");
      }
    }
    EscaperChain s;
    switch (c.state) {
      case State::Error:
        return c;
      case State::URL:
      case State::CSSDqStr:
      case State::CSSSqStr:
      case State::CSSDqURL:
      case State::CSSSqURL:
      case State::CSSURL:
        switch (c.url_part) {
          case UrlPart::None:
            s.push_back(EscaperId::UrlFilter);
            [[fallthrough]];
          case UrlPart::PreQuery:
            if (c.state == State::CSSDqStr || c.state == State::CSSSqStr) {
              s.push_back(EscaperId::CssEscaper);
            } else {
              s.push_back(EscaperId::UrlNormalizer);
            }
            break;
          case UrlPart::QueryOrFrag:
            s.push_back(EscaperId::UrlEscaper);
            break;
          case UrlPart::Unknown:
            return error(n.line,
                         "{{" + pipe.src + "}} appears in an ambiguous context within a URL");
        }
        break;
      case State::JS:
        s.push_back(EscaperId::JsVal);
        // A slash after a value divides.
        c.js_ctx = JsCtx::DivOp;
        break;
      case State::JSDqStr:
      case State::JSSqStr:
        s.push_back(EscaperId::JsStr);
        break;
      case State::JSBqStr:
        s.push_back(EscaperId::JsTmplLit);
        break;
      case State::JSRegexp:
        s.push_back(EscaperId::JsRegexp);
        break;
      case State::CSS:
        s.push_back(EscaperId::CssValue);
        break;
      case State::Text:
        s.push_back(EscaperId::Html);
        break;
      case State::RCDATA:
        s.push_back(EscaperId::Rcdata);
        break;
      case State::Attr:
        break;  // the delimiter decides below
      case State::AttrName:
      case State::Tag:
        c.state = State::AttrName;
        s.push_back(EscaperId::HtmlName);
        break;
      default:
        if (is_comment(c.state)) {
          // Comments are dropped, and so is what an action would print there.
          s.push_back(EscaperId::Comment);
          break;
        }
        return error(n.line,
                     "{{" + pipe.src + "}} appears in an unexpected context " + c.to_string());
    }
    switch (c.delim) {
      case Delim::None:
        break;
      case Delim::SpaceOrTagEnd:
        s.push_back(EscaperId::Nospace);
        break;
      default:
        s.push_back(EscaperId::Attr);
        break;
    }
    shared_.edit(&n, merge_predefined(pipe, s));
    return c;
  }

  // A pipeline that ends in html or urlquery already escapes: that call
  // takes the place of the equivalent escaper instead of escaping twice.
  static ActionEdit merge_predefined(const PipeNode& pipe, EscaperChain s) {
    ActionEdit edit{s, false};
    const CommandNode& last = pipe.cmds.back();
    const ArgNode& a = last.args[0];
    if (a.kind != ArgNode::Kind::Function || !is_predefined(a.name)) return edit;
    EscaperId fn = a.name == "html" ? EscaperId::FuncHtml : EscaperId::FuncUrlquery;
    std::vector<std::size_t> dups;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (equivalent(s[i], a.name)) dups.push_back(i);
    }
    if (dups.empty()) return edit;
    if (dups.size() == 1 && dups[0] == 0) {
      // The call's output goes straight into what it stands for.
      edit.escapers.erase_front();
      return edit;
    }
    if (pipe.cmds.size() == 1 && last.args.size() > 1)
      return edit;  // {{html a b}}: escape again, to be safe
    for (std::size_t i : dups) edit.escapers[i] = fn;
    edit.skip_last_cmd = true;
    return edit;
  }

  Context escape_text(Context c, TextNode& n) {
    std::string_view s = n.text;
    std::size_t written = 0, i = 0;
    std::string b;
    while (i != s.size()) {
      auto [c1, nread] = context_after_text(c, s.substr(i));
      std::size_t i1 = i + nread;
      if (c.state == State::Text || c.state == State::RCDATA) {
        std::size_t end = i1;
        if (c1.state != c.state) {
          for (std::size_t j = end; j > i; --j) {
            if (s[j - 1] == '<') {
              end = j - 1;
              break;
            }
          }
        }
        // A "<" that starts no tag is written as text.
        for (std::size_t j = i; j < end; ++j) {
          if (s[j] == '<' && !starts_with_doctype(s.substr(j))) {
            b.append(s, written, j - written);
            b += "&lt;";
            written = j + 1;
          }
        }
      } else if (is_comment(c.state) && c.delim == Delim::None) {
        // Comments are dropped; a JS block comment still separates tokens.
        if (c.state == State::JSBlockCmt) {
          std::string_view cm = s.substr(written, i1 - written);
          b += cm.find_first_of("\n\r") != std::string_view::npos ||
                       cm.find("\xE2\x80\xA8") != std::string_view::npos ||
                       cm.find("\xE2\x80\xA9") != std::string_view::npos
                   ? '\n'
                   : ' ';
        } else if (c.state == State::CSSBlockCmt) {
          b += ' ';
        }
        written = i1;
      }
      if (c.state != c1.state && is_comment(c1.state) && c1.delim == Delim::None) {
        // Keep what precedes the comment's opening.
        std::size_t cs = i1 - 2;
        if (c1.state == State::HTMLCmt || c1.state == State::JSHTMLOpenCmt) {
          cs -= 2;
        } else if (c1.state == State::JSHTMLCloseCmt) {
          cs -= 1;
        }
        if (cs > written) b.append(s, written, cs - written);
        written = i1;
      }
      if (is_in_script_literal(c.state) && i1 > written &&
          has_script_tag(s.substr(std::max(i, written), i1 - std::max(i, written)))) {
        std::size_t from = std::max(i, written);
        b.append(s, written, from - written);
        escape_script_tags(b, s.substr(from, i1 - from));
        written = i1;
      }
      if (c1.state == State::Error && c1.err && !c1.err->starts_with("template: ")) {
        c1 = error(n.line + static_cast<int>(count_newlines(s.substr(0, i))), *c1.err);
      }
      c = c1;
      i = i1;
    }
    if (written != 0 && c.state != State::Error) {
      if (!is_comment(c.state) || c.delim != Delim::None) b.append(s, written, s.size() - written);
      shared_.edit(&n, std::move(b));
    } else if (written == 0 && is_comment(c.state) && c.delim == Delim::None &&
               c.state != State::Error) {
      // The whole node lies inside a comment.
      shared_.edit(&n, std::string());
    }
    return c;
  }

  ListNode* lookup(const std::string& name) {
    if (auto it = trees_.find(name); it != trees_.end()) return it->second.get();
    return shared_.derived(name);
  }

  std::pair<Context, std::string> escape_tree(const Context& c, const std::string& name, int line) {
    std::string dname = c.mangle(name);
    shared_.called(dname);
    if (const Context* out = shared_.output(dname)) return {*out, dname};
    ListNode* tree = lookup(name);
    if (tree == nullptr) return {error(line, "no such template \"" + name + "\""), dname};
    if (dname != name) {
      ListNode* dt = lookup(dname);
      if (dt == nullptr) {
        // A copy costs a step per node, counted before it is made.
        if (auto stopped = work(line, node_count(*tree))) return {*stopped, dname};
        dt = shared_.derive(dname, *tree);
      }
      tree = dt;
    }
    return {compute_out_ctx(c, dname, tree), dname};
  }

  Context compute_out_ctx(const Context& c, const std::string& tname, ListNode* tree) {
    auto [c1, ok] = escape_template_body(c, tname, tree);
    if (!ok && !shared_.exceeded) {
      // Assume the body's output context and try once more.
      auto [c2, ok2] = escape_template_body(c1, tname, tree);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != State::Error) {
      return error(tree->line,
                   "cannot compute output context for template " + std::string(base_name(tname)));
    }
    return c1;
  }

  // Escapes the body assuming it ends in `c`; its edits are kept only when
  // the result agrees.
  std::pair<Context, bool> escape_template_body(const Context& c, const std::string& tname,
                                                ListNode* tree) {
    // Recursive calls take the assumed output context instead of recurring.
    shared_.set_output(tname, c);
    Shared::Mark m = shared_.mark();
    std::string saved = std::exchange(name_, tname);
    Context c1 = escape_list(c, tree);
    name_ = std::move(saved);
    // Without recursion c1 is exact; with it, it must match the assumption.
    bool ok = c1.state != State::Error && (!shared_.called_since(tname, m) || c == c1);
    if (!ok) shared_.rollback(m);
    return {c1, ok};
  }

  TreeSet& trees_;
  Shared& shared_;
  std::string name_;
  RangeContext* range_ = nullptr;
};

}  // namespace

Result<> escape_template(TreeSet& trees, std::string_view name, const ContextPtr& ctx) {
  Shared shared;
  shared.ctx = ctx;
  return Escaper(trees, shared).run(name);
}

}  // namespace vell::tmpl
