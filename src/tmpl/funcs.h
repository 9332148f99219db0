// The built-in functions of the template language: and, or, not, len,
// index, slice, print, printf, println, eq, ne, lt, le, gt, ge, html, js,
// urlquery. One table names them all; the parser checks names against it
// and the executor calls through it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/error.h"
#include "tmpl/value.h"

namespace vell::tmpl {

// `room` is the bytes of text the result may take: a function that would
// build a longer text fails with kLimitCode before building it.
using FuncFn = Result<Value> (*)(std::span<const Value> args, std::size_t room);

struct Builtin {
  std::string_view name;
  FuncFn fn;  // null for and/or, which the executor evaluates lazily
  int min_args;
  int max_args;  // -1: any number
};

// The built-in function `name`, or nullptr.
const Builtin* find_builtin(std::string_view name);

}  // namespace vell::tmpl
