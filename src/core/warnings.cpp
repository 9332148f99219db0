/*
 * Tallies warnings in three ways with different bounds: a total of all of them, a list of distinct
 * codes, and the first few items with shortened details. The two report methods only format this
 * state.
 */
#include "core/warnings.h"

#include <algorithm>

namespace vell {

std::string shortened(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // A character straddling the limit is dropped whole: if a 3-byte one starts at byte 199 and the
  // limit is 200, end steps back to 199.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

void RenderWarnings::add(std::string_view code, std::string_view detail) {
  ++count_;
  // Recorded even when items_ is full, so the summary still names codes whose details were not
  // kept.
  if (std::find(codes_.begin(), codes_.end(), code) == codes_.end()) codes_.push_back(code);
  if (items_.size() < kMaxKept) items_.push_back({code, shortened(detail, kDetailBytes)});
}

void RenderWarnings::add_counted(std::string_view code, std::size_t count,
                                 const std::vector<std::string>& details) {
  if (count == 0) return;
  const std::size_t named = std::min(count, details.size());
  for (std::size_t i = 0; i < named; ++i) add(code, details[i]);
  if (count > named && named == 0) add(code, "");
  // The add calls above already counted named warnings, or one when no detail is known: count 5
  // with 2 details adds 3 here.
  count_ += count - std::max<std::size_t>(named, 1);
}

std::string RenderWarnings::summary() const {
  std::string out = std::to_string(count_);
  for (std::size_t i = 0; i < codes_.size(); ++i) {
    out += i == 0 ? "; " : ", ";
    out += codes_[i];
  }
  return out;
}

std::string RenderWarnings::details() const {
  std::string out;
  for (const auto& item : items_) {
    if (!out.empty()) out += "; ";
    out.append(item.code).append(": ").append(item.detail);
  }
  return out;
}

}  // namespace vell
