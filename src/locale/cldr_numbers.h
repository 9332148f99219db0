// Numbers, money and percentages as a locale writes them by CLDR, through
// ICU: the currency's symbol, its placement and spacing, the currency's own
// number of decimals (JPY none, BHD three) and the locale's digit grouping
// (en-IN 12,34,567.50; de-CH 1’234’567.50). Used only when a request names a
// currency or asks for grouping; the built-in formats of formatter.h stay
// for every other cell, byte for byte.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vell::locale {

enum class NumberKind { Number, Currency, Percent };

struct NumberStyle {
  NumberKind kind = NumberKind::Number;
  std::string currency;  // an upper-case ISO 4217 code; read only for Currency
  bool grouping = false;

  bool operator==(const NumberStyle&) const = default;
};

// The upper-case form of an ISO 4217 code that ICU knows (current or
// historic; letter case of the input does not matter), or none.
std::optional<std::string> known_currency(std::string_view code);

// Formats by style for one locale. A formatter is built on first use of a
// style and kept, since building one costs far more than formatting with it
// and a report has thousands of cells in a handful of styles. Not for
// sharing between threads: one per table build. A copy starts with an empty
// cache.
class CldrNumbers {
 public:
  // At most this many styles are kept; further ones are built per call.
  static constexpr std::size_t kMaxCached = 64;

  explicit CldrNumbers(std::string locale);
  ~CldrNumbers();
  CldrNumbers(const CldrNumbers& other);
  CldrNumbers& operator=(const CldrNumbers& other);
  CldrNumbers(CldrNumbers&&) noexcept;
  CldrNumbers& operator=(CldrNumbers&&) noexcept;

  // `n` in `style`: numbers and percentages with two decimals (0.125 is
  // 12.50%), money with the currency's own. Empty when ICU cannot format it
  // (an unusable locale or currency), so the caller can fall back.
  std::string format(double n, const NumberStyle& style);

  const std::string& locale() const { return locale_; }

 private:
  struct Entry;
  std::string locale_;
  std::vector<std::unique_ptr<Entry>> cache_;
};

}  // namespace vell::locale
