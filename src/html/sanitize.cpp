// The sanitising policy's tables and the walk that applies them.
#include "html/sanitize.h"

#include <array>
#include <span>
#include <vector>

#include "html/serialize.h"
#include "html/value_patterns.h"

namespace vell::html {

struct AttrRule {
  std::string_view name;
  Pattern pattern;
};

struct ElementRule {
  std::string_view name;
  std::span<const AttrRule> attrs;
  // "class" and "style" pass unchanged on this element.
  bool class_style = false;
  // Unwrapped when no allowed attribute is left.
  bool needs_attrs = false;
  // Keeps only its text (style elements: CSS).
  bool text_only = false;
};

namespace {

using P = Pattern;

// Allowed on every kept element.
constexpr AttrRule kGlobal[] = {{"dir", P::Dir}, {"lang", P::Lang}, {"id", P::Id}, {"title", P::Any}};

constexpr AttrRule kDetails[] = {{"open", P::Open}};
constexpr AttrRule kCite[] = {{"cite", P::Url}};
constexpr AttrRule kA[] = {{"href", P::Url}};
constexpr AttrRule kMap[] = {{"name", P::Name}};
constexpr AttrRule kArea[] = {
    {"alt", P::Any}, {"coords", P::Coords}, {"href", P::Url}, {"rel", P::Rel}, {"shape", P::Shape}};
constexpr AttrRule kBidi[] = {{"dir", P::Dir}};
constexpr AttrRule kEdit[] = {{"cite", P::Url}, {"datetime", P::DateTime}};
constexpr AttrRule kTime[] = {{"datetime", P::DateTime}};
constexpr AttrRule kList[] = {{"type", P::ListType}};
constexpr AttrRule kLi[] = {{"type", P::ListType}, {"value", P::Integer}};
constexpr AttrRule kTable[] = {
    {"summary", P::Any}, {"width", P::NumberOrPercent}, {"height", P::NumberOrPercent}};
constexpr AttrRule kCol[] = {{"align", P::CellAlign},
                             {"valign", P::VerticalAlign},
                             {"span", P::Digits},
                             {"width", P::NumberOrPercent},
                             {"height", P::NumberOrPercent}};
constexpr AttrRule kRowGroup[] = {{"align", P::CellAlign}, {"valign", P::VerticalAlign}};
constexpr AttrRule kCell[] = {{"abbr", P::Any},
                              {"align", P::CellAlign},
                              {"valign", P::VerticalAlign},
                              {"colspan", P::Digits},
                              {"rowspan", P::Digits},
                              {"headers", P::Any},
                              {"scope", P::Scope},
                              {"width", P::NumberOrPercent},
                              {"height", P::NumberOrPercent},
                              {"nowrap", P::Nowrap}};
constexpr AttrRule kMeter[] = {{"value", P::Number}, {"min", P::Number},  {"max", P::Number},
                               {"low", P::Number},   {"high", P::Number}, {"optimum", P::Number}};
constexpr AttrRule kProgress[] = {{"value", P::Number}, {"max", P::Number}};
constexpr AttrRule kImg[] = {{"align", P::ImageAlign},
                             {"alt", P::Any},
                             {"width", P::NumberOrPercent},
                             {"height", P::NumberOrPercent},
                             {"src", P::ImageSource},
                             {"usemap", P::UseMap}};
// The custom barcode elements keep what their replacement reads.
constexpr AttrRule kCustom[] = {{"type", P::Any},       {"width", P::Any},     {"height", P::Any},
                                {"foreground", P::Any}, {"background", P::Any}, {"show-text", P::Any},
                                {"class", P::Any},      {"style", P::Any}};

constexpr std::span<const AttrRule> kNone;

// The allowed elements. class_style marks the 27 elements that keep "class"
// and "style"; needs_attrs the ones dropped when left without attributes.
constexpr ElementRule kElements[] = {
    // sections
    {"article", kNone},
    {"aside", kNone},
    {"details", kDetails},
    {"figure", kNone},
    {"figcaption", kNone},
    {"section", kNone},
    {"summary", kNone},
    {"hgroup", kNone},
    // blocks
    {"h1", kNone, true},
    {"h2", kNone, true},
    {"h3", kNone, true},
    {"h4", kNone, true},
    {"h5", kNone, true},
    {"h6", kNone, true},
    {"p", kNone, true},
    {"div", kNone, true},
    {"span", kNone, true},
    {"br", kNone, true},
    {"hr", kNone, true},
    {"wbr", kNone},
    {"pre", kNone},
    {"blockquote", kCite},
    // links and image maps
    {"a", kA, true, true},
    {"map", kMap, false, true},
    {"area", kArea, false, true},
    // phrases
    {"abbr", kNone},
    {"acronym", kNone},
    {"b", kNone, true},
    {"bdi", kBidi},
    {"bdo", kBidi, false, true},
    {"cite", kNone},
    {"code", kNone},
    {"del", kEdit},
    {"dfn", kNone},
    {"em", kNone, true},
    {"i", kNone, true},
    {"ins", kEdit},
    {"mark", kNone},
    {"q", kCite},
    {"rp", kNone},
    {"rt", kNone},
    {"ruby", kNone},
    {"s", kNone},
    {"samp", kNone},
    {"small", kNone},
    {"strike", kNone},
    {"strong", kNone, true},
    {"sub", kNone},
    {"sup", kNone},
    {"time", kTime},
    {"tt", kNone},
    {"u", kNone, true},
    {"var", kNone},
    // lists
    {"ol", kList, true},
    {"ul", kList, true},
    {"li", kLi, true},
    {"dl", kNone},
    {"dt", kNone},
    {"dd", kNone},
    // tables
    {"table", kTable, true},
    {"caption", kNone},
    {"col", kCol},
    {"colgroup", kCol},
    {"thead", kRowGroup, true},
    {"tbody", kRowGroup, true},
    {"tfoot", kRowGroup},
    {"tr", kRowGroup, true},
    {"th", kCell, true},
    {"td", kCell, true},
    // measures
    {"meter", kMeter, false, true},
    {"progress", kProgress, false, true},
    // images
    {"img", kImg, true, true},
    // document style sheets
    {"style", kNone, false, false, true},
    // barcodes and QR codes, replaced before printing
    {"qr-code", kCustom},
    {"bar-code", kCustom},
};

// Not allowed, and their content goes with them. Style elements outside the
// HTML namespace (inside svg or math) are among them.
constexpr std::array<std::string_view, 11> kRemovedWithContent = {
    "script", "style", "title", "iframe", "frame", "frameset", "noembed", "noframes", "noscript", "nostyle", "object"};

bool removed_with_content(std::string_view name) {
  for (auto n : kRemovedWithContent) {
    if (n == name) return true;
  }
  return false;
}

const AttrRule* find_attr(std::span<const AttrRule> rules, std::string_view name) {
  for (const auto& r : rules) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

}  // namespace

Sanitizer::Sanitizer() {
  for (const auto& e : kElements) elements_.emplace(e.name, &e);
}

Sanitizer::Action Sanitizer::decide(Node& element, const ElementRule*& rule) const {
  if (element.ns() == Namespace::Html) {
    auto it = elements_.find(element.name());
    if (it != elements_.end()) {
      rule = it->second;
      filter_attributes(element, *rule);
      if (rule->needs_attrs && element.attrs().empty()) return Action::Unwrap;
      return Action::Keep;
    }
  }
  return removed_with_content(element.name()) ? Action::Remove : Action::Unwrap;
}

void Sanitizer::filter_attributes(Node& element, const ElementRule& rule) const {
  auto& attrs = element.attrs();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    auto& a = attrs[i];
    const AttrRule* r = find_attr(rule.attrs, a.name);
    if (r == nullptr) r = find_attr(kGlobal, a.name);
    bool ok = r != nullptr ? matches(r->pattern, a.value) : rule.class_style && (a.name == "class" || a.name == "style");
    if (!ok) continue;
    if (kept != i) attrs[kept] = std::move(a);
    ++kept;
  }
  attrs.resize(kept);
}

Result<> Sanitizer::sanitize_tree(Document& doc, const ContextPtr& ctx) const {
  // Looks at the context every this many nodes.
  constexpr std::size_t kCheckEvery = 4096;
  std::size_t nodes = 0;
  doc.set_doctype(std::nullopt);
  std::vector<Node*> parents{&doc.root()};
  // Cursors over child lists: the node's own, and those of unwrapped
  // elements whose content takes their place.
  std::vector<std::pair<const std::vector<Node*>*, std::size_t>> cursors;
  while (!parents.empty()) {
    Node* parent = parents.back();
    parents.pop_back();
    std::vector<Node*> out;
    out.reserve(parent->children().size());
    cursors.assign(1, {&parent->children(), 0});
    while (!cursors.empty()) {
      auto& [list, index] = cursors.back();
      if (index == list->size()) {
        cursors.pop_back();
        continue;
      }
      Node* child = (*list)[index++];
      if (++nodes % kCheckEvery == 0 && ctx) {
        if (auto e = ctx->err()) return fail_wrap("html sanitise", std::move(*e));
      }
      const ElementRule* rule = nullptr;
      switch (child->type()) {
        case NodeType::Text:
          out.push_back(child);
          break;
        case NodeType::Element:
          switch (decide(*child, rule)) {
            case Action::Keep:
              out.push_back(child);
              if (rule->text_only) {
                std::vector<Node*> text;
                for (Node* c : child->children()) {
                  if (c->type() == NodeType::Text) text.push_back(c);
                }
                child->set_children(std::move(text));
              } else if (!child->children().empty()) {
                parents.push_back(child);
              }
              break;
            case Action::Unwrap:
              if (!child->children().empty()) cursors.emplace_back(&child->children(), 0);
              break;
            case Action::Remove:
              break;
          }
          break;
        default:  // comments
          break;
      }
    }
    parent->set_children(std::move(out));
  }
  return {};
}

Result<std::string> Sanitizer::clean_once(std::string_view html, const ContextPtr& ctx) const {
  auto doc = parse_fragment(html, ctx);
  if (!doc) return fail(doc.error());
  if (auto cleaned = sanitize_tree(*doc, ctx); !cleaned) return fail(cleaned.error());
  std::string out;
  out.reserve(html.size());
  serialize_children(doc->root(), out);
  return out;
}

Result<std::string> Sanitizer::sanitize(std::string_view html, const ContextPtr& ctx) const {
  // A browser does not always build the cleaned tree back from its mark-up:
  // content of an unwrapped element can land where the parser never puts it
  // (table parts from a template out of their table, text left inside a
  // table, a list item or heading directly inside another), and the parser
  // rewrites control characters. The mark-up is cleaned again from its own
  // parse until it stays as it is, so what is printed is what was cleaned.
  // Every pass is safe on its own; two settle all but contrived input.
  constexpr int kMaxPasses = 4;
  auto first = clean_once(html, ctx);
  if (!first) return first;
  std::string out = std::move(*first);
  if (out == html) return out;
  for (int pass = 1; pass < kMaxPasses; ++pass) {
    auto again = clean_once(out, ctx);
    if (!again) {
      if (ctx && ctx->err()) return fail(again.error());
      return out;  // safe as it is; only its parse ran out of budget
    }
    if (*again == out) break;
    out = std::move(*again);
  }
  return out;
}

}  // namespace vell::html
