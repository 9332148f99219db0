// Text forms for print, println and printf: operands in their default text
// form, and the printf verbs %v %s %d %f %q %x %X %t %c %% with the flags
// "-+ 0#", widths and precisions. A verb that does not fit its operand is
// written as %!d(string=abc): the verb, the operand's type and its value, so
// that a template's mistake shows in the page instead of failing the render.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace vell::tmpl {

// Operands in their text form, with a space between two operands when
// neither is a text.
std::string sprint(std::span<const Value> args);
// Operands separated by spaces, followed by a newline.
std::string sprintln(std::span<const Value> args);
std::string sprintf(std::string_view format, std::span<const Value> args);

// `s` as a double-quoted literal with backslash escapes.
void append_quoted_go(std::string& out, std::string_view s);

}  // namespace vell::tmpl
