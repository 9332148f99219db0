// The built-in functions of the template language: and, or, not, len,
// index, slice, print, printf, println, eq, ne, lt, le, gt, ge, html, js,
// urlquery. One table names them all; the parser checks names against it
// and the executor calls through it.
#pragma once

#include <span>
#include <string_view>

#include "core/error.h"
#include "tmpl/value.h"

namespace vell::tmpl {

using FuncFn = Result<Value> (*)(std::span<const Value> args);

struct Builtin {
  std::string_view name;
  FuncFn fn;  // null for and/or, which the executor evaluates lazily
  int min_args;
  int max_args;  // -1: any number
};

// The built-in function `name`, or nullptr.
const Builtin* find_builtin(std::string_view name);

}  // namespace vell::tmpl
