// Parser of the template language: turns a template text into named parse
// trees (the main one and those made by define and block). Function names
// are checked against the built-in functions and variables against their
// declarations while parsing. Errors name the template and line:
// `template: content:3: unexpected "}" in operand`.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "tmpl/ast.h"

namespace vell::tmpl {

// Parses `text` as the template `name`; the main tree is stored under `name`.
Result<TreeSet> parse(std::string_view name, std::string_view text);

}  // namespace vell::tmpl
