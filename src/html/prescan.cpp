// The pre-scan's stack of open elements and list of active formatting
// elements, with the adoption agency that rearranges both.
#include "html/prescan.h"

#include <algorithm>

#include "html/prescan_model.h"

namespace vell::html {
namespace scan {

// Ends at the end of input or as soon as a helper sets stop_. What set it has already pushed a
// figure in shape_ past its limit, so the caller can refuse the input by comparing the shape with
// the limits.
Shape Model::run() {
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

// The count is recorded before it is tested, so a refused element leaves its excess visible in
// shape_.attributes. Exactly max_attributes still passes.
bool Model::count_attributes(std::size_t n) {
  shape_.attributes = std::max(shape_.attributes, n);
  if (n <= limits_.max_attributes) return true;
  stop_ = true;
  return false;
}

// Names already in the set add nothing, so repeating an attribute across merged tags does not
// raise the count.
void Model::merge_attributes(std::unordered_set<std::uint64_t>& into) {
  for (std::uint64_t a : tok_.attr_names()) {
    into.insert(a);
    if (!count_attributes(into.size())) return;
  }
}

// A level of 0 means one below the current top; any other value is taken as given, so an element's
// level can differ from its stack index.
void Model::push(std::uint64_t name, const TagInfo* info, Ns ns, int fmt, std::size_t level) {
  std::uint32_t flags =
      ns == Ns::Html ? (info != nullptr ? info->flags : 0) : foreign_flags(ns, name);
  // Each entry carries the index of the nearest mode-setting element at or below it, inherited
  // from the entry beneath, so mode() needs no walk down the stack.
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

// Replaces exact tracking with a worst case: at level 10 with 3 list entries and 20 start tags
// left, the bound is 10 + 3 + 80 = 93. If that exceeds the limit, the depth is set just past it to
// force a refusal.
void Model::bound_rest() {
  bounded_ = true;
  const std::size_t level = stack_.empty() ? 0 : stack_.back().level;
  const std::size_t bound = level + list_.size() + 4 * tok_.start_tags_left();
  if (bound > limits_.max_depth) {
    shape_.depth = limits_.max_depth + 1;
    stop_ = true;
  }
}

void Model::leaf() {
  const std::size_t level = (stack_.empty() ? 0 : stack_.back().level) + 1;
  shape_.depth = std::max(shape_.depth, level);
  if (level > limits_.max_depth) stop_ = true;
}

void Model::pop_above(int index) {
  if (index >= 0) pop_to(index + 1);
}

// Undoes the counters of push(). A formatting element's list entry survives with open at -1, which
// is what lets reconstruct() open it again.
void Model::pop() {
  Open e = stack_.back();
  stack_.pop_back();
  if (e.ns == Ns::Html) {
    --open_tags_[static_cast<std::size_t>(e.tag())];
    if (auto it = open_names_.find(e.name); --it->second == 0) open_names_.erase(it);
  }
  if (e.fmt >= 0) list_[static_cast<std::size_t>(e.fmt)].open = -1;
}

// Popping comes first so that the entries then cleared no longer point at these elements. A
// negative index leaves the list alone too.
void Model::close_marked(int index) {
  if (index < 0) return;
  pop_to(index);
  clear_to_marker();
}

void Model::pop_to(int index) {
  if (index < 0) return;
  while (top() >= index) pop();
}

// Select scope is inverted: everything except option and optgroup ends the search. Table scope
// looks at its own flag only, while button and list item scope add to the default set.
bool Model::bounds(const Open& e, Scope scope) const {
  if (scope == Scope::Select) return !(e.html(Tag::Option) || e.html(Tag::Optgroup));
  if (scope == Scope::Table) return e.ns == Ns::Html && (e.flags & KTableScope) != 0;
  if ((e.flags & KScope) != 0) return true;
  if (scope == Scope::Button) return e.html(Tag::Button);
  if (scope == Scope::ListItem) return e.ns == Ns::Html && (e.flags & KListScope) != 0;
  return false;
}

int Model::in_scope(Tag tag, Scope scope) const {
  if (!any_open(tag)) return -1;
  return in_scope([tag](const Open& e) { return e.html(tag); }, scope);
}

int Model::named_in_scope(std::uint64_t name, Scope scope) const {
  if (!any_open(name)) return -1;
  return in_scope([name](const Open& e) { return e.ns == Ns::Html && e.name == name; }, scope);
}

Mode Model::mode_of(Tag tag) {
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

Mode Model::mode() const {
  if (stack_.empty() || stack_.back().mode < 0) return Mode::Body;
  return mode_of(stack_[static_cast<std::size_t>(stack_.back().mode)].tag());
}

// The marker itself is removed as well. Elements still open stay on the stack but lose their fmt
// link, otherwise a later pop() would write to a list slot that is gone or reused.
void Model::clear_to_marker() {
  while (!list_.empty()) {
    Entry e = list_.back();
    list_.pop_back();
    if (e.marker) return;
    if (e.open >= 0) stack_[static_cast<std::size_t>(e.open)].fmt = -1;
  }
}

// Later entries move down one place, so the stack elements pointing at them are renumbered: after
// removing entry 1 of four, entries 2 and 3 become 1 and 2.
void Model::remove_entry(std::size_t k) {
  if (list_[k].open >= 0) stack_[static_cast<std::size_t>(list_[k].open)].fmt = -1;
  list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(k));
  for (std::size_t j = k; j < list_.size(); ++j) {
    if (list_[j].open >= 0)
      stack_[static_cast<std::size_t>(list_[j].open)].fmt = static_cast<int>(j);
  }
}

int Model::last_entry(std::uint64_t name) const {
  for (std::size_t j = list_.size(); j-- > 0;) {
    if (list_[j].marker) return -1;
    if (list_[j].name == name) return static_cast<int>(j);
  }
  return -1;
}

// The element must already be on top of the stack. With three equal entries since the last marker,
// the oldest is dropped before the new one is added, so three remain.
void Model::add_formatting(const Token& t) {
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

bool Model::needs_reconstruct() const {
  return !list_.empty() && !list_.back().marker && list_.back().open < 0;
}

// Goes back to the oldest of the trailing closed entries, then opens them in list order to keep
// their nesting. With b open and i and u closed, k moves from 2 to 1, and i then u are pushed.
void Model::reconstruct() {
  if (!needs_reconstruct()) return;
  std::size_t k = list_.size() - 1;
  while (k > 0 && !list_[k - 1].marker && list_[k - 1].open < 0) --k;
  for (; k < list_.size() && !stop_; ++k) {
    push(list_[k].name, list_[k].info, Ns::Html, static_cast<int>(k));
    if (++shape_.reopened > max_reopened_) stop_ = true;
  }
}

void Model::adoption(std::uint64_t name) {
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
    if (last_special < 0 && (e.flags & KSpecial) != 0) last_special = j;
  }
  // With no special element above it, everything from the formatting element up is popped. In
  // "<b><i></b>" the i closes too but keeps its list entry, so it can be reopened later.
  if (last_special < 0) {
    pop_to(pos);
    remove_entry(static_cast<std::size_t>(k));
    return;
  }
  const std::size_t keep_below = static_cast<std::size_t>(last_special - pos);
  remove_entry(static_cast<std::size_t>(k));
  remove_at(pos, true, [&](const Open& e, std::size_t n) {
    return n < keep_below && ((e.flags & KSpecial) != 0 || e.fmt >= 0);
  });
}

}  // namespace scan

Shape prescan(std::string_view html, ParseAs as, const PrescanLimits& limits) {
  return scan::Model(html, as, limits).run();
}

}  // namespace vell::html
