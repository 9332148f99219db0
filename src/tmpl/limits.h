// The budgets that bound the work of one template whose text is outside
// input: how deep the parser, the escaper and the executor may recurse.
// An error that a budget ends carries kLimitCode, so callers can tell a
// template that asks too much from a fault.
#pragma once

#include <string_view>

namespace vell::tmpl {

// Levels of recursion, one budget for all kinds: a control structure's body,
// a template call and a pipeline (parenthesised or not) each go one level
// deeper. The parser refuses text nested deeper; the escaper and the executor
// count the levels along the chain of template calls, which nesting alone
// cannot bound. Measured worst cases at this depth (tests/tmpl/depth_test.cpp
// runs each on a 1 MiB stack): about 200 KiB of stack in an optimised build,
// 500 KiB under the sanitizers. A worker thread has 8 MiB.
inline constexpr int kMaxDepth = 200;

inline constexpr std::string_view kLimitCode = "tmpl.limit";

}  // namespace vell::tmpl
