/*
 * Turns the tokens of one template text into trees by recursive descent, checking names and
 * nesting on the way. parse() lexes the text and runs a Parser, whose single cursor moves over the
 * token list; run() gathers the top-level statements and gives each define a tree of its own.
 * Statements pass through text_or_action and action to the control structures, which return to
 * item_list for their bodies, and to pipeline, command and operand for expressions. Problems are
 * thrown as ParseError wherever they are found and become a Result in parse().
 */
#include "tmpl/parser.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "tmpl/funcs.h"
#include "tmpl/lexer.h"
#include "tmpl/limits.h"

namespace vell::tmpl {

namespace {

// Thrown to leave the recursion at once; parse() catches it and adds the template name and `line`.
// A non-empty `code` marks the depth budget, which gets another kind of error there.
struct ParseError {
  std::string msg;
  int line;
  std::string_view code = {};
};

// The value of a quoted literal ("..." with escapes, `raw`, or 'c'), or
// false when an escape is invalid.
bool unquote(std::string_view q, std::string& out) {
  // `q` must still have both its quotes: the first one selects the rules, and size() - 2 would
  // wrap on anything shorter.
  if (q.front() == '`') {
    for (char c : q.substr(1, q.size() - 2)) {
      if (c != '\r') out += c;  // raw strings drop carriage returns
    }
    return true;
  }
  std::string_view s = q.substr(1, q.size() - 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return false;
    char e = s[i];
    // Reads exactly n hex digits after position i and leaves i on the last of them, so the loop's
    // ++i steps past the escape. -1 means too few digits or a wrong one; \x41 gives 4 * 16 + 1 =
    // 65.
    auto hex = [&](int n) -> long {
      long v = 0;
      for (int k = 1; k <= n; ++k) {
        if (i + k >= s.size()) return -1;
        int d = ascii::hex_value(s[i + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
      }
      i += n;
      return v;
    };
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '\'':
      case '"':
        // Only the literal's own quote may be escaped: \' is refused inside "..." and \" inside
        // '...'.
        if (e != q.front()) return false;
        out += e;
        break;
      case 'x': {
        long v = hex(2);
        if (v < 0) return false;
        out += static_cast<char>(v);
        break;
      }
      case 'u':
      case 'U': {
        long v = hex(e == 'u' ? 4 : 8);
        // Surrogate halves and values above the last code point have no UTF-8 form.
        if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
        append_utf8(out, static_cast<std::uint32_t>(v));
        break;
      }
      default: {
        // An octal escape has exactly three digits, of which `e` is the first: \101 is 1 * 64 + 0
        // * 8 + 1 = 65, while \400 makes 256, which does not fit a byte and is refused below.
        if (e < '0' || e > '7' || i + 2 >= s.size()) return false;
        int v = 0;
        for (int k = 0; k < 3; ++k) {
          char d = s[i + k];
          if (d < '0' || d > '7') return false;
          v = v * 8 + (d - '0');
        }
        if (v > 255) return false;
        i += 2;
        out += static_cast<char>(v);
      }
    }
  }
  return true;
}

// The variables in scope, innermost last, with a count per name: a text
// with many variables is still checked in linear time. Names are views of
// the template text.
class Scope {
 public:
  // "$" needs no declaration, so each new scope starts with it.
  Scope() { push("$"); }
  std::size_t size() const { return names_.size(); }
  void push(std::string_view name) {
    names_.push_back(name);
    ++count_[name];
  }
  // Goes back to an earlier size(). A name whose count reaches zero must be erased, as declared()
  // only asks whether the key exists.
  void resize(std::size_t mark) {
    for (; names_.size() > mark; names_.pop_back()) {
      auto it = count_.find(names_.back());
      if (--it->second == 0) count_.erase(it);
    }
  }
  bool declared(std::string_view name) const { return count_.contains(name); }

 private:
  std::vector<std::string_view> names_;
  // A name can stand in names_ more than once, through a redeclaration or an assignment. With two
  // entries, dropping the inner one leaves a count of 1 and the name stays declared.
  std::unordered_map<std::string_view, int> count_;
};

// The token list does not change after construction, so the Token references that peek(), next()
// and their relatives return stay valid while the cursor moves on; much of the code below holds
// one across further reads.
class Parser {
 public:
  Parser(std::string_view name, std::string_view text, Lexed lexed)
      : name_(name), text_(text), lexed_(std::move(lexed)) {}

  TreeSet run() {
    auto root = std::make_unique<ListNode>(1);
    vars_ = Scope();
    while (peek().type != Tok::Eof) {
      if (peek().type == Tok::LeftDelim) {
        // Looks past the delimiter for the define keyword and goes back to the delimiter if it is
        // something else. A define is recognised only here, so one inside a body ends up in
        // pipeline() and is refused there.
        std::size_t save = pos_;
        next();
        if (next_non_space().type == Tok::Define) {
          parse_definition();
          continue;
        }
        pos_ = save;
      }
      Item it = text_or_action();
      if (it.marker != Marker::None)
        error(std::string("unexpected ") + marker_text(it.marker), it.line);
      root->nodes.push_back(std::move(it.node));
    }
    // The main tree is added last, so it meets the definitions already made: a define with the
    // template's own name clashes with it unless one of the two is blank.
    add_tree(std::string(name_), std::shared_ptr<ListNode>(std::move(root)), peek().line);
    return std::move(trees_);
  }

 private:
  enum class Marker { None, End, Else };
  // Either a node, or a marker with a null node and the line of its keyword. The caller decides
  // whether the marker may stand there.
  struct Item {
    std::unique_ptr<Node> node;
    Marker marker = Marker::None;
    int line = 0;
  };
  static const char* marker_text(Marker m) { return m == Marker::End ? "{{end}}" : "{{else}}"; }

  [[noreturn]] void error(std::string msg, int line = -1) {
    throw ParseError{std::move(msg), line < 0 ? peek().line : line};
  }

  const Token& peek() const { return lexed_.tokens[pos_]; }
  // The cursor stays on Eof, so it cannot run past the last token, and an Error token becomes an
  // exception carrying the lexer's message.
  const Token& next() {
    const Token& t = lexed_.tokens[pos_];
    if (t.type == Tok::Error) throw ParseError{lexed_.error, t.line};
    if (t.type != Tok::Eof) ++pos_;
    return t;
  }
  // Throws on an Error token, which peek() would just return, so callers can test the type without
  // thinking of lexer failures.
  const Token& peek_non_space() {
    while (peek().type == Tok::Space) ++pos_;
    if (peek().type == Tok::Error) next();
    return peek();
  }
  const Token& next_non_space() {
    peek_non_space();
    return next();
  }
  const Token& expect(Tok t, const char* context) {
    const Token& tok = next_non_space();
    if (tok.type != t) unexpected(tok, context);
    return tok;
  }
  [[noreturn]] void unexpected(const Token& t, const std::string& context) {
    std::string what;
    if (t.type == Tok::Eof) {
      what = "EOF";
    } else if (t.type >= Tok::Block) {
      // The keywords are the last values of Tok, so one comparison with Block finds them; a token
      // type that is no keyword has to be placed before Block.
      what = "<" + std::string(t.val) + ">";
    } else {
      what = "\"" + std::string(t.val) + "\"";
    }
    error("unexpected " + what + " in " + context, t.line);
  }

  // One level deeper for a body or a pipeline: deeper text is refused, as
  // the parser, the tree's destructor and the escaper all recurse per level.
  struct DepthGuard {
    explicit DepthGuard(Parser& p) : p(p) {
      // With kMaxDepth at 200, level 200 passes and level 201 throws. A constructor that throws
      // gets no destructor call, so depth_ stays raised then, which has no effect because the
      // exception ends the parse.
      if (++p.depth_ > kMaxDepth) {
        throw ParseError{
            "nesting exceeds maximum template depth (" + std::to_string(kMaxDepth) + ")",
            p.peek().line, kLimitCode};
      }
    }
    ~DepthGuard() { --p.depth_; }
    Parser& p;
  };

  // Only white space: such a definition neither replaces nor clashes.
  static bool is_empty(const ListNode& list) {
    // A list without nodes is empty too, while a single action makes it non-empty even if it would
    // print nothing.
    for (const auto& n : list.nodes) {
      if (n->type != NodeType::Text) return false;
      for (char c : static_cast<const TextNode&>(*n).text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
      }
    }
    return true;
  }

  void add_tree(std::string name, std::shared_ptr<ListNode> root, int line) {
    auto it = trees_.find(name);
    // A blank tree gives way to a later one, and a later blank one is dropped; two trees with
    // content under one name are an error.
    if (it != trees_.end() && !is_empty(*it->second)) {
      if (is_empty(*root)) return;
      error("template: multiple definition of template \"" + name + "\"", line);
    }
    trees_[std::move(name)] = std::move(root);
  }

  std::string template_name(const Token& t, const char* context) {
    if (t.type != Tok::String && t.type != Tok::RawString) unexpected(t, context);
    std::string name;
    if (!unquote(t.val, name)) error("invalid syntax: " + std::string(t.val), t.line);
    return name;
  }

  void parse_definition() {
    const char* context = "define clause";
    std::string name = template_name(next_non_space(), context);
    expect(Tok::RightDelim, context);
    // The body sees only "$" and its own variables, not those of the surrounding text, which are
    // put back afterwards.
    auto saved_vars = std::exchange(vars_, Scope());
    auto [list, end] = item_list();
    vars_ = std::move(saved_vars);
    if (end.marker != Marker::End)
      error(std::string("unexpected ") + marker_text(end.marker) + " in " + context, end.line);
    add_tree(std::move(name), std::shared_ptr<ListNode>(std::move(list)), end.line);
  }

  // Statements up to {{end}} or {{else}}, which is returned separately.
  std::pair<std::unique_ptr<ListNode>, Item> item_list() {
    DepthGuard guard(*this);
    auto list = std::make_unique<ListNode>(peek().line);
    while (peek_non_space().type != Tok::Eof) {
      Item it = text_or_action();
      // The closing action is already consumed here, except for an if or with keyword that {{else
      // leaves pending.
      if (it.marker != Marker::None) return {std::move(list), std::move(it)};
      list->nodes.push_back(std::move(it.node));
    }
    error("unexpected EOF");
  }

  Item text_or_action() {
    const Token& t = next_non_space();
    if (t.type == Tok::Text) return {std::make_unique<TextNode>(t.line, std::string(t.val))};
    if (t.type == Tok::LeftDelim) return action();
    unexpected(t, "input");
  }

  Item action() {
    const Token& t = next_non_space();
    int line = t.line;
    switch (t.type) {
      case Tok::Block:
        return {block_control(line)};
      case Tok::Break:
      case Tok::Continue: {
        const char* word = t.type == Tok::Break ? "{{break}}" : "{{continue}}";
        NodeType type = t.type == Tok::Break ? NodeType::Break : NodeType::Continue;
        const Token& close = next_non_space();
        if (close.type != Tok::RightDelim) unexpected(close, word);
        if (range_depth_ == 0) error(std::string(word) + " outside {{range}}", line);
        return {std::make_unique<Node>(type, line)};
      }
      case Tok::Else: {
        // "{{else if ..." and "{{else with ..." leave the keyword pending.
        Tok p = peek_non_space().type;
        if (p != Tok::If && p != Tok::With) expect(Tok::RightDelim, "else");
        return {nullptr, Marker::Else, line};
      }
      case Tok::End:
        expect(Tok::RightDelim, "end");
        return {nullptr, Marker::End, line};
      case Tok::If:
        return {control(NodeType::If, "if", line)};
      case Tok::Range:
        return {control(NodeType::Range, "range", line)};
      case Tok::With:
        return {control(NodeType::With, "with", line)};
      case Tok::Template:
        return {template_control(line)};
      default:
        break;
    }
    // The token just read is the first of the pipeline, so it is put back for pipeline() to read.
    --pos_;
    return {std::make_unique<ActionNode>(line, pipeline("command", Tok::RightDelim))};
  }

  std::unique_ptr<Node> control(NodeType type, const char* context, int line) {
    // Taken before the pipeline, so that variables it declares are visible in the bodies and
    // dropped at the end: after {{if $x := .A}}...{{end}}, $x is undefined again.
    std::size_t mark = vars_.size();
    auto node = std::make_unique<BranchNode>(type, line);
    node->pipe = pipeline(context, Tok::RightDelim);
    // Raised for the main list only: a {{break}} in the {{else}} of a range belongs to an
    // enclosing range, and is refused if there is none.
    if (type == NodeType::Range) ++range_depth_;
    auto [list, next] = item_list();
    if (type == NodeType::Range) --range_depth_;
    node->list = std::move(list);
    if (next.marker == Marker::Else) {
      Tok p = peek_non_space().type;
      if ((type == NodeType::If && p == Tok::If) || (type == NodeType::With && p == Tok::With)) {
        // {{else if b}} is {{else}}{{if b}} whose {{end}} closes both: the
        // inner node is one level deeper.
        DepthGuard guard(*this);
        int l = next_non_space().line;
        node->else_list = std::make_unique<ListNode>(l);
        node->else_list->nodes.push_back(control(type, context, l));
      } else {
        // A pending keyword that does not match `type`, such as {{else with}} in an if, is met by
        // item_list as its first token and refused as unexpected.
        auto [else_list, end] = item_list();
        if (end.marker != Marker::End) error("expected end; found {{else}}", end.line);
        node->else_list = std::move(else_list);
      }
    }
    vars_.resize(mark);
    return node;
  }

  std::unique_ptr<Node> template_control(int line) {
    const char* context = "template clause";
    std::string name = template_name(next_non_space(), context);
    // Stays null when the call passes no argument, as in {{template "x"}}.
    std::shared_ptr<const PipeNode> pipe;
    if (peek_non_space().type != Tok::RightDelim) {
      pipe = pipeline(context, Tok::RightDelim);
    } else {
      next();
    }
    return std::make_unique<TemplateNode>(line, std::move(name), std::move(pipe));
  }

  std::unique_ptr<Node> block_control(int line) {
    const char* context = "block clause";
    std::string name = template_name(next_non_space(), context);
    // A block is a definition and a call in one. The argument belongs to the call, so it is parsed
    // with the outer variables, before the body gets its fresh scope.
    auto pipe = pipeline(context, Tok::RightDelim);
    auto saved_vars = std::exchange(vars_, Scope());
    auto [list, end] = item_list();
    vars_ = std::move(saved_vars);
    if (end.marker != Marker::End)
      error(std::string("unexpected {{else}} in ") + context, end.line);
    add_tree(name, std::shared_ptr<ListNode>(std::move(list)), end.line);
    return std::make_unique<TemplateNode>(line, std::move(name), std::move(pipe));
  }

  std::size_t src_offset(const Token& t) const {
    // Valid only for tokens whose `val` is a view into text_, as the offset is a difference of
    // pointers.
    return static_cast<std::size_t>(t.val.data() - text_.data());
  }

  // Parenthesised pipelines recurse through pipeline, command, operand and
  // term: those keep small frames, and the work around the recursion lives
  // in functions of its own (declarations, finish_pipeline, leaf, fields).
  std::shared_ptr<const PipeNode> pipeline(const std::string& context, Tok end) {
    DepthGuard guard(*this);
    auto pipe = std::make_shared<PipeNode>();
    const Token& first = peek_non_space();
    pipe->line = first.line;
    std::size_t start = src_offset(first);
    declarations(*pipe, context);
    for (;;) {
      const Token& t = next_non_space();
      if (t.type == end) {
        // The end token has been consumed by now; parenthesized() relies on this to find its ")"
        // just before the cursor.
        finish_pipeline(*pipe, context, start, t);
        return pipe;
      }
      switch (t.type) {
        case Tok::Bool:
        case Tok::CharConst:
        case Tok::Dot:
        case Tok::Field:
        case Tok::Identifier:
        case Tok::Number:
        case Tok::Nil:
        case Tok::RawString:
        case Tok::String:
        case Tok::Variable:
        case Tok::LeftParen:
          --pos_;
          pipe->cmds.push_back(command());
          break;
        default:
          unexpected(t, context);
      }
    }
  }

  // Declarations: "$x :=", "$x =", and in range "$i, $e :=".
  void declarations(PipeNode& pipe, const std::string& context) {
    for (;;) {
      if (peek_non_space().type != Tok::Variable) break;
      // A variable not followed by :=, = or a comma is an operand, so the cursor returns to it.
      // That also brings back the space skipped by the look at `after`, which command() needs
      // between operands.
      std::size_t save = pos_;
      const Token& v = next();
      const Token& after = peek_non_space();
      if (after.type == Tok::Declare || after.type == Tok::Assign) {
        pipe.is_assign = after.type == Tok::Assign;
        next();
        if (pipe.is_assign && !declared(v.val))
          error("undefined variable \"" + std::string(v.val) + "\"", v.line);
        pipe.decl.emplace_back(v.val);
        // An assignment adds an entry as well; the count in Scope keeps the outer declaration
        // alive when that entry is dropped.
        vars_.push(v.val);
        break;
      }
      if (after.type == Tok::Comma) {
        next();
        pipe.decl.emplace_back(v.val);
        vars_.push(v.val);
        // For "$i, $e := .Items" the comma adds $i, making the size 1, and the loop reads $e with
        // its :=. A second comma would bring the size to 2 and is refused, as is any comma outside
        // range.
        if (context == "range" && pipe.decl.size() < 2) {
          Tok p = peek_non_space().type;
          if (p == Tok::Variable || p == Tok::RightDelim || p == Tok::RightParen) continue;
          error("range can only initialize variables");
        }
        error("too many declarations in " + context);
      }
      pos_ = save;
      break;
    }
  }

  // Checks the commands of a pipeline that ends at `end` and keeps its source.
  void finish_pipeline(PipeNode& pipe, const std::string& context, std::size_t start,
                       const Token& end) {
    if (pipe.cmds.empty()) error("missing value for " + context, end.line);
    // The first command may be a plain value, but a later one receives the result before it and
    // must be able to take it: {{1 | 2}} fails at stage 2. args[0] exists because command()
    // refuses an empty command.
    for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
      auto k = pipe.cmds[i].args[0].kind;
      if (k == ArgNode::Kind::Constant || k == ArgNode::Kind::Dot || k == ArgNode::Kind::Nil) {
        error("non executable command in pipeline stage " + std::to_string(i + 1), end.line);
      }
    }
    // From the first token up to, but without, the end token: "{{ .A | len }}" keeps ".A | len"
    // once the trailing space is cut.
    pipe.src = std::string(text_.substr(start, src_offset(end) - start));
    while (!pipe.src.empty() && (pipe.src.back() == ' ' || pipe.src.back() == '\n' ||
                                 pipe.src.back() == '\t' || pipe.src.back() == '\r')) {
      pipe.src.pop_back();
    }
  }

  bool declared(std::string_view name) const { return vars_.declared(name); }

  CommandNode command() {
    CommandNode cmd;
    for (;;) {
      // term() skips spaces itself, but operand() records its start position first, and that must
      // be the term rather than a space.
      peek_non_space();
      // There may be no operand after a space: in "a | b" the first command reads a, then the
      // space, and then finds only the pipe.
      if (auto arg = operand()) cmd.args.push_back(std::move(*arg));
      // Spaces are not skipped here, since operands must be separated by one; two that touch are
      // refused as unexpected.
      const Token& t = next();
      if (t.type == Tok::Space) continue;
      if (t.type == Tok::RightDelim || t.type == Tok::RightParen) {
        // The closing token is left for pipeline(), which checks that it is the one it expects; a
        // pipe is consumed, as it only separates commands.
        --pos_;
      } else if (t.type != Tok::Pipe) {
        unexpected(t, "operand");
      }
      break;
    }
    if (cmd.args.empty()) error("empty command");
    return cmd;
  }

  std::optional<ArgNode> operand() {
    std::size_t start_pos = pos_;
    auto node = term();
    // peek() does not skip spaces, and this is what tells ".A.B", one path, from ".A .B", two
    // arguments.
    if (node && peek().type == Tok::Field) add_fields(*node, start_pos);
    return node;
  }

  // A term followed by fields: they extend the path of a field or variable,
  // and apply to the value of anything else.
  void add_fields(ArgNode& node, std::size_t start_pos) {
    std::vector<std::string> fields;
    while (peek().type == Tok::Field) fields.emplace_back(next().val.substr(1));
    const Token& first = lexed_.tokens[start_pos];
    const Token& last = lexed_.tokens[pos_ - 1];
    std::string src(
        text_.substr(src_offset(first), src_offset(last) + last.val.size() - src_offset(first)));
    switch (node.kind) {
      case ArgNode::Kind::Field:
      case ArgNode::Kind::Variable:
        // ".A.B.C" arrives as a node with the path A and two more field tokens, and becomes the
        // path A, B, C.
        for (auto& f : fields) node.fields.push_back(std::move(f));
        node.src = std::move(src);
        return;
      case ArgNode::Kind::Constant:
      case ArgNode::Kind::Nil:
      case ArgNode::Kind::Dot:
        error("unexpected . after term " + node.src);
      default: {
        ArgNode chain;
        chain.kind = ArgNode::Kind::Chain;
        chain.fields = std::move(fields);
        chain.src = std::move(src);
        // The old node must be moved into the chain before `node` is overwritten: "(f).X" becomes
        // a Chain with the field X whose base is the parenthesised pipeline.
        chain.base = std::make_unique<ArgNode>(std::move(node));
        node = std::move(chain);
        return;
      }
    }
  }

  std::optional<ArgNode> term() {
    const Token& t = next_non_space();
    if (t.type == Tok::LeftParen) return parenthesized(t);
    return leaf(t);
  }

  ArgNode parenthesized(const Token& open) {
    std::size_t start = src_offset(open);
    ArgNode n;
    n.kind = ArgNode::Kind::Pipe;
    n.pipe = pipeline("parenthesized pipeline", Tok::RightParen);
    // pipeline() has just consumed the ")", so it is the token before the cursor; the + 1 below
    // takes it into the source text.
    const Token& close = lexed_.tokens[pos_ - 1];
    n.src = std::string(text_.substr(start, src_offset(close) + 1 - start));
    return n;
  }

  // Any term but a parenthesised pipeline, or nothing (`t` is put back).
  std::optional<ArgNode> leaf(const Token& t) {
    ArgNode n;
    n.src = std::string(t.val);
    switch (t.type) {
      case Tok::Identifier:
        n.kind = ArgNode::Kind::Function;
        n.name = std::string(t.val);
        // Looked up while parsing, so an unknown function fails here even in a branch that would
        // never run.
        n.func = find_builtin(t.val);
        if (n.func == nullptr) error("function \"" + n.name + "\" not defined", t.line);
        return n;
      case Tok::Dot:
        n.kind = ArgNode::Kind::Dot;
        return n;
      case Tok::Nil:
        n.kind = ArgNode::Kind::Nil;
        return n;
      case Tok::Variable:
        if (!declared(t.val)) error("undefined variable \"" + std::string(t.val) + "\"", t.line);
        n.kind = ArgNode::Kind::Variable;
        n.name = std::string(t.val);
        return n;
      case Tok::Field:
        n.kind = ArgNode::Kind::Field;
        n.fields.emplace_back(t.val.substr(1));
        return n;
      case Tok::Bool:
        n.kind = ArgNode::Kind::Constant;
        n.constant = Value(t.val == "true");
        return n;
      case Tok::Number:
      case Tok::CharConst:
        n.kind = ArgNode::Kind::Constant;
        n.constant = number(t);
        return n;
      case Tok::String:
      case Tok::RawString: {
        std::string s;
        if (!unquote(t.val, s)) error("invalid syntax: " + std::string(t.val), t.line);
        n.kind = ArgNode::Kind::Constant;
        n.constant = Value(std::move(s));
        return n;
      }
      default:
        // Not a term: the token goes back so that command() can judge it as a separator or an
        // error.
        --pos_;
        return std::nullopt;
    }
  }

  Value number(const Token& t) {
    std::string_view s = t.val;
    auto bad = [&]() -> Value { error("illegal number syntax: " + std::string(s), t.line); };
    if (t.type == Tok::CharConst) {
      std::string v;
      if (!unquote(s, v) || v.empty()) return bad();
      // The code point of the single character.
      auto c = static_cast<unsigned char>(v[0]);
      std::uint32_t r = c;
      // The lead byte gives the length of the UTF-8 sequence and the mask keeps its payload bits.
      // 'é' is C3 A9: n is 2, C3 & 1F is 3, and 3 * 64 + 0x29 gives 233.
      std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (n > 1) {
        r = c & (0x7F >> n);
        for (std::size_t i = 1; i < n && i < v.size(); ++i)
          r = (r << 6) | (static_cast<unsigned char>(v[i]) & 0x3F);
      }
      // Refuses more than one character and a truncated sequence, such as a lone byte made with
      // \x80.
      if (v.size() != n) return bad();
      return Value(static_cast<std::int64_t>(r));
    }
    std::string clean;
    for (char c : s) {
      if (c != '_') clean += c;
    }
    // Sign and base prefix are taken off before the digits are read: "-0x_1F" loses its
    // underscore, then "-", then "0x", and 1F in base 16 gives 31, returned as -31. A leading zero
    // alone changes nothing, so 010 is ten.
    bool neg = !clean.empty() && clean[0] == '-';
    std::string_view body = clean;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
    int base = 10;
    if (body.size() > 1 && body[0] == '0') {
      char p = body[1];
      if (p == 'x' || p == 'X') base = 16;
      if (p == 'o' || p == 'O') base = 8;
      if (p == 'b' || p == 'B') base = 2;
      if (base != 10) body.remove_prefix(2);
    }
    // In base 16 an e is a digit, so only base 10 is searched for a fraction or exponent: 0x1e is
    // the integer 30, 1e3 the double 1000.
    bool is_float = base == 10 && body.find_first_of(".eE") != std::string_view::npos;
    if (body.empty()) return bad();
    if (!is_float) {
      std::uint64_t u = 0;
      auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), u, base);
      if (ec == std::errc() && p == body.data() + body.size()) {
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
          auto i = static_cast<std::int64_t>(u);
          return Value(neg ? -i : i);
        }
        // The magnitude of INT64_MIN is one above INT64_MAX, so it cannot be reached by negating
        // an int64_t and needs a case of its own.
        if (neg && u == static_cast<std::uint64_t>(INT64_MAX) + 1) return Value(INT64_MIN);
      }
      if (base != 10 || ec != std::errc::result_out_of_range) return bad();
    }
    double d = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
    // Left-over characters and values beyond the range of double are both refused, so 1e999 is an
    // error and not infinity.
    if (ec != std::errc() || p != body.data() + body.size()) return bad();
    return Value(neg ? -d : d);
  }

  std::string_view name_;
  // Must be the very text that was lexed, because src_offset measures the tokens against it.
  std::string_view text_;
  Lexed lexed_;
  // Index of the next token to read; setting it back is how the parser undoes a look ahead.
  std::size_t pos_ = 0;
  Scope vars_;
  // Number of range bodies open around the cursor; break and continue need at least one.
  int range_depth_ = 0;
  int depth_ = 0;
  TreeSet trees_;
};

}  // namespace

Result<TreeSet> parse(std::string_view name, std::string_view text) {
  // ParseError does not leave this function: each one becomes a failed Result here.
  try {
    return Parser(name, text, lex(text)).run();
  } catch (const ParseError& e) {
    std::string where = "template: " + std::string(name) + ":" + std::to_string(e.line);
    // The parser's only budget is its depth.
    if (!e.code.empty()) return fail(depth_error(std::move(where), e.msg));
    return fail(where + ": " + e.msg);
  }
}

}  // namespace vell::tmpl
