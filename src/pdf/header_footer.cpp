#include "pdf/header_footer.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>

#include "config/mime_sniff.h"
#include "core/ascii.h"
#include "core/base64.h"
#include "engine/data_uri.h"
#include "html/escape.h"
#include "html/value_patterns.h"

namespace vell::pdf {

namespace {

// The longest name a fixed-offset zone keeps. Its name is what a layout's
// zone token prints, so a longer one (a request's "UTC+2" followed by
// megabytes) would let a short layout repeat the request's text thousands
// of times. Real names are a few bytes.
constexpr std::size_t kMaxFixedZoneName = 64;

// `s` cut to at most `max` bytes, not inside a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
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
    {"", &locale::Formatter::format_date},
    {"date", &locale::Formatter::format_date},
    {"datetime", &locale::Formatter::format_date_time},
    {"timestamp", &locale::Formatter::format_timestamp},
}};

// Whether a logo source may be printed as it stands: an image given inline.
// (The header's frame loads nothing, so a web address is printed through
// printable_logo, which turns it into its replacement image.)
bool is_printable_logo(std::string_view src) { return html::is_data_image(src); }

// White space that browsers strip from the ends of a URL.
std::string_view trim_url(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) + 1 - first);
}

// The running heads use the body's sans-serif stack (templates/styles.css),
// so a title in any script prints in the face the page uses for it; the
// CJK face is the one of the page's language, as the style sheets choose it.
constexpr std::string_view kHeadFont =
    "font-family: 'Liberation Sans', 'Noto Sans', 'Noto Sans Arabic', 'Noto Sans Hebrew', "
    "'Noto Sans Devanagari', 'Noto Sans Thai', '{}', 'DejaVu Sans', sans-serif, "
    "'Noto Color Emoji';";

// Language tag (or a prefix of one, ending at a hyphen) to the Noto CJK face
// with that language's glyph forms; any other language gets the first.
constexpr struct {
  std::string_view lang;
  std::string_view face;
} kCJKFaces[] = {
    {"", "Noto Sans CJK SC"},      {"ja", "Noto Sans CJK JP"},    {"ko", "Noto Sans CJK KR"},
    {"zh-tw", "Noto Sans CJK TC"}, {"zh-mo", "Noto Sans CJK TC"}, {"zh-hant", "Noto Sans CJK TC"},
    {"zh-hk", "Noto Sans CJK HK"},
};

std::string_view cjk_face(std::string_view lang) {
  std::string tag = ascii::to_lower(lang);
  std::string_view face = kCJKFaces[0].face;
  for (const auto& f : kCJKFaces) {
    if (!f.lang.empty() && tag.starts_with(f.lang) &&
        (tag.size() == f.lang.size() || tag[f.lang.size()] == '-')) {
      face = f.face;
    }
  }
  return face;
}

// Distance between the body and the rule under the header (or over the
// footer): the running heads sit in the margin, close to the text they frame.
constexpr std::string_view kHeadGap = "10pt";

// A margin as a CSS length in inches. Fixed notation (CSS has no exponent
// form for lengths), and a range no paper reaches, so any request value
// gives a valid length.
std::string inches(double v) {
  if (!(v > 0)) v = 0;
  if (v > 1000) v = 1000;
  return fmt::format("{:.4f}in", v);
}

// The opening tag of a running head's box, or of an empty, hidden one.
// The box spans the text column and sits against the body: the template
// page the browser draws header and footer in is the whole sheet, so the
// box is positioned on the sheet, its inner edge kHeadGap from the body
// whatever the margin's height (the header grows upwards, the footer down).
std::string head_box(const HeadPlacement& p, bool header, bool shown, std::string_view look) {
  if (!shown) return R"(<div style="display: none;">)";
  const config::Margins& m = p.margins;
  std::string place = header ? fmt::format("top: calc({} - {}); transform: translateY(-100%);",
                                           inches(m.top), kHeadGap)
                             : fmt::format("bottom: calc({} - {}); transform: translateY(100%);",
                                           inches(m.bottom), kHeadGap);
  std::string lang = p.lang.empty() ? "" : fmt::format(R"( lang="{}")", html::escaped(p.lang));
  return fmt::format(R"(<div{} style="position: absolute; left: {}; right: {}; {} {} {}">)", lang,
                     inches(m.left), inches(m.right), place, look,
                     fmt::format(fmt::runtime(kHeadFont), cjk_face(p.lang)));
}

}  // namespace

std::string build_header_template(const records::HeaderConfig& h, const HeadPlacement& placement) {
  using html::escaped;
  std::string logo, title, author, date;
  if (is_printable_logo(h.logo_base64)) {
    logo = fmt::format(
        R"(<img src="{}" style="height: 14pt; margin-right: 6pt; -webkit-print-color-adjust: exact;" />)",
        escaped(h.logo_base64));
  }
  if (!h.title.empty()) {
    title = fmt::format(
        R"(<span style="font-weight: bold; color: #1d1f21; margin-right: 8pt;">{}</span>)",
        h.title);
  }
  if (!h.author.empty()) {
    author = fmt::format(R"(<span style="margin-left: 8pt;">Author: {}</span>)", h.author);
  }
  if (h.show_date) {
    date = h.date.empty()
               ? R"(<span class="date" style="margin-left: auto; padding-left: 12pt;"></span>)"
               : fmt::format(R"(<span style="margin-left: auto; padding-left: 12pt;">{}</span>)",
                             h.date);
  }
  // Nothing to show prints nothing: no band and no rule.
  const bool shown =
      !logo.empty() || !title.empty() || !h.text.empty() || !author.empty() || !date.empty();
  std::string box = head_box(placement, true, shown,
                             "display: flex; align-items: center; padding-bottom: 3pt; "
                             "border-bottom: 0.5pt solid #c9ced4; font-size: 8.5pt; "
                             "line-height: 1.3; color: #5b6168;");
  return fmt::format(
      "\n"
      "\t\t<html><body style=\"margin: 0; padding: 0; -webkit-print-color-adjust: exact;\">\n"
      "\t\t{}\n"
      "\t\t\t{}\n"
      "\t\t\t{}\n"
      "\t\t\t<span>{}</span>\n"
      "\t\t\t{}\n"
      "\t\t\t{}\n"
      "\t\t</div>\n"
      "\t\t</body></html>",
      box, logo, title, h.text, author, date);
}

std::string build_footer_template(const records::FooterConfig& f,
                                  const locale::PaginationLabels& labels,
                                  const HeadPlacement& placement) {
  using html::escaped;
  std::string user, custom, date, pages;
  if (!f.username.empty()) {
    user = fmt::format(R"(<span style="margin-right: 12pt;">{}</span>)", f.username);
  }
  if (!f.custom_text.empty()) {
    custom = fmt::format(R"(<span style="margin-right: 12pt; font-style: italic;">{}</span>)",
                         f.custom_text);
  }
  if (!f.date.empty()) date = fmt::format("<span>{}</span>", f.date);
  if (f.show_page_numbers) {
    pages = fmt::format(
        R"(<span style="margin-left: auto; padding-left: 12pt; white-space: nowrap;">{} <span class="pageNumber"></span> {} <span class="totalPages"></span></span>)",
        escaped(labels.page), escaped(labels.of));
  }
  const bool shown = !user.empty() || !custom.empty() || !date.empty() || !pages.empty();
  std::string box = head_box(placement, false, shown,
                             "display: flex; align-items: baseline; justify-content: "
                             "space-between; padding-top: 3pt; border-top: 0.5pt solid #c9ced4; "
                             "font-size: 8pt; line-height: 1.3; color: #5b6168;");
  return fmt::format(
      "\n"
      "\t\t<html><body style=\"margin: 0; padding: 0; -webkit-print-color-adjust: exact;\">\n"
      "\t\t{}\n"
      "\t\t\t<div style=\"display: flex;\">\n"
      "\t\t\t\t{}\n"
      "\t\t\t\t{}\n"
      "\t\t\t\t{}\n"
      "\t\t\t</div>\n"
      "\t\t\t{}\n"
      "\t\t</div>\n"
      "\t\t</body></html>",
      box, user, custom, date, pages);
}

Result<> clean_head_values(records::HeaderConfig& h, records::FooterConfig& f,
                           const html::Sanitizer& sanitizer, const ContextPtr& ctx) {
  for (std::string* value :
       {&h.title, &h.text, &h.author, &h.date, &f.username, &f.custom_text, &f.date}) {
    if (value->empty()) continue;
    auto clean = sanitizer.sanitize(*value, ctx);
    if (!clean) return fail_wrap("failed to sanitise header and footer", clean.error());
    *value = std::move(*clean);
  }
  return {};
}

Result<std::string> printable_logo(std::string_view src, config::ImageStore* store) {
  std::string_view v = trim_url(src);
  std::string uri;
  if (ascii::starts_with_fold(v, "data:")) {
    uri = v;
  } else if (html::is_allowed_url(v) &&
             (ascii::starts_with_fold(v, "https:") || ascii::starts_with_fold(v, "http:"))) {
    // As any image of the page: a web address prints its replacement image
    // or nothing.
    if (store == nullptr) return fail("no replacement images to print the logo's address from");
    auto table = store->get_replacements();
    auto it = table.find(std::string(v));
    if (it == table.end()) return fail("no replacement image for the logo's address");
    uri = std::move(it->second);
  } else {
    return fail("the logo is neither an inline image nor a web address");
  }
  auto image = engine::parse_data_uri(uri);
  if (!image) return fail_wrap("failed to read the logo", image.error());
  // An inline image without a type (or with the generic one) is typed by its
  // bytes, as a browser types an image it loads.
  std::string type = ascii::to_lower(trim_url(image->media_type));
  if (type.empty() || type == "application/octet-stream") {
    type = config::sniff_content_type(image->data);
  }
  std::string printable = "data:" + type + ";base64," + base64::encode(image->data);
  if (!html::is_data_image(printable)) {
    return fail("the logo is not an image of a type pages may show (" + type + ")");
  }
  return printable;
}

std::string format_config_date(bool show, std::string_view fixed_date, std::string_view date_format,
                               std::string_view zone_name, const locale::Formatter& formatter,
                               const log::Logger& logger) {
  if (!show) return {};
  if (!fixed_date.empty()) return std::string(fixed_date);
  locale::Time now = locale::Time::now(locale::Zone::local());
  if (!zone_name.empty()) now = now.in(parse_location(zone_name, logger));
  std::string name = ascii::to_lower(date_format);
  for (const auto& f : kDateFormats) {
    if (f.name == name) return (formatter.*f.format)(now);
  }
  return formatter.format_custom(now, date_format);
}

std::optional<locale::Zone> find_location(std::string_view name) {
  if (auto zone = locale::Zone::load(name)) return *zone;
  std::string up = ascii::to_upper(name);
  if (up.starts_with("GMT") || up.starts_with("UTC")) {
    if (up.size() == 3) return locale::Zone::utc();
    auto hours = scan_int(std::string_view(up).substr(3));
    constexpr long long kMaxHours = std::numeric_limits<std::int64_t>::max() / 3600;
    if (hours && *hours >= -kMaxHours && *hours <= kMaxHours) {
      return locale::Zone::fixed(cut_utf8(up, kMaxFixedZoneName), *hours * 3600);
    }
  }
  return std::nullopt;
}

locale::Zone parse_location(std::string_view name, const log::Logger& logger) {
  if (auto zone = find_location(name)) return *zone;
  logger.warn()
      .str("timezone", ascii::to_upper(name))
      .msg("Invalid timezone, falling back to local time");
  return locale::Zone::local();
}

}  // namespace vell::pdf
