#include "pdf/header_footer.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>

#include "html/escape.h"

namespace vell::pdf {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A signed decimal integer at the start of `s` as scanf's "%d" reads it:
// leading spaces skipped, an optional sign, digits up to the first other
// character.
std::optional<long long> scan_int(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t start = i;
  long long v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    if (v > (std::numeric_limits<long long>::max() - 9) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  if (i == start) return std::nullopt;
  return negative ? -v : v;
}

// The date names a caller may give, and how the formatter prints each; any
// other text is a custom layout.
using DateFn = std::string (locale::Formatter::*)(const locale::Time&) const;
struct DateFormat {
  std::string_view name;
  DateFn format;
};
constexpr std::array<DateFormat, 4> kDateFormats = {{
    {"", &locale::Formatter::FormatDate},
    {"date", &locale::Formatter::FormatDate},
    {"datetime", &locale::Formatter::FormatDateTime},
    {"timestamp", &locale::Formatter::FormatTimestamp},
}};

// Whether a logo source may be printed: an image given inline, or a web
// address, which printing answers from the replacement images or refuses.
// Other schemes (file:, javascript:, ...) and relative references are not.
bool is_printable_logo(std::string_view src) {
  std::string head = lower(src.substr(0, 11));
  return head.starts_with("data:image/") || head.starts_with("https://") ||
         head.starts_with("http://");
}

}  // namespace

std::string buildHeaderTemplate(const HeaderConfig& h) {
  using html::escaped;
  std::string logo, title, author, date;
  if (!h.LogoBase64.empty() && is_printable_logo(h.LogoBase64)) {
    logo = fmt::format(
        R"(<img src="{}" style="height: 20px; margin-right: 10px; -webkit-print-color-adjust: exact;" />)",
        escaped(h.LogoBase64));
  }
  if (!h.Title.empty()) {
    title = fmt::format(R"(<span style="font-weight: bold; margin-right: 10px;">{}</span>)",
                        escaped(h.Title));
  }
  if (!h.Author.empty()) {
    author = fmt::format(R"(<span style="margin-left: 10px; color: #666;">Author: {}</span>)",
                         escaped(h.Author));
  }
  if (h.ShowDate) {
    date = h.Date.empty()
               ? R"(<span class="date" style="margin-left: auto;"></span>)"
               : fmt::format(R"(<span style="margin-left: auto;">{}</span>)", escaped(h.Date));
  }
  return fmt::format(
      "\n"
      "\t\t<html><body style=\"margin: 0; padding: 0; -webkit-print-color-adjust: exact;\">\n"
      "\t\t<div style=\"font-size: 10px; width: 100%; display: flex; align-items: center; "
      "padding: 0 20px; font-family: Helvetica, Arial, sans-serif; color: #333; border-bottom: "
      "1px solid #ddd; height: 40px;\">\n"
      "\t\t\t{}\n"
      "\t\t\t{}\n"
      "\t\t\t<span>{}</span>\n"
      "\t\t\t{}\n"
      "\t\t\t{}\n"
      "\t\t</div>\n"
      "\t\t</body></html>",
      logo, title, escaped(h.Text), author, date);
}

std::string buildFooterTemplate(const FooterConfig& f, const locale::PaginationLabels& labels) {
  using html::escaped;
  std::string user, custom, date, pages;
  if (!f.Username.empty()) {
    user = fmt::format(R"(<span style="margin-right: 15px;">{}</span>)", escaped(f.Username));
  }
  if (!f.CustomText.empty()) {
    custom = fmt::format(R"(<span style="margin-right: 15px; font-style: italic;">{}</span>)",
                         escaped(f.CustomText));
  }
  if (!f.Date.empty()) date = fmt::format("<span>{}</span>", escaped(f.Date));
  if (f.ShowPageNumbers) {
    pages = fmt::format(
        R"(<span style="margin-left: auto;">{} <span class="pageNumber"></span> {} <span class="totalPages"></span></span>)",
        labels.Page, labels.Of);
  }
  return fmt::format(
      "\n"
      "\t\t<html><body style=\"margin: 0; padding: 0; -webkit-print-color-adjust: exact;\">\n"
      "\t\t<div style=\"font-size: 10px; width: 100%; display: flex; align-items: center; "
      "justify-content: space-between; padding: 0 20px; font-family: Helvetica, Arial, "
      "sans-serif; color: #777; border-top: 1px solid #ddd; height: 30px;\">\n"
      "\t\t\t<div style=\"display: flex;\">\n"
      "\t\t\t\t{}\n"
      "\t\t\t\t{}\n"
      "\t\t\t\t{}\n"
      "\t\t\t</div>\n"
      "\t\t\t{}\n"
      "\t\t</div>\n"
      "\t\t</body></html>",
      user, custom, date, pages);
}

std::string formatConfigDate(bool show, std::string_view fixedDate, std::string_view dateFormat,
                             std::string_view zoneName, const locale::Formatter& formatter,
                             const log::Logger& logger) {
  if (!show) return {};
  if (!fixedDate.empty()) return std::string(fixedDate);
  locale::Time now = locale::Time::now(locale::Zone::Local());
  if (!zoneName.empty()) now = now.in(parseLocation(zoneName, logger));
  std::string name = lower(dateFormat);
  for (const auto& f : kDateFormats) {
    if (f.name == name) return (formatter.*f.format)(now);
  }
  return formatter.FormatCustom(now, dateFormat);
}

locale::Zone parseLocation(std::string_view name, const log::Logger& logger) {
  if (auto zone = locale::Zone::Load(name)) return *zone;
  std::string up = upper(name);
  if (up.starts_with("GMT") || up.starts_with("UTC")) {
    if (up.size() == 3) return locale::Zone::UTC();
    auto hours = scan_int(std::string_view(up).substr(3));
    constexpr long long kMaxHours = std::numeric_limits<std::int64_t>::max() / 3600;
    if (hours && *hours >= -kMaxHours && *hours <= kMaxHours) {
      return locale::Zone::Fixed(up, *hours * 3600);
    }
  }
  logger.warn().str("timezone", up).msg("Invalid timezone, falling back to local time");
  return locale::Zone::Local();
}

}  // namespace vell::pdf
