// Text forms shared by table cells: the generic text form of a row value,
// and the reading of a value as a number. (Escaping is html/escape.h.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vell::tables {

// The generic text form of a value: texts as they are, booleans as
// true/false, doubles in the compact shortest form (1e+06, 0.1, +Inf),
// integers as digits, lists as [a b], objects as map[k:v ...] sorted by key,
// and a null as <nil>.
void append_generic_text(std::string& out, const json::Value& v);
std::string generic_text(const json::Value& v);

// Reads a whole text as a float literal: decimal with optional point and
// exponent, hexadecimal with 0x prefix and mandatory p exponent, or inf,
// infinity, nan in any letter case (inf and infinity with a sign). No spaces,
// no digit grouping, no decimal comma; a value beyond the double range fails.
std::optional<double> parse_float_literal(std::string_view s);

// A value as a number: doubles and integers convert, texts parse as float
// literals; everything else fails.
std::optional<double> to_float64(const json::Value& v);

// Lower-cases `s` for comparison with ASCII words: ASCII letters fold, and so
// do the two non-ASCII letters whose lower case is ASCII (U+0130 to i, the
// Kelvin sign U+212A to k); every other byte is kept.
std::string fold_for_ascii_match(std::string_view s);

}  // namespace vell::tables
