// A linear pre-scan that estimates the shape of the tree the HTML5 parser
// will build, so that input which would make the parser slow is refused
// before parsing. The parser walks its stack of open elements for most tags,
// so its cost grows with the nesting depth; it re-creates every open
// formatting element (b, i, font, ...) in each new paragraph, so depth can
// grow though the tags never nest; and it compares each attribute of an
// element with all the others.
//
// The scan follows the tokenizer closely (tags, quoted attributes, comments,
// raw text) and the tree builder roughly (implied end tags, table structure,
// the list of active formatting elements with its adoption agency and its
// limit of three equal entries, foreign content, select). Where it must
// guess it guesses deep on input built to nest, and stays close to the parser
// on ordinary sloppy HTML (unclosed p, li, td, font...).
//
// A pure function of its input, without allocation beyond what the limits
// bound: a fuzz target calls it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vell::html {

struct PrescanLimits {
  // The scan stops once the estimated depth passes this (Chromium's parser
  // stops nesting at 512 too).
  std::size_t max_depth = 512;
  // ... or once one element gathers more attributes than this (the parser's
  // cost per element grows with the square of their number; real elements
  // carry a few dozen at most).
  std::size_t max_attributes = 256;
  // ... or once more formatting elements were re-created than this many per
  // input byte plus the base. Sloppy pages that leave b, i and u open in
  // one paragraph re-create about 0.4 per byte; each re-creation costs the
  // parser a copy of the element and its attributes.
  std::size_t reopened_per_byte = 1;
  std::size_t reopened_base = 4096;
};

// What the scan saw. Once it stops early, the value that passed its limit
// is the limit plus one and the others count what was scanned so far.
struct Shape {
  // The deepest estimated nesting of elements below body.
  std::size_t depth = 0;
  // The most attributes one element gathers (html and body gather those of
  // every html or body start tag).
  std::size_t attributes = 0;
  // Formatting elements the parser re-creates after they were closed.
  std::size_t reopened = 0;
};

// How the parser is to read the HTML: as a whole document, or as a fragment
// in the context of a body element. The two differ in foreign content: in a
// fragment, HTML tags inside svg or math stay there.
enum class ParseAs : std::uint8_t { Document, Fragment };

Shape prescan(std::string_view html, ParseAs as, const PrescanLimits& limits = {});

}  // namespace vell::html
