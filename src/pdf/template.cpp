/*
 * Parses two page templates once and fills them for each render. new_template_builder loads both
 * and hands the builder the style sheet as a path. build_html runs the content as a template,
 * passes the result through the optional filter and places it in the base page, while
 * build_table_html places a finished table without executing it. Both start from the same locale,
 * header, footer and label fields, and return at the first step that fails.
 */
#include "pdf/template.h"

#include <filesystem>

#include "core/file.h"

namespace vell::pdf {

namespace {

std::string join(std::string_view dir, std::string_view file) {
  return (std::filesystem::path(dir) / std::filesystem::path(file)).string();
}

Result<tmpl::Template> parse_file(const std::string& dir, std::string_view file) {
  auto text = read_file(join(dir, file));
  if (!text) return fail(text.error());
  return tmpl::Template::parse(file, *text);
}

// Both page templates and the document content look these up by key, so renaming a key here breaks
// any template that uses it.
tmpl::Value::Map common_fields(const std::string& locale, const records::HeaderConfig& h,
                               const records::FooterConfig& f, const locale::PaginationLabels& l) {
  return tmpl::Value::Map{
      {"Locale", locale},
      {"Header", to_value(h)},
      {"Footer", to_value(f)},
      {"Labels", to_value(l)},
  };
}

}  // namespace

tmpl::Value to_value(const records::HeaderConfig& h) {
  return tmpl::Value::Map{
      {"LogoBase64", h.logo_base64},
      {"Text", h.text},
      {"Title", h.title},
      {"Subtitle", h.subtitle},
      {"Author", h.author},
      {"Date", h.date},
      {"ShowDate", h.show_date},
      {"DateFormat", h.date_format},
      {"Timezone", h.timezone},
  };
}

tmpl::Value to_value(const records::FooterConfig& f) {
  return tmpl::Value::Map{
      {"Username", f.username},
      {"Date", f.date},
      {"ShowPageNumbers", f.show_page_numbers},
      {"CustomText", f.custom_text},
      {"ShowDate", f.show_date},
      {"DateFormat", f.date_format},
      {"Timezone", f.timezone},
  };
}

tmpl::Value to_value(const locale::PaginationLabels& l) {
  return tmpl::Value::Map{{"Page", l.page}, {"Of", l.of}};
}

Result<TemplateBuilder> new_template_builder(std::string_view templates_dir,
                                             std::string_view assets_dir) {
  std::string dir(templates_dir);
  auto base = parse_file(dir, "base.html");
  if (!base) return fail_wrap("failed to parse base template", base.error());
  auto table = parse_file(dir, "table-wrapper.html");
  if (!table) return fail_wrap("failed to parse table template", table.error());
  return TemplateBuilder(std::move(*base), std::move(*table), join(dir, "styles.css"),
                         std::string(assets_dir));
}

Result<std::string> TemplateBuilder::build_html(const TemplateData& data,
                                                const tmpl::Limits& limits,
                                                const ContentFilter& filter) const {
  // Read on each render, so an edited sheet takes effect without a restart, while the parsed
  // templates stay as loaded.
  auto css = read_file(css_path_);
  if (!css) return fail_wrap("failed to read css", css.error());
  // The icon sheet is optional: without it the page simply has no icons.
  if (auto icons = read_file(join(assets_path_, "bootstrap-icons.css"))) *css += *icons;

  tmpl::Value::Map fields = common_fields(data.locale, data.header, data.footer, data.labels);
  fields["EmbeddedCSS"] = tmpl::Value::css(std::move(*css));
  // While the content runs, this field holds its own unexecuted text; the executed body replaces
  // it below.
  fields["Content"] = tmpl::Value::html(data.content);

  auto content = tmpl::Template::parse("content", data.content, tmpl::Mode::HTML, limits.ctx);
  // The content is the request's own: its template errors are the client's.
  if (!content) return fail(wrap_input("failed to parse content template", content.error()));
  std::string body;
  // An eighth of headroom (8,000 bytes of content reserve 9,000) lets modest expansion happen
  // without reallocating.
  body.reserve(data.content.size() + data.content.size() / 8);
  // The fields are copied here because the base template needs them again; the second execute can
  // move them.
  if (auto r = content->execute(tmpl::Value(fields), body, limits); !r) {
    return fail(wrap_input("failed to execute content template", r.error()));
  }

  if (filter) {
    // The filter sees just the executed content, not the surrounding page, and its error is passed
    // on without a prefix.
    auto filtered = filter(std::move(body));
    if (!filtered) return fail(filtered.error());
    body = std::move(*filtered);
  }
  fields["Content"] = tmpl::Value::html(std::move(body));
  std::string page;
  // The page template is ours and its inputs are bounded: only the deadline
  // applies.
  tmpl::Limits base_limits{.ctx = limits.ctx};
  if (auto r = base_template_.execute(tmpl::Value(std::move(fields)), page, base_limits); !r) {
    return fail_wrap("failed to execute base template", r.error());
  }
  return page;
}

Result<std::string> TemplateBuilder::build_table_html(const TableTemplateData& data) const {
  tmpl::Value::Map fields = common_fields(data.locale, data.header, data.footer, data.labels);
  fields["TableHTML"] = tmpl::Value::html(data.table_html);
  // Passed as an ordinary string, unlike the table mark-up, which is marked as HTML.
  fields["PageCSS"] = data.page_css;
  std::string page;
  if (auto r = table_template_.execute(tmpl::Value(std::move(fields)), page); !r) {
    return fail_wrap("failed to execute table template", r.error());
  }
  return page;
}

}  // namespace vell::pdf
