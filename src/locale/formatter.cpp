// The locale table and the operations of Formatter.
#include "locale/formatter.h"

#include <charconv>
#include <cmath>

#include "locale/time_layout.h"

namespace vell::locale {

namespace {

enum class Money { SymbolAfter, SymbolBefore, CodeAfter };

struct DateLayouts {
  std::string_view date;
  std::string_view date_time;
};

constexpr DateLayouts kGermanDates{"02.01.2006", "02.01.2006 15:04:05"};
constexpr DateLayouts kUSDates{"01/02/2006", "01/02/2006 03:04:05 PM"};
constexpr DateLayouts kFrenchDates{"02/01/2006", "02/01/2006 15:04:05"};
constexpr DateLayouts kFallbackDates{kDateOnly, kDateTime};

struct LocaleRules {
  std::string_view id;
  bool decimal_comma;
  Money money;
  bool space_before_percent;
  DateLayouts dates;
};

// The one source of every per-locale rule; identifiers match whole and exactly.
constexpr LocaleRules kLocales[] = {
    {"de-DE", true, Money::SymbolAfter, true, kGermanDates},
    {"de-AT", false, Money::SymbolAfter, true, kFallbackDates},
    {"de-CH", false, Money::SymbolAfter, true, kFallbackDates},
    {"fr-FR", true, Money::SymbolAfter, true, kFrenchDates},
    {"it-IT", true, Money::SymbolAfter, false, kFallbackDates},
    {"es-ES", true, Money::SymbolAfter, false, kFallbackDates},
    {"en-US", false, Money::SymbolBefore, false, kUSDates},
    {"en-GB", false, Money::SymbolBefore, false, kFallbackDates},
    {"en-CA", false, Money::SymbolBefore, false, kFallbackDates},
};
constexpr LocaleRules kFallback{"", false, Money::CodeAfter, false, kFallbackDates};

const LocaleRules& rules_for(std::string_view locale) {
  for (const auto& r : kLocales) {
    if (r.id == locale) return r;
  }
  return kFallback;
}

constexpr struct {
  std::string_view code;
  std::string_view symbol;
} kCurrencies[] = {
    {"USD", "$"}, {"EUR", "\u20AC"}, {"GBP", "\u00A3"}, {"JPY", "\u00A5"}, {"CHF", "CHF"},
};

constexpr struct {
  std::string_view language;
  std::string_view page;
  std::string_view of;
} kPagination[] = {
    {"de", "Seite", "von"},
    {"fr", "Page", "sur"},
    {"it", "Pagina", "di"},
    {"es", "P\u00E1gina", "de"},
};

// Upper-cases by simple case mapping, as far as a currency code can tell:
// besides a-z only U+0131 (dotless i) and U+017F (long s) map into ASCII.
// Any other non-ASCII character keeps the code out of the table: empty text.
std::string upper_code(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    } else if (s.substr(i, 2) == "\xC4\xB1") {
      out.push_back('I'), ++i;
    } else if (s.substr(i, 2) == "\xC5\xBF") {
      out.push_back('S'), ++i;
    } else {
      return {};
    }
  }
  return out;
}

}  // namespace

std::string currency_symbol(std::string_view currency) {
  std::string upper = upper_code(currency);
  for (const auto& c : kCurrencies) {
    if (c.code == upper) return std::string(c.symbol);
  }
  return std::string(currency);
}

std::string Formatter::format_date(const Time& t) const {
  return format_layout(t, rules_for(locale_).dates.date);
}

std::string Formatter::format_date_time(const Time& t) const {
  return format_layout(t, rules_for(locale_).dates.date_time);
}

std::string Formatter::format_timestamp(const Time& t) const { return format_rfc3339(t); }

std::string Formatter::format_custom(const Time& t, std::string_view layout) const {
  return format_layout(t, layout);
}

std::string Formatter::format_number(double n) const {
  if (std::isnan(n)) return "NaN";
  if (std::isinf(n)) return n > 0 ? "+Inf" : "-Inf";
  // Fixed notation with a precision is exact: it rounds the binary value's
  // full decimal expansion, ties to even. The largest double has 309
  // integer digits, so a sign, those, the point and two decimals fit.
  char buf[1 + 309 + 1 + 2];
  auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed, 2);
  std::string out(buf, r.ec == std::errc() ? r.ptr : buf);
  if (rules_for(locale_).decimal_comma) {
    for (char& c : out) {
      if (c == '.') c = ',';
    }
  }
  return out;
}

std::string Formatter::format_currency(double amount, std::string_view currency) const {
  std::string number = format_number(amount);
  switch (rules_for(locale_).money) {
    case Money::SymbolAfter:
      return number + " " + currency_symbol(currency);
    case Money::SymbolBefore:
      return currency_symbol(currency) + number;
    case Money::CodeAfter:
      break;
  }
  return number + " " + std::string(currency);
}

std::string Formatter::format_percentage(double n) const {
  std::string number = format_number(n * 100);
  return number + (rules_for(locale_).space_before_percent ? " %" : "%");
}

PaginationLabels Formatter::get_pagination_labels() const {
  if (locale_.size() >= 2) {
    std::string_view language = std::string_view(locale_).substr(0, 2);
    for (const auto& p : kPagination) {
      if (p.language == language) return {std::string(p.page), std::string(p.of)};
    }
  }
  return {"Page", "of"};
}

}  // namespace vell::locale
