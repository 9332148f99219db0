// Locale formatting: dates, numbers, money, percentages and the pagination
// words, for a small closed set of locales matched by their whole identifier
// ("de-DE", "en-US", ...); any other identifier gets neutral fallbacks.
// Pure functions of the locale text and the arguments; safe to share.
#pragma once

#include <string>
#include <string_view>

#include "locale/time.h"

namespace vell::locale {

// The words around the page numbers of a footer: "Page 3 of 12".
struct PaginationLabels {
  std::string page;
  std::string of;
};

class Formatter {
 public:
  explicit Formatter(std::string locale) : locale_(std::move(locale)) {}

  const std::string& locale() const { return locale_; }

  // 09.03.2024 (de-DE), 03/09/2024 (en-US), 09/03/2024 (fr-FR), else 2024-03-09.
  std::string format_date(const Time& t) const;
  // The date, a space and the time of day: 24-hour clock, 12-hour with AM/PM in en-US.
  std::string format_date_time(const Time& t) const;
  // RFC 3339 with whole seconds, "Z" at offset zero; the locale plays no part.
  std::string format_timestamp(const Time& t) const;
  // `t` in a reference-moment layout (see time_layout.h); the locale plays no part.
  std::string format_custom(const Time& t, std::string_view layout) const;
  // Two decimals, rounded half-to-even on the exact binary value, no grouping;
  // a decimal comma in de-DE, es-ES, fr-FR, it-IT. "NaN", "+Inf", "-Inf".
  std::string format_number(double n) const;
  std::string format_currency(double amount, std::string_view currency) const;
  // `n` is a fraction: 0.125 is 12.50%.
  std::string format_percentage(double n) const;
  // By the first two bytes of the locale: de, fr, it, es; else "Page"/"of".
  PaginationLabels get_pagination_labels() const;

 private:
  std::string locale_;
};

inline Formatter new_formatter(std::string locale) { return Formatter(std::move(locale)); }

// The symbol of an ISO 4217 code in any letter case ("usd" gives "$"); a code
// not in the table comes back exactly as passed.
std::string currency_symbol(std::string_view currency);

}  // namespace vell::locale
