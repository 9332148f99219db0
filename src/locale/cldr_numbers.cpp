/*
 * Writes doubles as text for one locale through ICU. format() looks for the style among the
 * entries it has kept; on a miss build() assembles a formatter and tries it on zero, so that a
 * refused setting is found before anything is stored. Kept and new formatters alike go through
 * format_with(), which turns an ICU failure into empty text. The entries fit only the locale they
 * were built for, so copies leave them behind. known_currency() uses none of this state.
 */
#include "locale/cldr_numbers.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/ucurr.h>

#include <algorithm>

namespace vell::locale {

namespace nf = icu::number;

struct CldrNumbers::Entry {
  NumberStyle style;
  nf::LocalizedNumberFormatter formatter;
};

namespace {

// Locale identifiers come as BCP 47 tags ("de-CH"); ICU's own form
// ("de_CH") is read too. The empty text is ICU's root locale.
icu::Locale icu_locale(const std::string& id) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale tag = icu::Locale::forLanguageTag(id, status);
  if (U_SUCCESS(status) && !tag.isBogus()) return tag;
  return icu::Locale(id.c_str());
}

std::optional<nf::LocalizedNumberFormatter> build(const std::string& locale,
                                                  const NumberStyle& style) {
  UErrorCode status = U_ZERO_ERROR;
  nf::UnlocalizedNumberFormatter f = nf::NumberFormatter::with().grouping(
      style.grouping ? UNUM_GROUPING_AUTO : UNUM_GROUPING_OFF);
  switch (style.kind) {
    case NumberKind::Number:
      f = f.precision(nf::Precision::fixedFraction(2));
      break;
    case NumberKind::Percent:
      // The percent unit adds only the sign; the scale does the multiplication by 10^2, so 0.125
      // becomes 12.5 and prints with 12.50 as its digits.
      f = f.unit(icu::NoUnit::percent())
              .scale(nf::Scale::powerOfTen(2))
              .precision(nf::Precision::fixedFraction(2));
      break;
    case NumberKind::Currency: {
      icu::CurrencyUnit unit(icu::StringPiece(style.currency), status);
      if (U_FAILURE(status)) return std::nullopt;
      // Without a precision ICU uses the currency's own decimals.
      f = f.unit(unit);
      break;
    }
  }
  nf::LocalizedNumberFormatter localized = f.locale(icu_locale(locale));
  // A setting ICU refused shows only once it formats.
  localized.formatDouble(0, status);
  if (U_FAILURE(status)) return std::nullopt;
  return localized;
}

std::string format_with(const nf::LocalizedNumberFormatter& f, double n) {
  UErrorCode status = U_ZERO_ERROR;
  nf::FormattedNumber formatted = f.formatDouble(n, status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text = formatted.toTempString(status);
  if (U_FAILURE(status)) return {};
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> known_currency(std::string_view code) {
  if (code.size() != 3) return std::nullopt;
  std::string upper;
  for (char c : code) {
    // Plain ASCII arithmetic, independent of the process locale: "usd" becomes "USD", while a
    // digit or a byte of a multi-byte character fails the next check.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    upper += c;
  }
  UChar iso[4] = {static_cast<UChar>(upper[0]), static_cast<UChar>(upper[1]),
                  static_cast<UChar>(upper[2]), 0};
  UErrorCode status = U_ZERO_ERROR;
  // Any time at all: historic codes (DEM) still name what an old invoice was in.
  if (!ucurr_isAvailable(iso, U_DATE_MIN, U_DATE_MAX, &status) || U_FAILURE(status)) {
    return std::nullopt;
  }
  return upper;
}

CldrNumbers::CldrNumbers(std::string locale) : locale_(std::move(locale)) {}
// Defined here because destroying the cached pointers needs the complete Entry, which the header
// only declares.
CldrNumbers::~CldrNumbers() = default;
CldrNumbers::CldrNumbers(const CldrNumbers& other) : locale_(other.locale_) {}
CldrNumbers& CldrNumbers::operator=(const CldrNumbers& other) {
  if (this != &other) {
    locale_ = other.locale_;
    // The kept formatters were built for the previous locale and would go on writing in it.
    cache_.clear();
  }
  return *this;
}
CldrNumbers::CldrNumbers(CldrNumbers&&) noexcept = default;
CldrNumbers& CldrNumbers::operator=(CldrNumbers&&) noexcept = default;

std::string CldrNumbers::format(double n, const NumberStyle& style) {
  auto hit = std::find_if(cache_.begin(), cache_.end(),
                          [&](const auto& e) { return e->style == style; });
  if (hit != cache_.end()) return format_with((*hit)->formatter, n);
  auto built = build(locale_, style);
  // A failure is not remembered, so the next call with this style builds again.
  if (!built) return {};
  // Nothing is evicted: the first kMaxCached styles stay for the life of the cache.
  if (cache_.size() >= kMaxCached) return format_with(*built, n);
  cache_.push_back(std::make_unique<Entry>(Entry{style, std::move(*built)}));
  return format_with(cache_.back()->formatter, n);
}

}  // namespace vell::locale
