// Table documents: the generator's methods for tables given as data, as HTML
// and as CSV. Tables follow their own page rules (A4 unless named, printed
// backgrounds, the page's CSS size preferred, fixed margins and scale) and
// use the table page template; their HTML is not sanitised.
#include "core/request_id.h"
#include "locale/formatter.h"
#include "pdf/components.h"
#include "pdf/generator.h"
#include "pdf/header_footer.h"
#include "pdf/tables/csv_table.h"
#include "pdf/tables/table_builder.h"
#include "pdf/tables/table_html.h"

namespace vell::pdf {

namespace {

// The fixed print options of every table document, and whether it is tagged.
PDFOptions tablePrintOptions(const std::string& pageFormat, bool landscape, bool tagged) {
  PDFOptions o;
  o.Format = pageFormat;
  o.Landscape = landscape;
  o.Tagged = tagged;
  o.PrintBackground = true;
  o.PreferCSSPageSize = true;
  return o;
}

}  // namespace

template <class Request>
Generator::TablePage Generator::tablePageOf(Request& req, std::string markup,
                                            std::string_view componentsWarning,
                                            bool prefixTemplateError) {
  return {.markup = std::move(markup),
          .componentsWarning = componentsWarning,
          .locale = req.Locale.empty() ? "en-US" : req.Locale,
          .timezone = req.Timezone,
          .header = std::move(req.Header),
          .footer = std::move(req.Footer),
          .pageFormat = req.PageFormat.empty() ? "A4" : req.PageFormat,
          .landscape = req.Landscape,
          .tagged = req.Tagged,
          .outputHTML = req.OutputHTML,
          .prefixTemplateError = prefixTemplateError};
}

Result<std::string> Generator::renderTablePage(const ContextPtr& ctx, TablePage page) const {
  const log::Logger log = request_logger(logger_, ctx);
  std::string markup = std::move(page.markup);
  SkippedContent skipped;
  if (auto processed =
          ProcessComponents(markup, ctx, pageBudget_, CodeForm::tableDrawing, &skipped)) {
    markup = std::move(*processed);
  } else if (componentsMustStop(processed.error())) {
    return fail_wrap("failed to process custom components", processed.error());
  } else {
    log.warn().err(processed.error()).msg(page.componentsWarning);
  }

  locale::Formatter formatter = locale::NewFormatter(page.locale);
  formatDates(page.header, page.footer, page.timezone, formatter, log);

  TableTemplateData data;
  data.Locale = page.locale;
  data.TableHTML = std::move(markup);
  data.Header = std::move(page.header);
  data.Footer = std::move(page.footer);
  data.Labels = formatter.GetPaginationLabels();
  data.PageCSS = tables::pageCSSWords(page.pageFormat, page.landscape);
  auto html = templateBuilder_->BuildTableHTML(data);
  if (!html) {
    if (page.prefixTemplateError) return fail_wrap("failed to build table template", html.error());
    return fail(html.error());
  }
  saveIntermediateHTML(page.outputHTML, *html);
  return print(ctx, *html, tablePrintOptions(page.pageFormat, page.landscape, page.tagged),
               data.Header, data.Footer, data.Labels, data.Locale, skipped);
}

Result<std::string> Generator::GenerateTableDataPDF(const ContextPtr& ctx,
                                                    tables::TableDataRequest req) const {
  // Cells use the locale exactly as received; the page gets "en-US".
  tables::TableBuilder builder = tables::NewTableBuilder(req.Locale);
  auto table = builder.BuildTable(req, pageBudget_);
  if (!table) return fail(wrap_input("failed to build table HTML", table.error()));
  return renderTablePage(
      ctx, tablePageOf(req, std::move(*table),
                       "Failed to process custom components in table data, using original",
                       /*prefixTemplateError=*/true));
}

Result<std::string> Generator::GenerateTablePDF(const ContextPtr& ctx,
                                                tables::TableHTMLRequest req) const {
  if (auto valid = tables::validateTableHTML(req.TableHTML); !valid) {
    return fail(wrap_input("invalid table HTML", valid.error()));
  }
  std::string markup = tables::applyTableStyles(req.TableHTML, req.TableOptions);
  // The template's own error text already says what failed: no prefix.
  return renderTablePage(
      ctx, tablePageOf(req, std::move(markup),
                       "Failed to process custom components in table, using original",
                       /*prefixTemplateError=*/false));
}

Result<std::string> Generator::GenerateCSVDataPDF(const ContextPtr& ctx,
                                                  tables::CSVDataRequest req) const {
  auto converted = tables::transformCSVToTableRequest(req);
  if (!converted) return fail(wrap_input("failed to transform CSV data", converted.error()));
  return GenerateTableDataPDF(ctx, std::move(*converted));
}

}  // namespace vell::pdf
