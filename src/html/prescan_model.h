// The pre-scan's model of the tree builder: its stack of open elements, its
// list of active formatting elements and the rules of its insertion modes,
// fed by the tokenizer of prescan_tokens.h. The structures and the adoption
// agency are in prescan.cpp, the rules of the insertion modes in
// prescan_rules.cpp. Walks over the stack stop at its depth limit, and counts
// of the open elements by name spare most of them, so the scan costs at most
// a few hundred steps per token. Only the pre-scan uses it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "html/prescan.h"
#include "html/prescan_tokens.h"

namespace vell::html::scan {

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

// The model over one input; run() once.
class Model {
 public:
  Model(std::string_view html, ParseAs as, const PrescanLimits& limits)
      : tok_(html, limits.max_attributes + 1),
        fragment_(as == ParseAs::Fragment),
        quirks_(as == ParseAs::Document && !has_doctype(html)),
        limits_(limits),
        max_reopened_(limits.reopened_base + html.size() * limits.reopened_per_byte) {}

  Shape run();

 private:
  // --- limits ---

  bool count_attributes(std::size_t n);

  // html and body gather the attributes of every start tag of their name.
  void merge_attributes(std::unordered_set<std::uint64_t>& into);

  // --- the stack of open elements ---

  // Pushes an element below the current node (at `level` in the tree, when
  // it is one that goes back on the stack).
  void push(std::uint64_t name, const TagInfo* info, Ns ns, int fmt = -1, std::size_t level = 0);

  int top() const { return static_cast<int>(stack_.size()) - 1; }

  // Gumbo's reset of the insertion mode does not look at namespaces: below a
  // foreign element named like a table part, select, head or body it may
  // ignore a raw-text start tag that the model takes, and then read as
  // mark-up what the model skips. Such input is not real SVG or MathML; rather than
  // follow gumbo there, bound the depth by what the rest of the input could
  // open: each start tag at most three elements (a cell brings its table
  // body and row), and each formatting element one more when re-created.
  void bound_rest();

  // An element without element children (void, raw text, self-closing).
  void leaf();

  // Pops what is above the element at `index` (nothing for -1).
  void pop_above(int index);

  const Open* current() const { return stack_.empty() ? nullptr : &stack_.back(); }

  void pop();

  // Closing a cell, caption, template, applet, marquee or object by its end
  // tag (or a cell or caption by the start of another table part) clears the
  // formatting list back to the marker it put there. Popped otherwise (an
  // object by the end of its table) the marker stays, as in the parser.
  void close_marked(int index);

  // Pops the element at `index` and everything above it (nothing for -1).
  void pop_to(int index);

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

  bool bounds(const Open& e, Scope scope) const;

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

  int in_scope(Tag tag, Scope scope) const;

  int named_in_scope(std::uint64_t name, Scope scope) const;

  static Mode mode_of(Tag tag);
  static bool sets_mode(Tag tag) { return mode_of(tag) != Mode::Body; }

  // The insertion mode, as the parser resets it from the stack: set by the
  // nearest select, cell, row, table part, table or template.
  Mode mode() const;

  // --- the list of active formatting elements ---

  void add_marker() { list_.push_back({true, 0, 0, nullptr, -1}); }

  void clear_to_marker();

  void remove_entry(std::size_t k);

  // The last entry after the last marker with that name, or -1.
  int last_entry(std::uint64_t name) const;

  // Enters the current element into the list; of three equal entries since
  // the last marker the earliest goes.
  void add_formatting(const Token& t);

  bool needs_reconstruct() const;

  // Re-creates the formatting elements closed since the last marker.
  void reconstruct();

  // The adoption agency, as it changes the depth: the formatting element
  // goes; of the elements above it the special ones stay and so do the
  // formatting ones below the last special one; the rest are closed. (The
  // parser clones at most three formatting elements per round and stops
  // after eight rounds; the estimate keeps them all.)
  void adoption(std::uint64_t name);

  // --- tokens ---

  // Whether the token follows the HTML rules rather than those of foreign
  // content: below HTML elements; below integration points, start tags and
  // text (but not end tags).
  bool html_rules(const Token& t) const;

  void text(const Token& t);

  void start(const Token& t);

  void end(const Token& t);

  void start_html(const Token& t);

  Tag tag_of(const Token& t) const { return t.info != nullptr ? t.info->tag : Tag::Other; }

  // Elements whose end tag may be left out where the parser generates
  // implied end tags.
  static bool implied_end(Tag g);

  static bool table_part(Tag g);

  void start_in_select(const Token& t);

  bool close_select();

  // Whether the parser is in one of its table modes.
  bool in_table_mode() const;

  // Table structure in the table modes; everything else is parsed as in a
  // body (foster parented, which leaves the stack as deep).
  void start_in_table(const Token& t);

  // Template content takes table parts where a body would ignore them, if
  // it starts with one; it is then parsed as the inside of a table, a table
  // body, a row or a column group.
  void start_in_template(const Token& t);

  void close_p();

  void start_in_body(const Token& t);

  // li closes an open li, dd and dt an open dd or dt, looking down the
  // stack past everything but special elements.
  void close_list_item(const Token& t);

  void end_html(const Token& t);

  void end_template() { close_marked(in_scope(Tag::Template, Scope::Table)); }

  // Closes the nearest open element of that name unless a special element
  // comes first.
  void any_other_end(std::uint64_t name);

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

}  // namespace vell::html::scan
