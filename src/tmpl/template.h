// The template language (module tmpl): texts with actions between "{{" and
// "}}" over a generic value tree (value.h), contextually escaped for HTML.
// Owns the lexer, parser, executor, escaper and built-in functions; knows
// nothing of documents or pages (those are pdf/template.h).
//
// A parsed Template is immutable: share it and execute it from any number of
// threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tmpl/ast.h"
#include "tmpl/limits.h"
#include "tmpl/value.h"

namespace vell::tmpl {

enum class Mode {
  HTML,  // every printed value is escaped for its place in the HTML
  Text,  // values are printed as they are
};

class Template {
 public:
  // Parses `text` as the template `name`. A parse error is returned here;
  // an escaping error (a template ending inside a tag, branches ending in
  // different contexts, ...) is returned by every execute, as the template
  // can only fail when it is used. Escaping watches `ctx` (may be null): a
  // request that ends meanwhile gets its context's error here.
  static Result<Template> parse(std::string_view name, std::string_view text,
                                Mode mode = Mode::HTML, const ContextPtr& ctx = nullptr);

  // Appends the output for `data` to `out`, within `limits` (see limits.h;
  // the defaults hold 256 MiB and watch no deadline). On error `out` may
  // hold part of the output; an error of a budget has the code kLimitCode.
  Result<> execute(const Value& data, std::string& out, const Limits& limits = {}) const;
  Result<std::string> execute(const Value& data, const Limits& limits = {}) const;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::shared_ptr<const TreeSet> trees_;
  std::optional<Error> escape_error_;
};

}  // namespace vell::tmpl
