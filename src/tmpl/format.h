// Text forms for print, println and printf: operands in their default text
// form, and the printf verbs %v %s %d %f %q %x %X %t %c %% with the flags
// "-+ 0#", widths and precisions. A verb that does not fit its operand is
// written as %!d(string=abc): the verb, the operand's type and its value, so
// that a template's mistake shows in the page instead of failing the render.
//
// Each appends to a BoundedText: a text that would pass its limit is refused
// before it is built (out.ok() turns false), widths and precisions included.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tmpl/bounded_text.h"
#include "tmpl/value.h"

namespace vell::tmpl {

// Operands in their text form, with a space between two operands when
// neither is a text.
void sprint(BoundedText& out, std::span<const Value> args);
// Operands separated by spaces, followed by a newline.
void sprintln(BoundedText& out, std::span<const Value> args);
void sprintf(BoundedText& out, std::string_view format, std::span<const Value> args);

}  // namespace vell::tmpl
