// Table documents: the generator's methods for tables given as data, as HTML
// and as CSV. Tables follow their own page rules (A4 unless named, printed
// backgrounds, the page's CSS size preferred, fixed margins and scale) and
// use the table page template; their HTML is not sanitised. Long tables
// print a page at a time (table_pages.h).
#include "core/request_id.h"
#include "locale/formatter.h"
#include "pdf/components.h"
#include "pdf/generator.h"
#include "pdf/header_footer.h"
#include "pdf/table_pages.h"
#include "pdf/tables/csv_table.h"
#include "pdf/tables/table_builder.h"
#include "pdf/tables/table_html.h"

namespace vell::pdf {

namespace {

// The fixed print options of every table document, and whether it is tagged.
records::PDFOptions table_print_options(const std::string& page_format, bool landscape,
                                        bool tagged) {
  records::PDFOptions o;
  o.format = page_format;
  o.landscape = landscape;
  o.tagged = tagged;
  o.print_background = true;
  o.prefer_css_page_size = true;
  return o;
}

}  // namespace

template <class Request>
Generator::TablePage Generator::table_page_of(Request& req, std::string markup,
                                              std::string_view components_warning,
                                              bool prefix_template_error) {
  return {.markup = std::move(markup),
          .components_warning = components_warning,
          .locale = req.locale.empty() ? "en-US" : req.locale,
          .timezone = req.timezone,
          .header = std::move(req.header),
          .footer = std::move(req.footer),
          .page_format = req.page_format.empty() ? "A4" : req.page_format,
          .landscape = req.landscape,
          .tagged = req.tagged,
          .strict = req.strict,
          .output_html = req.output_html,
          .pdf = std::move(req.pdf),
          .prefix_template_error = prefix_template_error};
}

Result<std::string> Generator::render_table_page(const ContextPtr& ctx, TablePage page,
                                                RenderWarnings& warnings) const {
  const log::Logger log = request_logger(logger_, ctx);
  auto options = table_print_options(page.page_format, page.landscape, page.tagged);
  auto plan = plan_finishing(page.pdf, page.header, options);
  if (!plan) return fail(plan.error());
  std::string markup = std::move(page.markup);
  engine::SkippedContent skipped;
  if (auto processed =
          process_components(markup, ctx, page_budget_, CodeForm::TableDrawing, &skipped)) {
    markup = std::move(*processed);
  } else if (!page.built_table && html::is_too_complex(processed.error())) {
    // The caller's table nests too deep (or is too complex) to parse: say
    // so, as the checks of its table HTML do, whatever elements it holds.
    return fail(wrap_input("invalid table HTML", processed.error()));
  } else if (components_must_stop(processed.error())) {
    return fail_wrap("failed to process custom components", processed.error());
  } else {
    log.warn().err(processed.error()).msg(page.components_warning);
  }

  locale::Formatter formatter = locale::new_formatter(page.locale);
  format_dates(page.header, page.footer, page.timezone, formatter, log, warnings);

  TableTemplateData data;
  data.locale = page.locale;
  data.table_html = std::move(markup);
  data.header = std::move(page.header);
  data.footer = std::move(page.footer);
  data.labels = formatter.get_pagination_labels();
  data.page_css = tables::page_css_words(page.page_format, page.landscape);
  auto html = template_builder_->build_table_html(data);
  if (!html) {
    if (page.prefix_template_error)
      return fail_wrap("failed to build table template", html.error());
    return fail(html.error());
  }
  if (auto r = check_before_print(options, skipped, page.strict, warnings); !r) {
    return fail(r.error());
  }
  const auto paged =
      page.built_table ? paged_table_pass(*html, options, defaults_.get(), log) : std::nullopt;
  // A long table prints its page with the table's width fixed, cut or not.
  const std::string& printed = paged ? *paged->page : *html;
  save_intermediate_html(page.output_html, printed);
  auto pdf = print(ctx, printed, options, data.header, data.footer, data.labels, data.locale,
                   skipped, paged ? &paged->pass : nullptr);
  warnings.add_counted(warning::kBlockedURL, skipped.blocked(), skipped.blocked_urls());
  return finish_printed(ctx, std::move(pdf), *plan);
}

Result<std::string> Generator::generate_table_data_pdf(const ContextPtr& ctx,
                                                       records::TableDataRequest req,
                                                       RenderWarnings* warnings) const {
  RenderWarnings own_warnings;
  // Cells use the locale exactly as received; the page gets "en-US".
  tables::TableBuilder builder = tables::new_table_builder(req.locale);
  auto table = builder.build_table(req, page_budget_);
  if (!table) return fail(wrap_input("failed to build table HTML", table.error()));
  TablePage page = table_page_of(
      req, std::move(*table), "Failed to process custom components in table data, using original",
      /*prefix_template_error=*/true);
  page.built_table = true;
  return render_table_page(ctx, std::move(page), warnings ? *warnings : own_warnings);
}

Result<std::string> Generator::generate_table_pdf(const ContextPtr& ctx,
                                                  records::TableHTMLRequest req,
                                                  RenderWarnings* warnings) const {
  RenderWarnings own_warnings;
  if (auto valid = tables::validate_table_html(req.table_html); !valid) {
    return fail(wrap_input("invalid table HTML", valid.error()));
  }
  std::string markup = tables::apply_table_styles(req.table_html, req.table_options);
  // The template's own error text already says what failed: no prefix.
  return render_table_page(
      ctx, table_page_of(req, std::move(markup),
                         "Failed to process custom components in table, using original",
                         /*prefix_template_error=*/false),
      warnings ? *warnings : own_warnings);
}

Result<std::string> Generator::generate_csv_data_pdf(const ContextPtr& ctx,
                                                     records::CSVDataRequest req,
                                                     RenderWarnings* warnings) const {
  auto converted = tables::transform_csv_to_table_request(req, page_budget_);
  if (!converted) return fail(wrap_input("failed to transform CSV data", converted.error()));
  return generate_table_data_pdf(ctx, std::move(*converted), warnings);
}

}  // namespace vell::pdf
