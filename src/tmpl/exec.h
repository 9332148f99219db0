// The executor: walks a parse tree over a Value, writing the output into one
// buffer. It only reads the trees, so one parsed template executes on many
// threads at once. Errors name the template, the line and the operand:
// `template: content:1: executing "content" at <.Foo>: can't evaluate field Foo in type map`.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "tmpl/ast.h"
#include "tmpl/limits.h"
#include "tmpl/value.h"

namespace vell::tmpl {

// Executes the tree `name` of `trees` with `data` as dot, appending to `out`
// within `limits`.
Result<> execute(const TreeSet& trees, std::string_view name, const Value& data, std::string& out,
                 const Limits& limits);

// The name a template had before the escaper derived copies of it.
std::string_view base_name(std::string_view name);

}  // namespace vell::tmpl
