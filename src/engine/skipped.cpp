/*
 * Counts what a render left out of its page and keeps a few examples, then writes both as one
 * warning. The counters keep rising after the example lists are full, so the record shows the
 * totals even when it names fewer.
 */
#include "engine/skipped.h"

#include "core/warnings.h"

namespace vell::engine {

namespace {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    // Looks at the output so far, so no separator goes before the first item.
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

void SkippedContent::blocked_request(std::string_view url) {
  ++blocked_;
  // With kNamed at 3, ten refused requests leave a count of 10 and three URLs.
  if (blocked_urls_.size() < kNamed) blocked_urls_.push_back(shortened(url, kNamedBytes));
}

void SkippedContent::undrawn_code(std::string_view element, std::string_view type,
                                  std::string_view reason) {
  ++undrawn_;
  if (undrawn_codes_.size() >= kNamed) return;
  std::string what(element);
  if (!type.empty()) {
    what += ' ';
    what += type;
  }
  what += ": ";
  what += reason;
  undrawn_codes_.push_back(shortened(what, kNamedBytes));
}

void SkippedContent::report(const log::Logger& log) const {
  if (empty()) return;
  log::Event record = log.warn();
  if (blocked_ > 0) {
    record.num("blocked_requests", static_cast<std::int64_t>(blocked_))
        .str("blocked_urls", joined(blocked_urls_, " "));
  }
  if (undrawn_ > 0) {
    record.num("undrawn_codes", static_cast<std::int64_t>(undrawn_))
        .str("undrawn", joined(undrawn_codes_, "; "));
  }
  record.msg("Content left out of the page");
}

}  // namespace vell::engine
