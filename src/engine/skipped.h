// What a render left out of its page, so that the user can be told: the
// requests the page made that the interception refused (the network, local
// files) and the codes that could not be drawn (they stay as their text).
// The custom-element pass and the interception note them; the generator
// writes one warning record per render when anything was left out.
//
// Not locked: the interception notes from the connection's event thread,
// and the record is written only after the render stopped its interception,
// which waits for the requests being answered (the render's end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace vell::engine {

class SkippedContent {
 public:
  // How many of each are named in the record, and the most bytes of each.
  static constexpr std::size_t kNamed = 3;
  static constexpr std::size_t kNamedBytes = 200;

  // A request of the page that was refused.
  void blocked_request(std::string_view url);
  // A qr-code or bar-code element that stays as text: its element name, its
  // type ("" for qr-code) and why.
  void undrawn_code(std::string_view element, std::string_view type, std::string_view reason);

  bool empty() const { return blocked_ == 0 && undrawn_ == 0; }
  std::uint64_t blocked() const { return blocked_; }
  std::uint64_t undrawn() const { return undrawn_; }
  // The first kNamed of each, as the record names them.
  const std::vector<std::string>& blocked_urls() const { return blocked_urls_; }
  const std::vector<std::string>& undrawn_codes() const { return undrawn_codes_; }

  // The warning record "Content left out of the page", when anything was:
  // "blocked_requests" (count) and "blocked_urls" (the first few, separated
  // by spaces), "undrawn_codes" (count) and "undrawn" (the first few, each
  // "element type: reason", separated by "; ").
  void report(const log::Logger& log) const;

 private:
  std::uint64_t blocked_ = 0;
  std::vector<std::string> blocked_urls_;
  std::uint64_t undrawn_ = 0;
  std::vector<std::string> undrawn_codes_;
};

}  // namespace vell::engine
