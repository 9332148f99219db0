// Table documents: the generator's methods for tables given as data, as HTML
// and as CSV. Tables follow their own page rules (A4 unless named, printed
// backgrounds, the page's CSS size preferred, fixed margins and scale) and
// use the table page template; their HTML is not sanitised.
#include "locale/formatter.h"
#include "pdf/components.h"
#include "pdf/generator.h"
#include "pdf/header_footer.h"
#include "pdf/tables/csv_table.h"
#include "pdf/tables/table_builder.h"
#include "pdf/tables/table_html.h"

namespace vell::pdf {

namespace {

// The fixed print options of every table document.
PDFOptions tablePrintOptions(const std::string& pageFormat, bool landscape) {
  PDFOptions o;
  o.Format = pageFormat;
  o.Landscape = landscape;
  o.PrintBackground = true;
  o.PreferCSSPageSize = true;
  return o;
}

}  // namespace

Result<std::string> Generator::renderTablePage(const ContextPtr& ctx, TableTemplateData data,
                                               const std::string& pageFormat, bool landscape,
                                               const std::string& outputHTML,
                                               bool prefixTemplateError) const {
  auto page = templateBuilder_->BuildTableHTML(data);
  if (!page) {
    if (prefixTemplateError) return fail_wrap("failed to build table template", page.error());
    return fail(page.error());
  }
  saveIntermediateHTML(outputHTML, *page);
  return print(ctx, *page, tablePrintOptions(pageFormat, landscape), data.Header, data.Footer,
               data.Labels);
}

Result<std::string> Generator::GenerateTableDataPDF(const ContextPtr& ctx,
                                                    tables::TableDataRequest req) const {
  // Cells use the locale exactly as received; the page gets "en-US" below.
  tables::TableBuilder builder = tables::NewTableBuilder(req.Locale);
  auto table = builder.BuildTable(req);
  if (!table) return fail_wrap("failed to build table HTML", table.error());

  if (req.Locale.empty()) req.Locale = "en-US";
  locale::Formatter formatter = locale::NewFormatter(req.Locale);
  formatDates(req.Header, req.Footer, req.Timezone, formatter);

  std::string markup = std::move(*table);
  if (auto processed = ProcessComponents(markup)) {
    markup = std::move(*processed);
  } else {
    logger_.warn()
        .err(processed.error())
        .msg("Failed to process custom components in table data, using original");
  }
  if (req.PageFormat.empty()) req.PageFormat = "A4";

  TableTemplateData data;
  data.Locale = req.Locale;
  data.TableHTML = std::move(markup);
  data.Header = req.Header;
  data.Footer = req.Footer;
  data.Labels = formatter.GetPaginationLabels();
  data.PageCSS = tables::pageCSSWords(req.PageFormat, req.Landscape);
  return renderTablePage(ctx, std::move(data), req.PageFormat, req.Landscape, req.OutputHTML,
                         true);
}

Result<std::string> Generator::GenerateTablePDF(const ContextPtr& ctx,
                                                tables::TableHTMLRequest req) const {
  if (auto valid = tables::validateTableHTML(req.TableHTML); !valid) {
    return fail_wrap("invalid table HTML", valid.error());
  }
  std::string markup = tables::applyTableStyles(req.TableHTML, req.TableOptions);
  if (req.Locale.empty()) req.Locale = "en-US";
  if (req.PageFormat.empty()) req.PageFormat = "A4";

  locale::Formatter formatter = locale::NewFormatter(req.Locale);
  formatDates(req.Header, req.Footer, req.Timezone, formatter);

  if (auto processed = ProcessComponents(markup)) {
    markup = std::move(*processed);
  } else {
    logger_.warn()
        .err(processed.error())
        .msg("Failed to process custom components in table, using original");
  }

  TableTemplateData data;
  data.Locale = req.Locale;
  data.TableHTML = std::move(markup);
  data.Header = req.Header;
  data.Footer = req.Footer;
  data.Labels = formatter.GetPaginationLabels();
  data.PageCSS = tables::pageCSSWords(req.PageFormat, req.Landscape);
  // The template's own error text already says what failed.
  return renderTablePage(ctx, std::move(data), req.PageFormat, req.Landscape, req.OutputHTML,
                         false);
}

Result<std::string> Generator::GenerateCSVDataPDF(const ContextPtr& ctx,
                                                  tables::CSVDataRequest req) const {
  auto converted = tables::transformCSVToTableRequest(req);
  if (!converted) return fail_wrap("failed to transform CSV data", converted.error());
  return GenerateTableDataPDF(ctx, std::move(*converted));
}

}  // namespace vell::pdf
