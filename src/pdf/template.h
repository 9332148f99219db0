// Page templates: turns a document body into the complete HTML page the
// browser prints ("base.html" with the style sheets read from disk on every
// render) and a finished table into its page ("table-wrapper.html"). The
// document's own content runs through the template language first, so it
// can refer to its request data (.Header.Title, ...).
//
// A TemplateBuilder is made once at start-up and then only read: one builder
// serves all concurrent renders without a lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "locale/formatter.h"
#include "records/document_request.h"
#include "tmpl/template.h"

namespace vell::pdf {

// The data given to the document content and to "base.html".
struct TemplateData {
  std::string locale;
  std::string content;  // trusted HTML: the body, then the executed body
  records::HeaderConfig header;
  records::FooterConfig footer;
  std::string embedded_css;  // trusted CSS, filled by build_html
  locale::PaginationLabels labels;
};

// The data given to "table-wrapper.html".
struct TableTemplateData {
  std::string locale;
  std::string table_html;  // trusted HTML
  records::HeaderConfig header;
  records::FooterConfig footer;
  locale::PaginationLabels labels;
  std::string page_css;  // page size words such as "A4 portrait"
};

class TemplateBuilder {
 public:
  // What the executed content goes through before it is placed in the page.
  using ContentFilter = std::function<Result<std::string>(std::string executed)>;

  // The complete document page. Reads "styles.css" (required) and the
  // assets' "bootstrap-icons.css" (optional) on every call, executes the
  // content as its own template named "content" within `limits` (the
  // request's budget and deadline), hands the result to `filter` when there
  // is one, then executes "base.html" under the deadline.
  Result<std::string> build_html(const TemplateData& data, const tmpl::Limits& limits = {},
                                 const ContentFilter& filter = {}) const;
  // The complete table page; the table mark-up is not executed.
  Result<std::string> build_table_html(const TableTemplateData& data) const;

 private:
  friend Result<TemplateBuilder> new_template_builder(std::string_view templates_dir,
                                                      std::string_view assets_dir);
  TemplateBuilder(tmpl::Template base, tmpl::Template table, std::string css_path,
                  std::string assets_path)
      : base_template_(std::move(base)),
        table_template_(std::move(table)),
        css_path_(std::move(css_path)),
        assets_path_(std::move(assets_path)) {}

  tmpl::Template base_template_;
  tmpl::Template table_template_;
  std::string css_path_;     // "styles.css" in the templates directory
  std::string assets_path_;  // the assets directory
};

// Parses "base.html" and "table-wrapper.html" of `templates_dir`. The style
// sheets are neither opened nor checked here.
Result<TemplateBuilder> new_template_builder(std::string_view templates_dir,
                                             std::string_view assets_dir);

// The record fields as template values, by their field names.
tmpl::Value to_value(const records::HeaderConfig& h);
tmpl::Value to_value(const records::FooterConfig& f);
tmpl::Value to_value(const locale::PaginationLabels& l);

}  // namespace vell::pdf
