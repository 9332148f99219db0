/*
 * Looks a paper name up by a linear scan of a small constant table and returns a copy of its size.
 */
#include "config/paper.h"

#include "core/ascii.h"

namespace vell::config {

namespace {

// Millimetres to inches: mm(210) is about 8.27.
constexpr double mm(double v) { return v / 25.4; }

// A4 keeps the rounded size the document endpoint has always printed.
constexpr struct {
  std::string_view name;
  // Width first, in inches; rows given in millimetres must go through mm().
  PageDim size;
} kPapers[] = {
    {"A5", {mm(148), mm(210)}},     {"A4", {8.27, 11.69}},
    {"A3", {mm(297), mm(420)}},     {"B5", {mm(176), mm(250)}},
    {"B4", {mm(250), mm(353)}},     {"JIS-B5", {mm(182), mm(257)}},
    {"JIS-B4", {mm(257), mm(364)}}, {"Letter", {8.5, 11}},
    {"Legal", {8.5, 14}},               {"Ledger", {11, 17}},
};

}  // namespace

std::optional<PageDim> paper_size(std::string_view name) {
  for (const auto& p : kPapers) {
    if (ascii::equal_fold(p.name, name)) return p.size;
  }
  return std::nullopt;
}

}  // namespace vell::config
