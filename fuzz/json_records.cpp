// Request bodies of the document and table endpoints. The body is read into
// every request record the server decodes, then goes through the steps a
// request takes before the browser: header and footer dates and templates,
// the table built from rows and columns, the checks on table HTML.
//
// Invariants: every decoded text is valid UTF-8; JSON written by the system
// reads back as the same value.
#include <cmath>
#include <string>

#include "core/json.h"
#include "fuzz_input.h"
#include "locale/formatter.h"
#include "pdf/header_footer.h"
#include "pdf/tables/table_builder.h"
#include "pdf/tables/table_html.h"
#include "finish/archive.h"
#include "records/batch_request.h"
#include "records/document_request.h"
#include "records/table_request.h"

namespace {

using namespace vell;

bool is_valid_utf8(std::string_view s) {
  std::string copy;
  json::append_valid_utf8(copy, s);
  return copy == s;
}

// Visits every text of a decoded record, however deeply nested.
struct TextCheck {
  template <class T>
  void operator()(std::string_view, T& value) const {
    check(value);
  }
  void check(const std::string& s) const { FUZZ_CHECK(is_valid_utf8(s)); }
  void check(bool) const {}
  void check(double) const {}
  void check(const json::Value&) const {}
  template <class T>
  void check(const std::optional<T>& v) const {
    if (v) check(*v);
  }
  template <class T>
  void check(const std::vector<T>& v) const {
    for (const auto& x : v) check(x);
  }
  template <class T>
  void check(const std::map<std::string, T>& m) const {
    for (const auto& [k, v] : m) check(v);
  }
  template <class R>
  requires requires(R& r, const TextCheck& c) { json_fields(r, c); }
  void check(const R& record) const { json_fields(const_cast<R&>(record), *this); }
};

bool all_finite(const json::Value& v) {
  if (v.is_double()) return std::isfinite(v.get_double());
  if (v.is_array()) {
    for (const auto& x : v.get_array()) {
      if (!all_finite(x)) return false;
    }
  }
  if (v.is_object()) {
    for (const auto& m : v.get_object()) {
      if (!all_finite(m.value())) return false;
    }
  }
  return true;
}

// What the system writes (a generic value, every number a double) reads
// back as the same value, and is then written the same way. (The first
// writing may differ: invalid UTF-8 read in is written as an escaped
// U+FFFD, which reads back as the character itself.)
void check_writing(std::string_view body) {
  auto v = json::parse_first(body);
  if (!v || !all_finite(*v)) return;
  auto first = json::parse(json::serialize(json::to_generic(*v)));
  FUZZ_CHECK(first.has_value());
  json::Value read = json::to_generic(*first);
  std::string written = json::serialize(read);
  auto again = json::parse(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(json::to_generic(*again) == read);
  FUZZ_CHECK(json::serialize(json::to_generic(*again)) == written);
}

const log::Logger& quiet() {
  static const log::Logger kLogger(log::Format::Console, [](std::string_view) {});
  return kLogger;
}

// The dates and templates of the header and footer, as a document gets them.
void header_and_footer(records::HeaderConfig header, records::FooterConfig footer,
                       const std::string& locale, const std::string& zone,
                       const records::PDFOptions& options) {
  locale::Formatter formatter(locale.empty() ? "en-US" : locale);
  header.date =
      pdf::format_config_date(header.show_date, header.date, header.date_format,
                              header.timezone.empty() ? zone : header.timezone, formatter, quiet());
  footer.date =
      pdf::format_config_date(footer.show_date, footer.date, footer.date_format,
                              footer.timezone.empty() ? zone : footer.timezone, formatter, quiet());
  // Values are cleaned and the logo made printable before the templates
  // take them, as the generator does (a web address needs a store: none).
  static const html::Sanitizer kSanitizer;
  if (!pdf::clean_head_values(header, footer, kSanitizer, Context::background())) return;
  auto logo = pdf::printable_logo(header.logo_base64, nullptr);
  header.logo_base64 = logo ? *logo : std::string();
  pdf::HeadPlacement placement{
      {options.margin_top, options.margin_bottom, options.margin_left, options.margin_right},
      locale};
  (void)pdf::build_header_template(header, placement);
  (void)pdf::build_footer_template(footer, formatter.get_pagination_labels(), placement);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  check_writing(body);

  if (auto req = json::decode_first<records::GenerateRequest>(body)) {
    TextCheck{}.check(*req);
    header_and_footer(req->header, req->footer, req->locale, req->timezone, req->options);
  }
  if (auto req = json::decode_first<records::TableDataRequest>(body)) {
    TextCheck{}.check(*req);
    for (const auto& row : req->rows) (void)records::read_columns_override(row);
    auto table = tables::new_table_builder(req->locale).build_table(*req);
    FUZZ_CHECK(table.has_value());
    header_and_footer(req->header, req->footer, req->locale, req->timezone, records::PDFOptions{});
  }
  if (auto req = json::decode_first<records::CSVDataRequest>(body)) {
    TextCheck{}.check(*req);
  }
  if (auto req = json::decode_first<records::TableHTMLRequest>(body)) {
    TextCheck{}.check(*req);
    if (tables::validate_table_html(req->table_html)) {
      (void)tables::apply_table_styles(req->table_html, req->table_options);
    }
    (void)tables::page_css_words(req->page_format, req->landscape);
  }
  // A batch: every document decoded by its kind, never more than allowed,
  // and every name it asks for safe as a ZIP entry.
  constexpr std::size_t kMaxDocuments = 8;
  if (auto batch = records::decode_batch_request(body, kMaxDocuments)) {
    FUZZ_CHECK(!batch->documents.empty() && batch->documents.size() <= kMaxDocuments);
    std::set<std::string> used;
    for (std::size_t i = 0; i < batch->documents.size(); ++i) {
      const auto& doc = batch->documents[i];
      TextCheck{}.check(doc.name);
      std::visit([](const auto& r) { TextCheck{}.check(r); }, doc.request);
      std::string entry = finish::zip_entry_name(doc.name, i, used);
      FUZZ_CHECK(entry.size() <= finish::kMaxEntryName && entry.ends_with(".pdf"));
      FUZZ_CHECK(entry.find_first_of("/\\:") == std::string::npos && !entry.starts_with("."));
    }
    FUZZ_CHECK(used.size() == batch->documents.size());
  }
  return 0;
}
