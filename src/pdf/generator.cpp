#include "pdf/generator.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/file.h"
#include "core/request_id.h"
#include "locale/formatter.h"
#include "pdf/components.h"
#include "pdf/header_footer.h"

namespace vell::pdf {

ContextPtr WithSource(const ContextPtr& parent, std::string source) {
  return Context::with_value(parent, kSourceKey.key, std::move(source));
}

std::string SourceOf(const ContextPtr& ctx) {
  if (const auto* s = ctx->value_as<std::string>(kSourceKey.key)) return *s;
  return "unknown";
}

std::size_t pageBudgetFor(std::int64_t maxContentSize) {
  if (maxContentSize <= 0) return kMinPageBudget;
  auto size = static_cast<std::size_t>(maxContentSize);
  if (size > SIZE_MAX / kPageBudgetFactor) return SIZE_MAX;
  return std::max(kMinPageBudget, size * kPageBudgetFactor);
}

std::shared_ptr<Generator> Generator::NewGenerator(
    std::shared_ptr<BrowserPool> pool, std::shared_ptr<TemplateBuilder> templateBuilder,
    std::shared_ptr<const config::PDFDefaults> defaults,
    std::shared_ptr<config::ImageStore> imageStore, log::Logger logger, std::size_t pageBudget) {
  return std::shared_ptr<Generator>(new Generator(std::move(pool), std::move(templateBuilder),
                                                  std::move(defaults), std::move(imageStore),
                                                  std::move(logger), pageBudget));
}

Generator::Generator(std::shared_ptr<BrowserPool> pool,
                     std::shared_ptr<TemplateBuilder> templateBuilder,
                     std::shared_ptr<const config::PDFDefaults> defaults,
                     std::shared_ptr<config::ImageStore> imageStore, log::Logger logger,
                     std::size_t pageBudget)
    : pool_(std::move(pool)),
      templateBuilder_(std::move(templateBuilder)),
      defaults_(std::move(defaults)),
      imageStore_(std::move(imageStore)),
      logger_(std::move(logger)),
      pageBudget_(pageBudget) {}

void Generator::applyDefaults(PDFOptions& o) const {
  if (!defaults_) return;
  if (o.Format.empty()) o.Format = defaults_->DefaultFormat;
  if (o.Scale == 0) o.Scale = defaults_->Scale;
  if (o.MarginTop == 0) o.MarginTop = defaults_->Margins.Top;
  if (o.MarginBottom == 0) o.MarginBottom = defaults_->Margins.Bottom;
  if (o.MarginLeft == 0) o.MarginLeft = defaults_->Margins.Left;
  if (o.MarginRight == 0) o.MarginRight = defaults_->Margins.Right;
}

void Generator::saveIntermediateHTML(const std::string& path, std::string_view page) const {
  if (path.empty()) return;
  if (auto w = write_file(path, page); !w) {
    logger_.error().err(w.error()).str("path", path).msg("Failed to save intermediate HTML");
  }
}

void Generator::formatDates(HeaderConfig& header, FooterConfig& footer, const std::string& zone,
                            const locale::Formatter& formatter, const log::Logger& log) const {
  const std::string& headerZone = header.Timezone.empty() ? zone : header.Timezone;
  const std::string& footerZone = footer.Timezone.empty() ? zone : footer.Timezone;
  header.Date =
      formatConfigDate(header.ShowDate, header.Date, header.DateFormat, headerZone, formatter, log);
  footer.Date =
      formatConfigDate(footer.ShowDate, footer.Date, footer.DateFormat, footerZone, formatter, log);
}

Result<std::string> Generator::print(const ContextPtr& ctx, std::string_view page,
                                     const PDFOptions& options, const HeaderConfig& header,
                                     const FooterConfig& footer,
                                     const locale::PaginationLabels& labels,
                                     std::string_view locale, SkippedContent& skipped) const {
  auto loan = pool_->Get(ctx);
  if (!loan) {
    // No browser within the request's time, or a pool that is closing: the
    // service is busy, not broken. A client that left stays a cancellation.
    const Error& e = loan.error();
    return fail_wrap("failed to get browser", e,
                     is_canceled(e) ? ErrorKind::unspecified : ErrorKind::unavailable);
  }
  // The loan hands the browser back on every way out, an exception included.
  RenderEnv env{request_logger(logger_, ctx), defaults_.get(), imageStore_, &skipped};
  // Header and footer line up with the margins the page prints with.
  PrintLayout layout = resolvePrintLayout(options, defaults_.get());
  HeadPlacement heads{
      {layout.marginTop, layout.marginBottom, layout.marginLeft, layout.marginRight},
      std::string(locale)};
  auto pdf = generateWithBrowser(ctx, **loan, page, options, buildHeaderTemplate(header, heads),
                                 buildFooterTemplate(footer, labels, heads), env);
  skipped.report(env.logger);
  return pdf;
}

Result<std::string> Generator::Generate(const ContextPtr& ctx, GenerateRequest req) const {
  const auto start = std::chrono::steady_clock::now();
  const auto inputSize = static_cast<std::int64_t>(req.HTML.size());
  const std::string source = SourceOf(ctx);
  const log::Logger log = request_logger(logger_, ctx);
  SkippedContent skipped;

  auto run = [&]() -> Result<std::string> {
    auto clean = sanitizer_.sanitize(req.HTML, ctx);
    if (!clean) return fail_wrap("failed to sanitise content", clean.error());
    req.HTML = std::move(*clean);
    applyDefaults(req.Options);

    locale::Formatter formatter = locale::NewFormatter(req.Locale);
    formatDates(req.Header, req.Footer, req.Timezone, formatter, log);

    // The sanitiser's output is already in the parser's normal form: parsing
    // it once more only pays when there are codes to draw.
    if (mayContainComponents(req.HTML)) {
      if (auto processed =
              ProcessComponents(req.HTML, ctx, pageBudget_, CodeForm::image, &skipped)) {
        req.HTML = std::move(*processed);
      } else if (componentsMustStop(processed.error())) {
        return fail_wrap("failed to process custom components", processed.error());
      } else {
        log.warn()
            .err(processed.error())
            .msg("Failed to process custom components in content, using original");
      }
    }

    TemplateData data;
    data.Locale = req.Locale;
    data.Content = std::move(req.HTML);
    data.Header = req.Header;
    data.Footer = req.Footer;
    data.Labels = formatter.GetPaginationLabels();
    // The content runs as a template after it was sanitised, and what a
    // template prints is mark-up: a template comment or action could turn
    // sanitised attribute text into live elements. So whatever the template
    // changed is sanitised once more, and the page holds only sanitised
    // mark-up. (The first pass stays: it gives the template's parser and
    // escaper mark-up in normal form, as documents have always had.)
    auto resanitise = [&](std::string executed) -> Result<std::string> {
      if (executed == data.Content) return executed;
      return sanitizer_.sanitize(executed, ctx);
    };
    auto page = templateBuilder_->BuildHTML(
        data, tmpl::Limits{.max_output = pageBudget_, .ctx = ctx}, resanitise);
    if (!page) return fail_wrap("template build failed", page.error());

    saveIntermediateHTML(req.OutputHTML, *page);
    return print(ctx, *page, req.Options, req.Header, req.Footer, data.Labels, data.Locale,
                 skipped);
  };

  Result<std::string> result = run();

  auto duration = std::chrono::steady_clock::now() - start;
  const auto outputSize = result ? static_cast<std::int64_t>(result->size()) : 0;
  auto event = result ? log.info() : log.error();
  if (!result) event.err(result.error());
  event.str("source", source)
      .num("input_size_bytes", inputSize)
      .num("output_size_bytes", outputSize)
      .boolean("success", result.has_value())
      .dur("duration", duration)
      .msg("PDF Generation Finished");
  return result;
}

}  // namespace vell::pdf
