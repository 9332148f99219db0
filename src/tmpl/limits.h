// The budgets that bound the work of one template whose text is outside
// input: how deep the parser, the escaper and the executor may recurse, how
// much text an execution may hold, and the request's deadline. An error that
// a budget ends carries kLimitCode, so callers can tell a template that asks
// too much from a fault; one that the deadline ends carries the context's
// own code.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/context.h"

namespace vell::tmpl {

// Levels of recursion, one budget for all kinds: a control structure's body,
// a template call and a pipeline (parenthesised or not) each go one level
// deeper. The parser refuses text nested deeper; the escaper and the executor
// count the levels along the chain of template calls, which nesting alone
// cannot bound. Measured worst cases at this depth (tests/tmpl/depth_test.cpp
// runs each on a 1 MiB stack): at most 270 KiB of stack in an optimised
// build, 520 KiB under the sanitizers. A worker thread has 8 MiB.
inline constexpr int kMaxDepth = 200;

inline constexpr std::string_view kLimitCode = "tmpl.limit";

// The error of a budget: "where: what", with kLimitCode on `what` and the
// kind too_large (the request asks for more than the budget allows).
inline Error limit_error(std::string where, std::string what,
                         ErrorKind kind = ErrorKind::TooLarge) {
  return wrap(std::move(where), Error(std::move(what), std::string(kLimitCode)), kind);
}

// The error of the depth budget: a template nested or recursing deeper than
// kMaxDepth is a mistake in the template (a recursion without an end, most
// often), not a request for too much: bad_input.
inline Error depth_error(std::string where, std::string what) {
  return limit_error(std::move(where), std::move(what), ErrorKind::BadInput);
}

// What one execution may use.
struct Limits {
  // Bytes of text the execution may hold at once: the output it appends and
  // every text it builds on the way (function results, escaped values, the
  // operands in flight and the texts kept in variables, each counted at its
  // size wherever it is held). A text is refused before it is allocated.
  std::size_t max_output = std::size_t{256} << 20;
  // Watched every few thousand steps: the execution stops with the
  // context's error ("context deadline exceeded", "context canceled").
  ContextPtr ctx;
};

}  // namespace vell::tmpl
