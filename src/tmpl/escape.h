// The contextual escaper: follows the HTML around every action of a parsed
// template and attaches to each the escaping functions for its place (see
// escapers.h), strips comments from the template text, and makes a copy of
// each defined template for every context it is called in. A template that
// ends inside a tag, attribute, comment or script, or whose branches end in
// different contexts, is refused.
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "tmpl/ast.h"

namespace vell::tmpl {

// Escapes the tree `name` and the trees it calls, in place, watching `ctx`
// (may be null) every few thousand steps. On error the trees are left
// unchanged and must not be executed.
Result<> escape_template(TreeSet& trees, std::string_view name, const ContextPtr& ctx = nullptr);

}  // namespace vell::tmpl
