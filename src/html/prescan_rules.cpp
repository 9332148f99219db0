// The pre-scan's rules of the insertion modes: what each start tag, end
// tag and run of text does to the stack of open elements and the list of
// active formatting elements, in a body, a table, a select, a template and
// foreign content.
#include "html/prescan_model.h"

namespace vell::html::scan {

// With nothing open the answer is yes, since content directly in body is HTML. A false answer
// promises the caller an open foreign element: start() then reads current()->ns without a check.
bool Model::html_rules(const Token& t) const {
  const Open* c = current();
  if (c == nullptr || c->ns == Ns::Html) return true;
  if (t.kind == Token::Kind::End) return false;
  const Token* start = t.kind == Token::Kind::Start ? &t : nullptr;
  if ((c->flags & KIntegration) == 0) {
    // An annotation-xml element is no integration point, yet an svg start tag right below it goes
    // by the HTML rules, so it opens an Svg element through start_in_body and not one more MathML
    // element.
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

void Model::text(const Token& t) {
  // Text adds no level of its own. It counts only because it can re-create closed formatting
  // elements, so there is nothing to do when none is pending.
  if (!html_rules(t) || !needs_reconstruct()) return;
  Mode m = mode();
  if (m == Mode::Select || m == Mode::Colgroup) return;
  const Tag cur = current() != nullptr ? current()->tag() : Tag::Other;
  if (t.blank && (cur == Tag::Table || cur == Tag::RowGroup || cur == Tag::Tr)) return;
  reconstruct();
}

void Model::start(const Token& t) {
  if (html_rules(t)) {
    start_html(t);
    return;
  }
  // In a fragment the parser (as HTML5 once said) keeps them as foreign
  // elements.
  const bool breakout = t.info != nullptr && ((t.info->flags & KBreakout) != 0 || t.font_attr);
  // Take svg, g and then p. In a document g and svg are popped and p opens at depth 1; in a
  // fragment p becomes an Svg element at depth 3. The popping halts at an integration point,
  // because HTML may stand inside it.
  if (breakout && !fragment_) {
    while (!stack_.empty() && stack_.back().ns != Ns::Html &&
           (stack_.back().flags & KIntegration) == 0)
      pop();
    start_html(t);
    return;
  }
  // A closing slash ends a foreign element at once. Among HTML start tags start_in_body heeds it
  // for svg and math alone, so a div written with a slash still nests.
  if (t.self_closing) return leaf();
  push(t.name, t.info, current()->ns);
}

void Model::end(const Token& t) {
  if (html_rules(t)) {
    end_html(t);
    return;
  }
  // Looks down through the foreign elements and stops at the first HTML one. It compares t.name,
  // the hash of the full name, because that is what start() pushes for foreign elements. Without a
  // match the tag is read as an HTML end tag.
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

void Model::start_html(const Token& t) {
  // The select and table handlers come back here after they close or open an element, so that the
  // same token is judged by the new mode. A path that came back with the mode unchanged would
  // recurse without end.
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

bool Model::implied_end(Tag g) {
  return g == Tag::DdDt || g == Tag::Li || g == Tag::Option || g == Tag::Optgroup || g == Tag::P ||
         g == Tag::Ruby;
}

bool Model::table_part(Tag g) {
  return g == Tag::Caption || g == Tag::Col || g == Tag::Colgroup || g == Tag::RowGroup ||
         g == Tag::Tr || g == Tag::Cell;
}

void Model::start_in_select(const Token& t) {
  const Tag g = tag_of(t);
  const Tag cur = current()->tag();
  switch (g) {
    case Tag::Option:
      if (cur == Tag::Option) pop();
      push(t.html_name, t.info, Ns::Html);
      return;
    case Tag::Optgroup:
      if (cur == Tag::Option) pop();
      // The first pop can uncover the optgroup around an option, so this test has to read
      // current() again; cur is out of date by now.
      if (current()->tag() == Tag::Optgroup) pop();
      push(t.html_name, t.info, Ns::Html);
      return;
    case Tag::Select:
      // A select start tag inside a select acts as its end tag and opens nothing, so repeated
      // select tags do not nest.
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
  const bool table_tag = g == Tag::Table || (table_part(g) && g != Tag::Col && g != Tag::Colgroup);
  if (g == Tag::SelectEnd || (table_tag && in_table)) {
    // The tag that ended the select is read again by the mode below it. With no select in scope it
    // is dropped, which also ends the recursion.
    if (close_select()) start_html(t);
  } else if (t.info != nullptr && t.info->name == "script") {
    leaf();
    tok_.skip_raw_text("script");
  }
}

bool Model::close_select() {
  int k = in_scope(Tag::Select, Scope::Select);
  pop_to(k);
  return k >= 0;
}

// Cells and captions count as well: a select opened in a td is marked in_table, and the next td or
// tr tag closes it. A column group does not count.
bool Model::in_table_mode() const {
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

void Model::start_in_table(const Token& t) {
  const Tag g = tag_of(t);
  const Mode m = mode();
  if (m == Mode::Colgroup) {
    if (g == Tag::Col) return leaf();
    if (g == Tag::Template) return start_in_body(t);
    if (current()->tag() == Tag::Colgroup) pop();
    // The tag is retried only if popping the column group changed the mode; otherwise it is
    // dropped.
    if (mode() != Mode::Colgroup) start_html(t);
    return;
  }
  if (m == Mode::Caption || m == Mode::Cell) {
    // Table is not one of the table parts, so a table tag in a cell follows the body rules and
    // nests inside the cell.
    if (!table_part(g)) return start_in_body(t);
    int k = in_scope(m == Mode::Caption ? Tag::Caption : Tag::Cell, Scope::Table);
    if (k < 0) return;
    // Clearing back to the marker keeps a b left open in one td from being re-created in the next.
    // The retry then runs below the closed cell, so a td after a td adds no depth.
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
      // A table tag directly in a row works its way down: the row closes, then the row group, then
      // the table, and the new table opens beside the old one, not inside it.
      pop_to(in_scope(Tag::Tr, Scope::Table));
      return start_html(t);
    }
  }
  if (m == Mode::TableBody) {
    if (g == Tag::Tr || g == Tag::Cell) {
      pop_above(in_scope(Tag::RowGroup, Scope::Table));
      // A td right after a table tag arrives here by way of the Table rules, which opened a tbody.
      // This adds the tr and the retry adds the td, so the depth is 4 with the table.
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
  // A row or row group opened straight in a template has no table in scope; tags that are not
  // table parts then follow the body rules.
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

void Model::start_in_template(const Token& t) {
  const Tag g = tag_of(t);
  using Content = Open::Content;
  Content& content = stack_[static_cast<std::size_t>(stack_.back().mode)].content;
  // Tags with KHead, such as script, style or a nested template, leave the decision open. The
  // first other start tag settles it, and an unknown name settles it as Body.
  if (content == Content::Unset && (t.info == nullptr || (t.info->flags & KHead) == 0)) {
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
  // The reference content points into stack_, whose elements a push may move. So table is worked
  // out first, and content is not read again after a push.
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
      // A cell gets the parents it lacks: tbody and tr in Table content (three elements pushed),
      // tr in Rows content (two), none in Cells content (one).
      if (table || content == Content::Rows) push(hash_name("tr"), find_tag("tr"), Ns::Html);
      push(t.html_name, t.info, Ns::Html);
      return add_marker();
  }
}

void Model::close_p() {
  // Whatever is open inside the p closes with it, but formatting elements keep their list entries.
  // In p, b, "x", p, "y" the second p closes both elements, and "y" re-creates the b in the new p.
  int k = in_scope(Tag::P, Scope::Button);
  if (k >= 0) pop_to(k);
}

void Model::start_in_body(const Token& t) {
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
      // Reconstruction comes before the scope test, so that a nobr closed along with its paragraph
      // is open again and is found. The later call covers what the adoption closes.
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
  // The p has to close before reconstruct() runs; otherwise the formatting elements would be
  // re-created inside the p and closed with it.
  if ((flags & KClosesP) != 0 || (g == Tag::Table && !quirks_)) close_p();
  if ((flags & KNoReconstruct) == 0) reconstruct();
  if ((flags & KRawText) != 0) {
    leaf();
    return tok_.skip_raw_text(t.info->name);
  }
  if ((flags & KVoid) != 0) return leaf();
  // Asked before the push, because afterwards the select itself sets the mode and in_table_mode()
  // would answer no.
  const bool in_table = g == Tag::Select && in_table_mode();
  push(t.html_name, t.info, Ns::Html);
  stack_.back().in_table = in_table;
  // Entries are made for the current element, so this must follow the push.
  if ((flags & KFormatting) != 0) add_formatting(t);
  if ((flags & KMarker) != 0) add_marker();
}

void Model::close_list_item(const Token& t) {
  const Tag g = tag_of(t);
  for (int k = top(); k >= 0; --k) {
    const Open& e = stack_[static_cast<std::size_t>(k)];
    if (e.html(g)) {
      pop_to(k);
      break;
    }
    // A div, p or address does not shield an open li: in li, div, li the second li closes the
    // first. A ul does, so in li, ul, li the items nest.
    if ((e.flags & KSpecial) != 0 && (e.ns != Ns::Html || (e.flags & KLiPassThrough) == 0)) break;
  }
}

void Model::end_html(const Token& t) {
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
      // An optgroup end tag also closes an option that lies directly in the group, then the group
      // itself.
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
      // The lookup goes by name, not by Tag, so a td end tag does not close a th, nor a tbody end
      // tag a thead.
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
      // Here dd and dt are told apart by name, although on start tags either closes the other.
      if (int k = named_in_scope(t.html_name, Scope::Default); k >= 0) pop_to(k);
      return;
    case Tag::Heading:
      // The six headings share one Tag, so an h2 end tag closes an open h1.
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
  if ((flags & KFormatting) != 0) return adoption(t.html_name);
  if ((flags & KBlockEnd) != 0) {
    if (int k = named_in_scope(t.html_name, Scope::Default); k >= 0) pop_to(k);
    return;
  }
  // Names that gumbo does not know share one html_name, so the end tag of one unknown element
  // closes the nearest open unknown element, whatever its spelling.
  any_other_end(t.html_name);
}

void Model::any_other_end(std::uint64_t name) {
  if (!any_open(name)) return;
  for (int k = top(); k >= 0; --k) {
    const Open& e = stack_[static_cast<std::size_t>(k)];
    if (e.ns == Ns::Html && e.name == name) {
      pop_to(k);
      return;
    }
    // In span, div, span end tag, the div is special and comes first, so the end tag is ignored
    // and both stay open.
    if ((e.flags & KSpecial) != 0) return;
  }
}

}  // namespace vell::html::scan
