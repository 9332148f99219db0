// What a render left out of its page or fell back on, told to the caller:
// a refused load, a code that could not be drawn, a key no field has, a time
// zone or paper name nobody knows. Each warning has a short code from a
// fixed set and a detail (the URL, the key, the name). Bounded: every
// warning is counted, the first few are kept with their details, each cut
// to a few hundred bytes; so a hostile request cannot grow the reply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

// At most `limit` bytes of `text`, cut at a UTF-8 character boundary, with
// "…" when cut: what a record or a reply keeps of an outside value.
std::string shortened(std::string_view text, std::size_t limit);

namespace warning {
inline constexpr std::string_view kBlockedURL = "blocked-url";
inline constexpr std::string_view kCodeNotDrawn = "code-not-drawn";
inline constexpr std::string_view kUnknownKey = "unknown-key";
inline constexpr std::string_view kUnknownZone = "unknown-zone";
inline constexpr std::string_view kUnknownPaper = "unknown-paper";
}  // namespace warning

class RenderWarnings {
 public:
  static constexpr std::size_t kMaxKept = 20;
  static constexpr std::size_t kDetailBytes = 200;

  struct Item {
    std::string_view code;  // one of the warning:: codes
    std::string detail;
  };

  // `code` must be one of the warning:: constants (it is kept as a view).
  void add(std::string_view code, std::string_view detail);
  // `count` warnings of one code of which only `details` are known.
  void add_counted(std::string_view code, std::size_t count,
                   const std::vector<std::string>& details);

  bool empty() const { return count_ == 0; }
  std::size_t count() const { return count_; }
  // The first kMaxKept, in the order they were added.
  const std::vector<Item>& items() const { return items_; }
  // The count and each code once, in the order first seen:
  // "3; blocked-url, unknown-key". At most five codes: bounded by the set.
  std::string summary() const;
  // The kept details as "code: detail" separated by "; ", for the log.
  std::string details() const;

 private:
  std::size_t count_ = 0;
  std::vector<Item> items_;
  std::vector<std::string_view> codes_;
};

}  // namespace vell
