/*
 * Parses a text once, escapes its trees in HTML mode, and then runs the same shared, constant
 * trees for each execution.
 */
#include "tmpl/template.h"

#include "tmpl/escape.h"
#include "tmpl/exec.h"
#include "tmpl/parser.h"

namespace vell::tmpl {

Result<Template> Template::parse(std::string_view name, std::string_view text, Mode mode,
                                 const ContextPtr& ctx) {
  auto trees = tmpl::parse(name, text);
  if (!trees) return fail(trees.error());
  Template t;
  t.name_ = std::string(name);
  if (mode == Mode::HTML) {
    if (auto r = escape_template(*trees, name, ctx); !r) {
      // An ended context says nothing about the template, so it is returned instead of being
      // stored and repeated by each execute.
      if (is_context_error(r.error())) return fail(r.error());
      t.escape_error_ = r.error();
    }
  }
  // Escaping comes before this move, while the trees can still be changed.
  t.trees_ = std::make_shared<const TreeSet>(std::move(*trees));
  return t;
}

Result<> Template::execute(const Value& data, std::string& out, const Limits& limits) const {
  if (escape_error_) return fail(*escape_error_);
  return tmpl::execute(*trees_, name_, data, out, limits);
}

Result<std::string> Template::execute(const Value& data, const Limits& limits) const {
  std::string out;
  if (auto r = execute(data, out, limits); !r) return fail(r.error());
  return out;
}

}  // namespace vell::tmpl
