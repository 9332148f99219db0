// The pre-scan's model of the tree builder: its stack of open elements, its
// list of active formatting elements and the rules of its insertion modes,
// fed by the tokenizer of prescan_tokens.h. Walks over the stack stop at its
// depth limit, and counts of the open elements by name spare most of them,
// so the scan costs at most a few hundred steps per token.
#include "html/prescan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "html/prescan_tokens.h"

namespace vell::html {
namespace {

using namespace scan;  // NOLINT: the model speaks the tokenizer's vocabulary

struct Open {
  std::uint64_t name;
  const TagInfo* info;  // a known HTML element, else null
  std::uint32_t flags;
  Ns ns;
  int fmt;   // its entry in the formatting list, or -1
  int mode;  // the nearest element at or below it that sets the insertion mode, or -1
  // Its depth in the tree, which can pass its height in the stack: a form's
  // end tag takes the form off the stack and leaves its content in it.
  std::size_t level;
  // What a template holds, as its first element decides: body content, or
  // the parts of a table, a table body, a row or a column group.
  enum class Content : std::uint8_t {
    Unset,
    Body,
    Table,
    Rows,
    Cells,
    Columns
  } content = Content::Unset;
  // A select opened in a table mode: table tags close it.
  bool in_table = false;

  Tag tag() const { return ns == Ns::Html && info != nullptr ? info->tag : Tag::Other; }
  bool html(Tag t) const { return ns == Ns::Html && info != nullptr && info->tag == t; }
};

struct Entry {
  bool marker;
  std::uint64_t name;
  std::uint64_t attrs;
  const TagInfo* info;
  int open;  // its element's index in the stack, or -1 once closed
};

enum class Mode : std::uint8_t {
  Body,
  Select,
  Table,
  TableBody,
  Row,
  Cell,
  Caption,
  Colgroup,
  Template
};

enum class Scope : std::uint8_t { Default, Button, ListItem, Table, Select };

class Model {
 public:
  Model(std::string_view html, ParseAs as, const PrescanLimits& limits)
      : tok_(html, limits.max_attributes + 1),
        fragment_(as == ParseAs::Fragment),
        quirks_(as == ParseAs::Document && !has_doctype(html)),
        limits_(limits),
        max_reopened_(limits.reopened_base + html.size() * limits.reopened_per_byte) {}

  Shape run() {
    while (!stop_) {
      Token t = tok_.next();
      switch (t.kind) {
        case Token::Kind::Eof:
          return shape_;
        case Token::Kind::Text:
          text(t);
          break;
        case Token::Kind::Start:
          if (count_attributes(t.attributes)) start(t);
          break;
        case Token::Kind::End:
          if (count_attributes(t.attributes)) end(t);
          break;
      }
    }
    return shape_;
  }

 private:
  // --- limits ---

  bool count_attributes(std::size_t n) {
    shape_.attributes = std::max(shape_.attributes, n);
    if (n <= limits_.max_attributes) return true;
    stop_ = true;
    return false;
  }

  // html and body gather the attributes of every start tag of their name.
  void merge_attributes(std::unordered_set<std::uint64_t>& into) {
    for (std::uint64_t a : tok_.attr_names()) {
      into.insert(a);
      if (!count_attributes(into.size())) return;
    }
  }

  // --- the stack of open elements ---

  // Pushes an element below the current node (at `level` in the tree, when
  // it is one that goes back on the stack).
  void push(std::uint64_t name, const TagInfo* info, Ns ns, int fmt = -1, std::size_t level = 0) {
    std::uint32_t flags =
        ns == Ns::Html ? (info != nullptr ? info->flags : 0) : foreign_flags(ns, name);
    int mode = stack_.empty() ? -1 : stack_.back().mode;
    if (level == 0) level = (stack_.empty() ? 0 : stack_.back().level) + 1;
    stack_.push_back({name, info, flags, ns, fmt, mode, level});
    if (sets_mode(stack_.back().tag())) stack_.back().mode = top();
    if (ns != Ns::Html && info != nullptr && !bounded_ &&
        (sets_mode(info->tag) || info->tag == Tag::Html || info->tag == Tag::Body ||
         info->tag == Tag::Ignored)) {
      bound_rest();
    }
    if (ns == Ns::Html) {
      ++open_names_[name];
      ++open_tags_[static_cast<std::size_t>(stack_.back().tag())];
    }
    if (fmt >= 0) list_[static_cast<std::size_t>(fmt)].open = top();
    shape_.depth = std::max(shape_.depth, level);
    if (level > limits_.max_depth) stop_ = true;
  }

  int top() const { return static_cast<int>(stack_.size()) - 1; }

  // Gumbo's reset of the insertion mode does not look at namespaces: below a
  // foreign element named like a table part, select, head or body it may
  // ignore a
  // raw-text start tag that the model takes, and then read as mark-up what
  // the model skips. Such input is not real SVG or MathML; rather than
  // follow gumbo there, bound the depth by what the rest of the input could
  // open: each start tag at most three elements (a cell brings its table
  // body and row), and each formatting element one more when re-created.
  void bound_rest() {
    bounded_ = true;
    const std::size_t level = stack_.empty() ? 0 : stack_.back().level;
    const std::size_t bound = level + list_.size() + 4 * tok_.start_tags_left();
    if (bound > limits_.max_depth) {
      shape_.depth = limits_.max_depth + 1;
      stop_ = true;
    }
  }

  // An element without element children (void, raw text, self-closing).
  void leaf() {
    const std::size_t level = (stack_.empty() ? 0 : stack_.back().level) + 1;
    shape_.depth = std::max(shape_.depth, level);
    if (level > limits_.max_depth) stop_ = true;
  }

  // Pops what is above the element at `index` (nothing for -1).
  void pop_above(int index) {
    if (index >= 0) pop_to(index + 1);
  }
  const Open* current() const { return stack_.empty() ? nullptr : &stack_.back(); }

  void pop() {
    Open e = stack_.back();
    stack_.pop_back();
    if (e.ns == Ns::Html) {
      --open_tags_[static_cast<std::size_t>(e.tag())];
      if (auto it = open_names_.find(e.name); --it->second == 0) open_names_.erase(it);
    }
    if (e.fmt >= 0) list_[static_cast<std::size_t>(e.fmt)].open = -1;
  }

  // Closing a cell, caption, template, applet, marquee or object by its end
  // tag (or a cell or caption by the start of another table part) clears the
  // formatting list back to the marker it put there. Popped otherwise (an
  // object by the end of its table) the marker stays, as in the parser.
  void close_marked(int index) {
    if (index < 0) return;
    pop_to(index);
    clear_to_marker();
  }

  // Pops the element at `index` and everything above it (nothing for -1).
  void pop_to(int index) {
    if (index < 0) return;
    while (top() >= index) pop();
  }

  // Removes the element at `index`, keeping those above it for which
  // `keep(element, position above)` holds.
  template <class Keep>
  void remove_at(int index, bool keep_levels, Keep keep) {
    std::vector<Open> above(stack_.begin() + index + 1, stack_.end());
    pop_to(index);
    for (std::size_t k = 0; k < above.size() && !stop_; ++k) {
      const Open& e = above[k];
      if (!keep(e, k)) continue;
      push(e.name, e.info, e.ns, e.fmt, keep_levels ? e.level : 0);
      stack_.back().content = e.content;
      stack_.back().in_table = e.in_table;
    }
  }

  bool bounds(const Open& e, Scope scope) const {
    if (scope == Scope::Select) return !(e.html(Tag::Option) || e.html(Tag::Optgroup));
    if (scope == Scope::Table) return e.ns == Ns::Html && (e.flags & kTableScope) != 0;
    if ((e.flags & kScope) != 0) return true;
    if (scope == Scope::Button) return e.html(Tag::Button);
    if (scope == Scope::ListItem) return e.ns == Ns::Html && (e.flags & kListScope) != 0;
    return false;
  }

  // The topmost element matching `is` in the scope, or -1.
  template <class Is>
  int in_scope(Is is, Scope scope) const {
    for (int k = top(); k >= 0; --k) {
      const Open& e = stack_[static_cast<std::size_t>(k)];
      if (is(e)) return k;
      if (bounds(e, scope)) return -1;
    }
    return -1;
  }

  // The counts of open HTML elements by tag and by name spare the walks
  // when none is open (the common case, and the cheap attack).
  bool any_open(Tag tag) const { return open_tags_[static_cast<std::size_t>(tag)] > 0; }
  bool any_open(std::uint64_t name) const { return open_names_.contains(name); }

  int in_scope(Tag tag, Scope scope) const {
    if (!any_open(tag)) return -1;
    return in_scope([tag](const Open& e) { return e.html(tag); }, scope);
  }

  int named_in_scope(std::uint64_t name, Scope scope) const {
    if (!any_open(name)) return -1;
    return in_scope([name](const Open& e) { return e.ns == Ns::Html && e.name == name; }, scope);
  }

  static Mode mode_of(Tag tag) {
    switch (tag) {
      case Tag::Select:
        return Mode::Select;
      case Tag::Cell:
        return Mode::Cell;
      case Tag::Tr:
        return Mode::Row;
      case Tag::RowGroup:
        return Mode::TableBody;
      case Tag::Caption:
        return Mode::Caption;
      case Tag::Colgroup:
        return Mode::Colgroup;
      case Tag::Table:
        return Mode::Table;
      case Tag::Template:
        return Mode::Template;
      default:
        return Mode::Body;
    }
  }
  static bool sets_mode(Tag tag) { return mode_of(tag) != Mode::Body; }

  // The insertion mode, as the parser resets it from the stack: set by the
  // nearest select, cell, row, table part, table or template.
  Mode mode() const {
    if (stack_.empty() || stack_.back().mode < 0) return Mode::Body;
    return mode_of(stack_[static_cast<std::size_t>(stack_.back().mode)].tag());
  }

  // --- the list of active formatting elements ---

  void add_marker() { list_.push_back({true, 0, 0, nullptr, -1}); }

  void clear_to_marker() {
    while (!list_.empty()) {
      Entry e = list_.back();
      list_.pop_back();
      if (e.marker) return;
      if (e.open >= 0) stack_[static_cast<std::size_t>(e.open)].fmt = -1;
    }
  }

  void remove_entry(std::size_t k) {
    if (list_[k].open >= 0) stack_[static_cast<std::size_t>(list_[k].open)].fmt = -1;
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(k));
    for (std::size_t j = k; j < list_.size(); ++j) {
      if (list_[j].open >= 0)
        stack_[static_cast<std::size_t>(list_[j].open)].fmt = static_cast<int>(j);
    }
  }

  // The last entry after the last marker with that name, or -1.
  int last_entry(std::uint64_t name) const {
    for (std::size_t j = list_.size(); j-- > 0;) {
      if (list_[j].marker) return -1;
      if (list_[j].name == name) return static_cast<int>(j);
    }
    return -1;
  }

  // Enters the current element into the list; of three equal entries since
  // the last marker the earliest goes.
  void add_formatting(const Token& t) {
    int same = 0;
    std::size_t earliest = 0;
    for (std::size_t j = list_.size(); j-- > 0;) {
      if (list_[j].marker) break;
      if (list_[j].name == t.html_name && list_[j].attrs == t.attr_hash) {
        ++same;
        earliest = j;
      }
    }
    if (same >= 3) remove_entry(earliest);
    list_.push_back({false, t.html_name, t.attr_hash, t.info, top()});
    stack_.back().fmt = static_cast<int>(list_.size()) - 1;
    // The list since the last marker holds open elements only, so it stays
    // within the depth limit; the whole list may grow past it with markers.
    if (list_.size() > 4 * limits_.max_depth) {
      shape_.depth = limits_.max_depth + 1;
      stop_ = true;
    }
  }

  bool needs_reconstruct() const {
    return !list_.empty() && !list_.back().marker && list_.back().open < 0;
  }

  // Re-creates the formatting elements closed since the last marker.
  void reconstruct() {
    if (!needs_reconstruct()) return;
    std::size_t k = list_.size() - 1;
    while (k > 0 && !list_[k - 1].marker && list_[k - 1].open < 0) --k;
    for (; k < list_.size() && !stop_; ++k) {
      push(list_[k].name, list_[k].info, Ns::Html, static_cast<int>(k));
      if (++shape_.reopened > max_reopened_) stop_ = true;
    }
  }

  // The adoption agency, as it changes the depth: the formatting element
  // goes; of the elements above it the special ones stay and so do the
  // formatting ones below the last special one; the rest are closed. (The
  // parser clones at most three formatting elements per round and stops
  // after eight rounds; the estimate keeps them all.)
  void adoption(std::uint64_t name) {
    int k = last_entry(name);
    if (k < 0) {
      any_other_end(name);
      return;
    }
    int pos = list_[static_cast<std::size_t>(k)].open;
    if (pos < 0) {
      remove_entry(static_cast<std::size_t>(k));
      return;
    }
    int last_special = -1;
    for (int j = top(); j > pos; --j) {
      const Open& e = stack_[static_cast<std::size_t>(j)];
      if (bounds(e, Scope::Default)) return;  // not in scope: ignored
      if (last_special < 0 && (e.flags & kSpecial) != 0) last_special = j;
    }
    if (last_special < 0) {
      pop_to(pos);
      remove_entry(static_cast<std::size_t>(k));
      return;
    }
    const std::size_t keep_below = static_cast<std::size_t>(last_special - pos);
    remove_entry(static_cast<std::size_t>(k));
    remove_at(pos, true, [&](const Open& e, std::size_t n) {
      return n < keep_below && ((e.flags & kSpecial) != 0 || e.fmt >= 0);
    });
  }

  // --- tokens ---

  // Whether the token follows the HTML rules rather than those of foreign
  // content: below HTML elements; below integration points, start tags and
  // text (but not end tags).
  bool html_rules(const Token& t) const {
    const Open* c = current();
    if (c == nullptr || c->ns == Ns::Html) return true;
    if (t.kind == Token::Kind::End) return false;
    const Token* start = t.kind == Token::Kind::Start ? &t : nullptr;
    if ((c->flags & kIntegration) == 0) {
      return c->ns == Ns::Math && start != nullptr && start->info != nullptr &&
             start->info->tag == Tag::Svg && c->name == hash_name("annotation-xml");
    }
    // MathML text integration points take mglyph and malignmark as MathML.
    if (start != nullptr && c->ns == Ns::Math &&
        (start->name == kMglyph || start->name == kMalignmark)) {
      return false;
    }
    return true;
  }

  void text(const Token& t) {
    if (!html_rules(t) || !needs_reconstruct()) return;
    Mode m = mode();
    if (m == Mode::Select || m == Mode::Colgroup) return;
    const Tag cur = current() != nullptr ? current()->tag() : Tag::Other;
    if (t.blank && (cur == Tag::Table || cur == Tag::RowGroup || cur == Tag::Tr)) return;
    reconstruct();
  }

  void start(const Token& t) {
    if (html_rules(t)) {
      start_html(t);
      return;
    }
    // In a fragment the parser (as HTML5 once said) keeps them as foreign
    // elements.
    const bool breakout = t.info != nullptr && ((t.info->flags & kBreakout) != 0 || t.font_attr);
    if (breakout && !fragment_) {
      while (!stack_.empty() && stack_.back().ns != Ns::Html &&
             (stack_.back().flags & kIntegration) == 0)
        pop();
      start_html(t);
      return;
    }
    if (t.self_closing) return leaf();
    push(t.name, t.info, current()->ns);
  }

  void end(const Token& t) {
    if (html_rules(t)) {
      end_html(t);
      return;
    }
    for (int k = top(); k >= 0; --k) {
      const Open& e = stack_[static_cast<std::size_t>(k)];
      if (e.ns == Ns::Html) break;
      if (e.name == t.name) {
        pop_to(k);
        return;
      }
    }
    end_html(t);
  }

  void start_html(const Token& t) {
    switch (mode()) {
      case Mode::Select:
        return start_in_select(t);
      case Mode::Body:
        return start_in_body(t);
      case Mode::Template:
        return start_in_template(t);
      default:
        return start_in_table(t);
    }
  }

  Tag tag_of(const Token& t) const { return t.info != nullptr ? t.info->tag : Tag::Other; }

  // Elements whose end tag may be left out where the parser generates
  // implied end tags.
  static bool implied_end(Tag g) {
    return g == Tag::DdDt || g == Tag::Li || g == Tag::Option || g == Tag::Optgroup ||
           g == Tag::P || g == Tag::Ruby;
  }

  static bool table_part(Tag g) {
    return g == Tag::Caption || g == Tag::Col || g == Tag::Colgroup || g == Tag::RowGroup ||
           g == Tag::Tr || g == Tag::Cell;
  }

  void start_in_select(const Token& t) {
    const Tag g = tag_of(t);
    const Tag cur = current()->tag();
    switch (g) {
      case Tag::Option:
        if (cur == Tag::Option) pop();
        push(t.html_name, t.info, Ns::Html);
        return;
      case Tag::Optgroup:
        if (cur == Tag::Option) pop();
        if (current()->tag() == Tag::Optgroup) pop();
        push(t.html_name, t.info, Ns::Html);
        return;
      case Tag::Select:
        close_select();
        return;
      case Tag::Template:
        push(t.html_name, t.info, Ns::Html);
        add_marker();
        return;
      default:
        break;
    }
    // Table tags (but col and colgroup) end a select only inside a table.
    const bool in_table = stack_[static_cast<std::size_t>(stack_.back().mode)].in_table;
    const bool table_tag =
        g == Tag::Table || (table_part(g) && g != Tag::Col && g != Tag::Colgroup);
    if (g == Tag::SelectEnd || (table_tag && in_table)) {
      if (close_select()) start_html(t);
    } else if (t.info != nullptr && t.info->name == "script") {
      leaf();
      tok_.skip_raw_text("script");
    }
  }

  bool close_select() {
    int k = in_scope(Tag::Select, Scope::Select);
    pop_to(k);
    return k >= 0;
  }

  // Whether the parser is in one of its table modes.
  bool in_table_mode() const {
    switch (mode()) {
      case Mode::Table:
      case Mode::TableBody:
      case Mode::Row:
      case Mode::Cell:
      case Mode::Caption:
        return true;
      case Mode::Template: {
        auto c = stack_[static_cast<std::size_t>(stack_.back().mode)].content;
        return c == Open::Content::Table || c == Open::Content::Rows || c == Open::Content::Cells;
      }
      default:
        return false;
    }
  }

  // Table structure in the table modes; everything else is parsed as in a
  // body (foster parented, which leaves the stack as deep).
  void start_in_table(const Token& t) {
    const Tag g = tag_of(t);
    const Mode m = mode();
    if (m == Mode::Colgroup) {
      if (g == Tag::Col) return leaf();
      if (g == Tag::Template) return start_in_body(t);
      if (current()->tag() == Tag::Colgroup) pop();
      if (mode() != Mode::Colgroup) start_html(t);
      return;
    }
    if (m == Mode::Caption || m == Mode::Cell) {
      if (!table_part(g)) return start_in_body(t);
      int k = in_scope(m == Mode::Caption ? Tag::Caption : Tag::Cell, Scope::Table);
      if (k < 0) return;
      close_marked(k);
      return start_html(t);
    }
    if (m == Mode::Row) {
      if (g == Tag::Cell) {
        pop_above(in_scope(Tag::Tr, Scope::Table));
        push(t.html_name, t.info, Ns::Html);
        add_marker();
        return;
      }
      if (table_part(g) || g == Tag::Table) {
        pop_to(in_scope(Tag::Tr, Scope::Table));
        return start_html(t);
      }
    }
    if (m == Mode::TableBody) {
      if (g == Tag::Tr || g == Tag::Cell) {
        pop_above(in_scope(Tag::RowGroup, Scope::Table));
        if (g == Tag::Cell) push(hash_name("tr"), find_tag("tr"), Ns::Html);
        if (g == Tag::Tr) {
          push(t.html_name, t.info, Ns::Html);
          return;
        }
        return start_html(t);
      }
      if (table_part(g) || g == Tag::Table) {
        pop_to(in_scope(Tag::RowGroup, Scope::Table));
        return start_html(t);
      }
    }
    // In a table (or a row or body falling through for other tags).
    const int table = in_scope(Tag::Table, Scope::Table);
    if (table < 0) return start_in_body(t);
    switch (g) {
      case Tag::Caption:
      case Tag::Colgroup:
      case Tag::RowGroup:
        pop_above(table);
        push(t.html_name, t.info, Ns::Html);
        if (g == Tag::Caption) add_marker();
        return;
      case Tag::Col:
        pop_above(table);
        push(hash_name("colgroup"), find_tag("colgroup"), Ns::Html);
        return leaf();
      case Tag::Tr:
      case Tag::Cell:
        pop_above(table);
        push(hash_name("tbody"), find_tag("tbody"), Ns::Html);
        return start_html(t);
      case Tag::Table:
        pop_to(table);
        return start_html(t);
      case Tag::Form:
        // Inserted and closed at once, but it is the form from now on.
        if (!form_ && !any_open(Tag::Template)) {
          form_ = true;
          leaf();
        }
        return;
      default:
        return start_in_body(t);
    }
  }

  // Template content takes table parts where a body would ignore them, if
  // it starts with one; it is then parsed as the inside of a table, a table
  // body, a row or a column group.
  void start_in_template(const Token& t) {
    const Tag g = tag_of(t);
    using Content = Open::Content;
    Content& content = stack_[static_cast<std::size_t>(stack_.back().mode)].content;
    if (content == Content::Unset && (t.info == nullptr || (t.info->flags & kHead) == 0)) {
      switch (g) {
        case Tag::Col:
          content = Content::Columns;
          break;
        case Tag::Tr:
          content = Content::Rows;
          break;
        case Tag::Cell:
          content = Content::Cells;
          break;
        default:
          content = table_part(g) ? Content::Table : Content::Body;
      }
    }
    if (content == Content::Columns) {
      if (g == Tag::Col) return leaf();
      if (g == Tag::Template) return start_in_body(t);
      return;  // nothing else
    }
    if (content == Content::Body || !table_part(g)) return start_in_body(t);
    const bool table = content == Content::Table;
    switch (g) {
      case Tag::Caption:
      case Tag::Colgroup:
      case Tag::RowGroup:
      case Tag::Col:
        if (!table) return;
        push(g == Tag::Col ? hash_name("colgroup") : t.html_name,
             g == Tag::Col ? find_tag("colgroup") : t.info, Ns::Html);
        if (g == Tag::Col) return leaf();
        if (g == Tag::Caption) add_marker();
        return;
      case Tag::Tr:
        if (content == Content::Cells) return;
        if (table) push(hash_name("tbody"), find_tag("tbody"), Ns::Html);
        return push(t.html_name, t.info, Ns::Html);
      default:  // a cell
        if (table) push(hash_name("tbody"), find_tag("tbody"), Ns::Html);
        if (table || content == Content::Rows) push(hash_name("tr"), find_tag("tr"), Ns::Html);
        push(t.html_name, t.info, Ns::Html);
        return add_marker();
    }
  }

  void close_p() {
    int k = in_scope(Tag::P, Scope::Button);
    if (k >= 0) pop_to(k);
  }

  void start_in_body(const Token& t) {
    const Tag g = tag_of(t);
    const std::uint32_t flags = t.info != nullptr ? t.info->flags : 0;
    switch (g) {
      case Tag::Html:
        return merge_attributes(html_attrs_);
      case Tag::Body:
        return merge_attributes(body_attrs_);
      case Tag::Ignored:
      case Tag::Caption:
      case Tag::Col:
      case Tag::Colgroup:
      case Tag::RowGroup:
      case Tag::Tr:
      case Tag::Cell:
        return;
      case Tag::Svg:
      case Tag::Math:
        reconstruct();
        if (t.self_closing) return leaf();
        return push(t.name, nullptr, g == Tag::Svg ? Ns::Svg : Ns::Math);
      case Tag::A:
        if (last_entry(t.html_name) >= 0) adoption(t.html_name);
        break;
      case Tag::Nobr:
        reconstruct();
        if (in_scope(Tag::Nobr, Scope::Default) >= 0) adoption(t.html_name);
        break;
      case Tag::Li:
      case Tag::DdDt:
        close_list_item(t);
        break;
      case Tag::Heading:
        close_p();
        if (current() != nullptr && current()->html(Tag::Heading)) pop();
        return push(t.html_name, t.info, Ns::Html);
      case Tag::Form:
        // One form at a time, except in templates.
        if (any_open(Tag::Template)) break;
        if (form_) return;
        form_ = true;
        break;
      case Tag::Button:
        if (int k = in_scope(Tag::Button, Scope::Default); k >= 0) pop_to(k);
        break;
      case Tag::Option:
      case Tag::Optgroup:
        if (current() != nullptr && current()->html(Tag::Option)) pop();
        break;
      case Tag::Ruby:
        if (named_in_scope(hash_name("ruby"), Scope::Default) >= 0) {
          while (current() != nullptr && implied_end(current()->tag())) pop();
        }
        break;
      case Tag::Plaintext:
        close_p();
        push(t.html_name, t.info, Ns::Html);
        tok_.skip_rest();
        return;
      case Tag::Template:
        push(t.html_name, t.info, Ns::Html);
        return add_marker();
      default:
        break;
    }
    if ((flags & kClosesP) != 0 || (g == Tag::Table && !quirks_)) close_p();
    if ((flags & kNoReconstruct) == 0) reconstruct();
    if ((flags & kRawText) != 0) {
      leaf();
      return tok_.skip_raw_text(t.info->name);
    }
    if ((flags & kVoid) != 0) return leaf();
    const bool in_table = g == Tag::Select && in_table_mode();
    push(t.html_name, t.info, Ns::Html);
    stack_.back().in_table = in_table;
    if ((flags & kFormatting) != 0) add_formatting(t);
    if ((flags & kMarker) != 0) add_marker();
  }

  // li closes an open li, dd and dt an open dd or dt, looking down the
  // stack past everything but special elements.
  void close_list_item(const Token& t) {
    const Tag g = tag_of(t);
    for (int k = top(); k >= 0; --k) {
      const Open& e = stack_[static_cast<std::size_t>(k)];
      if (e.html(g)) {
        pop_to(k);
        break;
      }
      if ((e.flags & kSpecial) != 0 && (e.ns != Ns::Html || (e.flags & kLiPassThrough) == 0)) break;
    }
  }

  void end_html(const Token& t) {
    const Tag g = tag_of(t);
    const Mode m = mode();
    if (m == Mode::Select) {
      const Tag cur = current()->tag();
      const bool in_table = stack_[static_cast<std::size_t>(stack_.back().mode)].in_table;
      const bool table_tag =
          g == Tag::Table || (table_part(g) && g != Tag::Col && g != Tag::Colgroup);
      if (g == Tag::Option && cur == Tag::Option) {
        pop();
      } else if (g == Tag::Optgroup) {
        if (cur == Tag::Option && top() > 0 && stack_[stack_.size() - 2].html(Tag::Optgroup)) pop();
        if (current()->html(Tag::Optgroup)) pop();
      } else if (g == Tag::Select) {
        close_select();
      } else if (table_tag && in_table && named_in_scope(t.html_name, Scope::Table) >= 0) {
        if (close_select()) end_html(t);
      } else if (g == Tag::Template) {
        end_template();
      }
      return;
    }
    switch (g) {
      case Tag::Body:
      case Tag::Html:
      case Tag::Ignored:
        return;
      case Tag::Table:
      case Tag::RowGroup:
      case Tag::Tr:
      case Tag::Cell:
      case Tag::Caption: {
        if (m == Mode::Body) return;
        const int k = named_in_scope(t.html_name, Scope::Table);
        if (k < 0) return;
        // The open cell or caption closes first.
        if (m == Mode::Cell || m == Mode::Caption) {
          close_marked(in_scope(m == Mode::Cell ? Tag::Cell : Tag::Caption, Scope::Table));
        }
        pop_to(k);
        return;
      }
      case Tag::Colgroup:
        if (current() != nullptr && current()->html(Tag::Colgroup)) pop();
        return;
      case Tag::Col:
        return;
      case Tag::P:
        if (in_scope(Tag::P, Scope::Button) < 0) return leaf();  // an empty p
        return close_p();
      case Tag::Li:
        if (int k = in_scope(Tag::Li, Scope::ListItem); k >= 0) pop_to(k);
        return;
      case Tag::DdDt:
        if (int k = named_in_scope(t.html_name, Scope::Default); k >= 0) pop_to(k);
        return;
      case Tag::Heading:
        if (int k = in_scope(Tag::Heading, Scope::Default); k >= 0) pop_to(k);
        return;
      case Tag::Form:
        // The end tag closes the form the parser points to; in a template
        // there is none (gumbo sets the pointer only outside templates).
        if (!form_) return;
        form_ = false;
        if (any_open(Tag::Template)) return;
        // Only the form goes; what is open inside it stays open.
        if (int k = in_scope(Tag::Form, Scope::Default); k >= 0) {
          remove_at(k, true, [](const Open&, std::size_t) { return true; });
        }
        return;
      case Tag::Template:
        return end_template();
      case Tag::ObjectLike:
        return close_marked(named_in_scope(t.html_name, Scope::Default));
      case Tag::Br:
        return reconstruct();  // read as <br>
      default:
        break;
    }
    const std::uint32_t flags = t.info != nullptr ? t.info->flags : 0;
    if ((flags & kFormatting) != 0) return adoption(t.html_name);
    if ((flags & kBlockEnd) != 0) {
      if (int k = named_in_scope(t.html_name, Scope::Default); k >= 0) pop_to(k);
      return;
    }
    any_other_end(t.html_name);
  }

  void end_template() { close_marked(in_scope(Tag::Template, Scope::Table)); }

  // Closes the nearest open element of that name unless a special element
  // comes first.
  void any_other_end(std::uint64_t name) {
    if (!any_open(name)) return;
    for (int k = top(); k >= 0; --k) {
      const Open& e = stack_[static_cast<std::size_t>(k)];
      if (e.ns == Ns::Html && e.name == name) {
        pop_to(k);
        return;
      }
      if ((e.flags & kSpecial) != 0) return;
    }
  }

  Tokenizer tok_;
  bool fragment_;
  bool bounded_ = false;
  bool form_ = false;  // the parser's form element pointer is set
  bool quirks_;        // tables do not close an open p
  PrescanLimits limits_;
  std::size_t max_reopened_;
  std::vector<Open> stack_;
  std::unordered_map<std::uint64_t, int> open_names_;
  std::array<int, static_cast<std::size_t>(Tag::Count)> open_tags_{};
  std::vector<Entry> list_;
  std::unordered_set<std::uint64_t> html_attrs_;
  std::unordered_set<std::uint64_t> body_attrs_;
  Shape shape_;
  bool stop_ = false;
};

}  // namespace

Shape prescan(std::string_view html, ParseAs as, const PrescanLimits& limits) {
  return Model(html, as, limits).run();
}

}  // namespace vell::html
