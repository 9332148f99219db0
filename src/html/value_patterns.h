// The value patterns of the sanitising policy: hand-written matchers for
// attribute values (enumerations, numbers, dates, identifiers) and the URL
// rules. Each matcher checks the whole value.
#pragma once

#include <cstdint>
#include <string_view>

namespace vell::html {

enum class Pattern : std::uint8_t {
  Any,              // any text
  Dir,              // ltr or rtl
  Lang,             // a language tag: en, de-CH, zh-Hant-TW
  Id,               // letters, digits, ":", "-", "_", "."
  Url,              // an absolute http, https or mailto URL
  ImageSource,      // Url, or a base64 data URI of an allowed image type
  Open,             // empty or "open"
  Coords,           // comma-separated integers
  Shape,            // default, circle, rect or poly
  Rel,              // space-separated link types
  DateTime,         // ISO 8601 date with optional time and zone
  ListType,         // circle, disc, square, a, A, i, I or 1
  Integer,          // optional minus sign and digits
  Digits,           // digits only (span, colspan, rowspan)
  Number,           // optional minus sign, digits and an optional fraction
  NumberOrPercent,  // digits with an optional fraction, then an optional "%"
  CellAlign,        // left, right, center, justify or char
  VerticalAlign,    // top, middle, bottom or baseline
  Scope,            // row, col, rowgroup or colgroup
  Nowrap,           // empty or "nowrap"
  ImageAlign,       // left, right, top, texttop, middle, absmiddle, baseline, bottom, absbottom
  UseMap,           // "#" and a name
  Name,             // a name without white space
};

bool matches(Pattern pattern, std::string_view value);

// An absolute URL that parses and whose scheme is http, https or mailto.
bool is_allowed_url(std::string_view value);

// data:image/{gif,jpeg,png,svg+xml,webp};base64,<valid standard base64>,
// with line breaks inside ignored and no query or fragment.
bool is_data_image(std::string_view value);

}  // namespace vell::html
