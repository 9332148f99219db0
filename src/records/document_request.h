// Request records of a free-form HTML document: the content, its locale and
// zone, the page header and footer settings and the print options. Plain data
// read from JSON bodies and files; the table requests share HeaderConfig and
// FooterConfig. Zero values (empty text, false, 0) mean "not given".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace vell::records {

struct HeaderConfig {
  std::string logo_base64;  // used unchanged as an image source (a data URI)
  std::string text;
  std::string title;
  std::string subtitle;
  std::string author;
  std::string date;  // fixed date text, shown unchanged when show_date is set
  bool show_date = false;
  std::string date_format;  // "date" (also empty), "datetime", "timestamp" or a layout
  std::string timezone;     // empty: the request's zone
};

template <class F>
void json_fields(HeaderConfig& r, F&& field) {
  field("logo_base64", r.logo_base64);
  field("text", r.text);
  field("title", r.title);
  field("subtitle", r.subtitle);
  field("author", r.author);
  field("date", r.date);
  field("show_date", r.show_date);
  field("date_format", r.date_format);
  field("timezone", r.timezone);
}

struct FooterConfig {
  std::string username;
  std::string date;
  bool show_page_numbers = false;
  std::string custom_text;
  bool show_date = false;
  std::string date_format;
  std::string timezone;
};

template <class F>
void json_fields(FooterConfig& r, F&& field) {
  field("username", r.username);
  field("date", r.date);
  field("show_page_numbers", r.show_page_numbers);
  field("custom_text", r.custom_text);
  field("show_date", r.show_date);
  field("date_format", r.date_format);
  field("timezone", r.timezone);
}

// Sizes in inches; 0 means "not given" (page defaults, then built-in values).
struct PDFOptions {
  std::string format;  // paper name, optionally suffixed "-landscape"/"-portrait"
  bool landscape = false;
  bool print_background = false;
  double scale = 0;
  double margin_top = 0;
  double margin_bottom = 0;
  double margin_left = 0;
  double margin_right = 0;
  bool prefer_css_page_size = false;
  // A tagged PDF (structure tree, outline from the headings, title and
  // language) for assistive technology; untagged PDFs are smaller and faster.
  bool tagged = false;
  // The pages to print in the browser's syntax ("1-3,5"); empty: all. Set by
  // the generator from the request's "pdf" object, never read from JSON.
  std::string page_ranges;
};

template <class F>
void json_fields(PDFOptions& r, F&& field) {
  field("format", r.format);
  field("landscape", r.landscape);
  field("print_background", r.print_background);
  field("scale", r.scale);
  field("margin_top", r.margin_top);
  field("margin_bottom", r.margin_bottom);
  field("margin_left", r.margin_left);
  field("margin_right", r.margin_right);
  field("prefer_css_page_size", r.prefer_css_page_size);
  field("tagged", r.tagged);
}

// What the finished PDF says about itself. Empty fields: the title and
// author of the page header, and nothing for the rest.
struct PDFMetadata {
  std::string title;
  std::string author;
  std::string subject;
  std::string keywords;
  std::string creator;
};

template <class F>
void json_fields(PDFMetadata& r, F&& field) {
  field("title", r.title);
  field("author", r.author);
  field("subject", r.subject);
  field("keywords", r.keywords);
  field("creator", r.creator);
}

// AES-256 encryption. Passwords travel only from here to the PDF writer:
// never logged, stored or placed in the page.
struct PDFEncryption {
  std::string user_password;   // empty: anyone may open the document
  std::string owner_password;  // empty: one nobody knows
  // What a reader may do ("print", "copy", ...); absent or null: everything.
  std::optional<std::vector<std::string>> permissions;
};

template <class F>
void json_fields(PDFEncryption& r, F&& field) {
  field("user_password", r.user_password);
  field("owner_password", r.owner_password);
  field("permissions", r.permissions);
}

// The finishing of the printed PDF, key "pdf" of every request. Absent or
// null: the PDF is returned as the browser printed it.
struct PDFFinishing {
  PDFMetadata metadata;
  std::string pages;  // "1-3,5"; empty: every page
  std::optional<PDFEncryption> encrypt;
  bool compress = false;
  bool linearize = false;
};

template <class F>
void json_fields(PDFFinishing& r, F&& field) {
  field("metadata", r.metadata);
  field("pages", r.pages);
  field("encrypt", r.encrypt);
  field("compress", r.compress);
  field("linearize", r.linearize);
}

// What every request says about its pages besides their content: the
// language and zone of its dates and figures, and the running header and
// footer. Each request carries these keys at its top level.
struct PageSettings {
  std::string locale;    // e.g. "en-US"; no default applied here
  std::string timezone;  // IANA name or "UTC"/"GMT" with an hour offset; empty: local
  HeaderConfig header;
  FooterConfig footer;
  // Path receiving the intermediate HTML. Set only by the command-line
  // generator; never read from JSON, so it has no JSON key.
  std::string output_html;
  std::optional<PDFFinishing> pdf;
  // Anything left out of the page (or fallen back on) fails the request
  // instead of being printed with a warning.
  bool strict = false;
};

template <class F>
void page_settings_fields(PageSettings& r, F&& field) {
  field("locale", r.locale);
  field("timezone", r.timezone);
  field("header", r.header);
  field("footer", r.footer);
  field("pdf", r.pdf);
  field("strict", r.strict);
}

struct GenerateRequest : PageSettings {
  std::string html;
  PDFOptions options;
};

template <class F>
void json_fields(GenerateRequest& r, F&& field) {
  field("html", r.html);
  page_settings_fields(r, field);
  field("options", r.options);
}

}  // namespace vell::records
