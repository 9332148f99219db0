// Request records of a free-form HTML document: the content, its locale and
// zone, the page header and footer settings and the print options. Plain data
// read from JSON bodies and files; the table requests share HeaderConfig and
// FooterConfig. Zero values (empty text, false, 0) mean "not given".
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace vell::pdf {

struct HeaderConfig {
  std::string LogoBase64;  // used unchanged as an image source (a data URI)
  std::string Text;
  std::string Title;
  std::string Subtitle;
  std::string Author;
  std::string Date;  // fixed date text, shown unchanged when ShowDate is set
  bool ShowDate = false;
  std::string DateFormat;  // "date" (also empty), "datetime", "timestamp" or a layout
  std::string Timezone;    // empty: the request's zone
};

template <class F>
void json_fields(HeaderConfig& r, F&& field) {
  field("logo_base64", r.LogoBase64);
  field("text", r.Text);
  field("title", r.Title);
  field("subtitle", r.Subtitle);
  field("author", r.Author);
  field("date", r.Date);
  field("show_date", r.ShowDate);
  field("date_format", r.DateFormat);
  field("timezone", r.Timezone);
}

struct FooterConfig {
  std::string Username;
  std::string Date;
  bool ShowPageNumbers = false;
  std::string CustomText;
  bool ShowDate = false;
  std::string DateFormat;
  std::string Timezone;
};

template <class F>
void json_fields(FooterConfig& r, F&& field) {
  field("username", r.Username);
  field("date", r.Date);
  field("show_page_numbers", r.ShowPageNumbers);
  field("custom_text", r.CustomText);
  field("show_date", r.ShowDate);
  field("date_format", r.DateFormat);
  field("timezone", r.Timezone);
}

// Sizes in inches; 0 means "not given" (page defaults, then built-in values).
struct PDFOptions {
  std::string Format;  // paper name, optionally suffixed "-landscape"/"-portrait"
  bool Landscape = false;
  bool PrintBackground = false;
  double Scale = 0;
  double MarginTop = 0;
  double MarginBottom = 0;
  double MarginLeft = 0;
  double MarginRight = 0;
  bool PreferCSSPageSize = false;
  // A tagged PDF (structure tree, outline from the headings, title and
  // language) for assistive technology; untagged PDFs are smaller and faster.
  bool Tagged = false;
};

template <class F>
void json_fields(PDFOptions& r, F&& field) {
  field("format", r.Format);
  field("landscape", r.Landscape);
  field("print_background", r.PrintBackground);
  field("scale", r.Scale);
  field("margin_top", r.MarginTop);
  field("margin_bottom", r.MarginBottom);
  field("margin_left", r.MarginLeft);
  field("margin_right", r.MarginRight);
  field("prefer_css_page_size", r.PreferCSSPageSize);
  field("tagged", r.Tagged);
}

// What every request says about its pages besides their content: the
// language and zone of its dates and figures, and the running header and
// footer. Each request carries these keys at its top level.
struct PageSettings {
  std::string Locale;    // e.g. "en-US"; no default applied here
  std::string Timezone;  // IANA name or "UTC"/"GMT" with an hour offset; empty: local
  HeaderConfig Header;
  FooterConfig Footer;
  // Path receiving the intermediate HTML. Set only by the command-line
  // generator; never read from JSON, so it has no JSON key.
  std::string OutputHTML;
};

template <class F>
void page_settings_fields(PageSettings& r, F&& field) {
  field("locale", r.Locale);
  field("timezone", r.Timezone);
  field("header", r.Header);
  field("footer", r.Footer);
}

struct GenerateRequest : PageSettings {
  std::string HTML;
  PDFOptions Options;
};

template <class F>
void json_fields(GenerateRequest& r, F&& field) {
  field("html", r.HTML);
  page_settings_fields(r, field);
  field("options", r.Options);
}

}  // namespace vell::pdf
