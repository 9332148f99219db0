/*
 * Takes one document request from raw HTML to finished PDF bytes, in steps that each need the
 * results of those before. Finishing plan, defaults and option checks come first, so a bad request
 * fails before its content is worked on. Sanitised HTML then gets its codes drawn and its page
 * template run, and the page is printed in a borrowed browser or in the batch's own page. Two
 * collectors travel along: one for content that was skipped, one for the warnings the caller sees.
 * Every outcome of a document request, good or bad, ends in a single log record.
 */
#include "pdf/generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/file.h"
#include "core/request_id.h"
#include "locale/formatter.h"
#include "pdf/components.h"
#include "pdf/header_footer.h"

namespace vell::pdf {

namespace {

// The browser's answer to page ranges of which no page exists (those of
// which some exist it prints, leaving out the rest).
constexpr std::string_view kNoPagesSelected = "Page range exceeds page count";

// The scale range the browser prints at.
constexpr double kMinScale = 0.1;
constexpr double kMaxScale = 2;

Error bad_option(std::string what) { return Error(std::move(what), ErrorKind::BadInput); }

}  // namespace

Result<> check_print_options(const records::PDFOptions& options,
                             const engine::PrintLayout& layout) {
  // Checked here rather than left to the browser, whose refusal would read
  // as our fault: every one of these is the request's to fix.
  if (!(layout.scale >= kMinScale && layout.scale <= kMaxScale)) {
    // The range test is negated rather than written as two "outside" comparisons, so a NaN scale,
    // which compares false with everything, is refused here as well.
    return fail(bad_option(
        fmt::format("options.scale {} is outside {} to {}", layout.scale, kMinScale, kMaxScale)));
  }
  // These are the request's own fields, not the layout's, so the message can name the option. Zero
  // passes; only a value below it is refused.
  const std::pair<std::string_view, double> margins[] = {
      {"margin_top", options.margin_top},
      {"margin_bottom", options.margin_bottom},
      {"margin_left", options.margin_left},
      {"margin_right", options.margin_right},
  };
  for (const auto& [name, value] : margins) {
    if (value < 0) return fail(bad_option(fmt::format("options.{} {} is negative", name, value)));
  }
  // With the page's own CSS size preferred, the paper is the page's to say.
  if (options.prefer_css_page_size) return {};
  // Landscape turns the paper but not the margins: they stay left, right, top and bottom of the
  // page as read. Paper 8 wide and 11 high in landscape gives width 11 and height 8, so left 6 and
  // right 4 leave 1 and pass, though they would fail in portrait.
  double width = layout.landscape ? layout.paper_height : layout.paper_width;
  double height = layout.landscape ? layout.paper_width : layout.paper_height;
  // Margins that use up the width exactly are refused too: 4 and 4 on a width of 8 leave 0, which
  // is not greater than 0.
  if (!(width - layout.margin_left - layout.margin_right > 0)) {
    return fail(bad_option(fmt::format(
        "options.margin_left {} and options.margin_right {} leave no room on paper {} in wide",
        layout.margin_left, layout.margin_right, width)));
  }
  if (!(height - layout.margin_top - layout.margin_bottom > 0)) {
    return fail(bad_option(fmt::format(
        "options.margin_top {} and options.margin_bottom {} leave no room on paper {} in high",
        layout.margin_top, layout.margin_bottom, height)));
  }
  return {};
}

ContextPtr with_source(const ContextPtr& parent, std::string source) {
  return Context::with_value(parent, kSourceKey.key, std::move(source));
}

// Returns a copy, so the caller may keep the string after the context is gone.
std::string source_of(const ContextPtr& ctx) {
  if (const auto* s = ctx->value_as<std::string>(kSourceKey.key)) return *s;
  return "unknown";
}

// A limit of zero or less yields the minimum. Otherwise the result is eight times the limit,
// raised to the minimum where needed: 1 MiB gives 8 MiB and so becomes 16 MiB, while 10 MiB gives
// 80 MiB.
std::size_t page_budget_for(std::int64_t max_content_size) {
  if (max_content_size <= 0) return kMinPageBudget;
  auto size = static_cast<std::size_t>(max_content_size);
  // Dividing the maximum instead of multiplying the size keeps the test itself from overflowing.
  // Without it a huge limit would wrap round to a small budget.
  if (size > SIZE_MAX / kPageBudgetFactor) return SIZE_MAX;
  return std::max(kMinPageBudget, size * kPageBudgetFactor);
}

// The constructor is private, which std::make_shared could not reach, hence the plain new handed
// straight to the shared pointer.
std::shared_ptr<Generator> Generator::new_generator(
    std::shared_ptr<engine::BrowserPool> pool, std::shared_ptr<TemplateBuilder> template_builder,
    std::shared_ptr<const config::PDFDefaults> defaults,
    std::shared_ptr<config::ImageStore> image_store, log::Logger logger, std::size_t page_budget) {
  return std::shared_ptr<Generator>(new Generator(std::move(pool), std::move(template_builder),
                                                  std::move(defaults), std::move(image_store),
                                                  std::move(logger), page_budget));
}

Generator::Generator(std::shared_ptr<engine::BrowserPool> pool,
                     std::shared_ptr<TemplateBuilder> template_builder,
                     std::shared_ptr<const config::PDFDefaults> defaults,
                     std::shared_ptr<config::ImageStore> image_store, log::Logger logger,
                     std::size_t page_budget)
    : pool_(std::move(pool)),
      template_builder_(std::move(template_builder)),
      defaults_(std::move(defaults)),
      image_store_(std::move(image_store)),
      logger_(std::move(logger)),
      page_budget_(page_budget) {}

// Zero stands for "not given", so a margin of 0 in the request takes the default: with a default
// top of 0.5, a request for 0 prints with 0.5. Negative values are left alone for
// check_print_options to refuse.
void Generator::apply_defaults(records::PDFOptions& o) const {
  if (!defaults_) return;
  if (o.format.empty()) o.format = defaults_->default_format;
  if (o.scale == 0) o.scale = defaults_->scale;
  if (o.margin_top == 0) o.margin_top = defaults_->margins.top;
  if (o.margin_bottom == 0) o.margin_bottom = defaults_->margins.bottom;
  if (o.margin_left == 0) o.margin_left = defaults_->margins.left;
  if (o.margin_right == 0) o.margin_right = defaults_->margins.right;
}

Result<std::optional<finish::Plan>> Generator::plan_finishing(
    const std::optional<records::PDFFinishing>& pdf, const records::HeaderConfig& header,
    records::PDFOptions& options) {
  // An empty optional is a success here, and finish_printed reads it as "return the print
  // untouched". Only the fail below is an error.
  if (!pdf) return std::nullopt;
  auto plan = finish::plan_of(*pdf, header);
  if (!plan) return fail(plan.error());
  // Writes into the caller's options, so this has to run before they are used to print. When the
  // plan selects no pages, page_ranges keeps whatever it held.
  if (plan->pages) options.page_ranges = plan->pages->browser_form();
  return std::optional<finish::Plan>(std::move(*plan));
}

Result<std::string> Generator::finish_printed(const ContextPtr& ctx, Result<std::string> printed,
                                              const std::optional<finish::Plan>& plan) const {
  if (!plan) return printed;
  if (!printed) {
    // The browser refuses to print when no selected page exists.
    if (plan->pages && printed.error().what().find(kNoPagesSelected) != std::string::npos) {
      // Nothing was printed, so there is no PDF to count. Checking the selection against zero
      // pages yields the error that speaks of the request's page ranges; should that check pass,
      // the browser's own error is returned below.
      if (auto r = plan->pages->check_printed(0); !r) return fail(r.error());
    }
    return printed;
  }
  const auto start = std::chrono::steady_clock::now();
  const finish::Limits limits{ctx, page_budget_};
  if (plan->pages) {
    // A successful print does not prove that the selection was right, because the browser silently
    // drops ranges that do not exist. The printed pages are therefore counted and compared with
    // the plan before any finishing.
    auto count = finish::page_count(*printed, limits);
    if (!count) return fail_wrap("failed to count the printed pages", count.error());
    if (auto r = plan->pages->check_printed(*count); !r) return fail(r.error());
  }
  auto finished = finish::finish_pdf(*printed, plan->options, limits);
  if (!finished) return finished;
  request_logger(logger_, ctx)
      .info()
      .boolean("encrypted", plan->options.encryption.has_value())
      .boolean("compressed", plan->options.compress)
      .boolean("linearized", plan->options.linearize)
      .str("pages", plan->pages ? plan->pages->browser_form() : "")
      .num("input_size_bytes", static_cast<std::int64_t>(printed->size()))
      .num("output_size_bytes", static_cast<std::int64_t>(finished->size()))
      .dur("duration", std::chrono::steady_clock::now() - start)
      .msg("PDF finished");
  return finished;
}

void Generator::save_intermediate_html(const std::string& path, std::string_view page) const {
  if (path.empty()) return;
  if (auto w = write_file(path, page); !w) {
    logger_.error().err(w.error()).str("path", path).msg("Failed to save intermediate HTML");
  }
}

// Overwrites both date fields with the text to print, so it must run before the header and footer
// are copied into the template data or handed to print.
void Generator::format_dates(records::HeaderConfig& header, records::FooterConfig& footer,
                             const std::string& zone, const locale::Formatter& formatter,
                             const log::Logger& log, RenderWarnings& warnings) const {
  const std::string& header_zone = header.timezone.empty() ? zone : header.timezone;
  const std::string& footer_zone = footer.timezone.empty() ? zone : footer.timezone;
  // A zone matters only where the current time is shown.
  auto check_zone = [&](bool show, const std::string& fixed, const std::string& name) {
    // A fixed date needs no zone, and an empty name is no mistake, so neither gives a warning.
    if (show && fixed.empty() && !name.empty() && !find_location(name)) {
      warnings.add(warning::kUnknownZone, name);
    }
  };
  check_zone(header.show_date, header.date, header_zone);
  // Skips the footer only when the header's check has already covered the same zone, so one bad
  // name shared by both shown dates gives one warning, not two. If the header is hidden or has a
  // fixed date, its check said nothing and the footer is checked itself.
  if (footer_zone != header_zone || !header.show_date || !header.date.empty()) {
    check_zone(footer.show_date, footer.date, footer_zone);
  }
  // Has to follow both zone checks: they test whether header.date is empty, and this assignment
  // replaces it.
  header.date = format_config_date(header.show_date, header.date, header.date_format, header_zone,
                                   formatter, log);
  footer.date = format_config_date(footer.show_date, footer.date, footer.date_format, footer_zone,
                                   formatter, log);
}

Result<> Generator::check_before_print(const records::PDFOptions& options,
                                       const engine::SkippedContent& skipped, bool strict,
                                       RenderWarnings& warnings) const {
  if (!engine::resolve_print_layout(options, defaults_.get()).paper_known) {
    warnings.add(warning::kUnknownPaper, options.format);
  }
  warnings.add_counted(warning::kCodeNotDrawn, skipped.undrawn(), skipped.undrawn_codes());
  // Looks at the whole collection, so warnings added earlier, such as an unknown zone from
  // format_dates, stop a strict request as well as the two added here.
  if (strict && !warnings.empty()) {
    return fail("the page would leave content out: " + warnings.summary(), ErrorKind::BadInput);
  }
  return {};
}

Result<std::string> Generator::print(const ContextPtr& ctx, std::string_view page,
                                     const records::PDFOptions& options,
                                     const records::HeaderConfig& header,
                                     const records::FooterConfig& footer,
                                     const locale::PaginationLabels& labels,
                                     std::string_view locale, engine::SkippedContent& skipped,
                                     const engine::LayoutPass* layout_pass) const {
  // Cleaning and the logo change these values, so print works on copies and the caller's header
  // and footer stay as they were. Both templates below must be built from the copies.
  records::HeaderConfig head = header;
  records::FooterConfig foot = footer;
  if (auto clean = clean_head_values(head, foot, sanitizer_, ctx); !clean) {
    return fail(clean.error());
  }
  if (!head.logo_base64.empty()) {
    auto logo = printable_logo(head.logo_base64, image_store_.get());
    if (!logo) {
      request_logger(logger_, ctx).warn().err(logo.error()).msg("Header logo left out");
    }
    // A logo that cannot be used becomes an empty string and the print goes on without it.
    head.logo_base64 = logo ? std::move(*logo) : std::string();
  }
  // A document of a batch prints in the batch's page (batch.cpp).
  engine::BatchPage* batch_page = batch_page_of(ctx);
  // With a batch page the pool is never asked and this result keeps its default state, which must
  // count as success in the test below. The loan is dereferenced only where there is no batch
  // page.
  Result<engine::BrowserPool::Loan> loan;
  if (!batch_page) loan = pool_->get(ctx);
  if (!loan) {
    // No browser within the request's time, or a pool that is closing: the
    // service is busy, not broken. A client that left stays a cancellation.
    const Error& e = loan.error();
    return fail_wrap("failed to get browser", e,
                     is_canceled(e) ? ErrorKind::Unspecified : ErrorKind::Unavailable);
  }
  // The loan hands the browser back on every way out, an exception included.
  engine::RenderEnv env{request_logger(logger_, ctx), defaults_.get(), image_store_, &skipped,
                        layout_pass, output_budget_};
  // Header and footer line up with the margins the page prints with.
  engine::PrintLayout layout = engine::resolve_print_layout(options, defaults_.get());
  HeadPlacement heads{
      {layout.margin_top, layout.margin_bottom, layout.margin_left, layout.margin_right},
      std::string(locale)};
  const std::string header_template = build_header_template(head, heads);
  const std::string footer_template = build_footer_template(foot, labels, heads);
  auto pdf = batch_page ? batch_page->print(ctx, page, options, header_template, footer_template, env)
                        : engine::generate_with_browser(ctx, **loan, page, options, header_template,
                                                        footer_template, env);
  // Comes before the return and does not look at the result, so skipped content is reported for a
  // failed print too.
  skipped.report(env.logger);
  return pdf;
}

Result<std::string> Generator::generate(const ContextPtr& ctx, records::GenerateRequest req,
                                       RenderWarnings* warnings_out) const {
  const auto start = std::chrono::steady_clock::now();
  RenderWarnings own_warnings;
  RenderWarnings& warnings = warnings_out ? *warnings_out : own_warnings;
  // Measured now because req.html is replaced and later moved from.
  const auto input_size = static_cast<std::int64_t>(req.html.size());
  const std::string source = source_of(ctx);
  const log::Logger log = request_logger(logger_, ctx);
  engine::SkippedContent skipped;

  auto run = [&]() -> Result<std::string> {
    // The steps sit in a lambda so that each early return still reaches the log record at the end.
    auto plan = plan_finishing(req.pdf, req.header, req.options);
    if (!plan) return fail(plan.error());
    // Must precede the check, which reads the margins from these same options and should see the
    // values that will print.
    apply_defaults(req.options);
    if (auto ok = check_print_options(req.options,
                                      engine::resolve_print_layout(req.options, defaults_.get()));
        !ok) {
      return fail_wrap("invalid print options", ok.error());
    }
    auto clean = sanitizer_.sanitize(req.html, ctx);
    if (!clean) return fail_wrap("failed to sanitise content", clean.error());
    req.html = std::move(*clean);

    locale::Formatter formatter = locale::new_formatter(req.locale);
    format_dates(req.header, req.footer, req.timezone, formatter, log, warnings);

    // The sanitiser's output is already in the parser's normal form: parsing
    // it once more only pays when there are codes to draw.
    if (may_contain_components(req.html)) {
      // Three outcomes: the new HTML replaces the old, a stopping error ends the request, and any
      // other failure leaves req.html untouched so the document prints with its code elements
      // undrawn.
      if (auto processed =
              process_components(req.html, ctx, page_budget_, CodeForm::Image, &skipped)) {
        req.html = std::move(*processed);
      } else if (components_must_stop(processed.error())) {
        return fail_wrap("failed to process custom components", processed.error());
      } else {
        log.warn()
            .err(processed.error())
            .msg("Failed to process custom components in content, using original");
      }
    }

    TemplateData data;
    data.locale = req.locale;
    data.content = std::move(req.html);
    // Copied, not moved, because print needs the request's header and footer again after the
    // template has run.
    data.header = req.header;
    data.footer = req.footer;
    data.labels = formatter.get_pagination_labels();
    // The content runs as a template after it was sanitised, and what a
    // template prints is mark-up: a template comment or action could turn
    // sanitised attribute text into live elements. So whatever the template
    // changed is sanitised once more, and the page holds only sanitised
    // mark-up. (The first pass stays: it gives the template's parser and
    // escaper mark-up in normal form, as documents have always had.)
    auto resanitise = [&](std::string executed) -> Result<std::string> {
      if (executed == data.content) return executed;
      return sanitizer_.sanitize(executed, ctx);
    };
    auto page = template_builder_->build_html(
        data, tmpl::Limits{.max_output = page_budget_, .ctx = ctx}, resanitise);
    if (!page) return fail_wrap("template build failed", page.error());

    // Written before the strict check, so a request refused there still leaves its page on disk
    // for inspection.
    save_intermediate_html(req.output_html, *page);
    // Placed after the custom-element pass, which fills in the undrawn codes, and before print,
    // which would borrow a browser.
    if (auto r = check_before_print(req.options, skipped, req.strict, warnings); !r) {
      return fail(r.error());
    }
    auto printed =
        print(ctx, *page, req.options, req.header, req.footer, data.labels, data.locale, skipped);
    // Blocked loads are known only once the page has been loaded, and they are added even when
    // printing failed.
    warnings.add_counted(warning::kBlockedURL, skipped.blocked(), skipped.blocked_urls());
    return finish_printed(ctx, std::move(printed), *plan);
  };

  Result<std::string> result = run();

  auto duration = std::chrono::steady_clock::now() - start;
  const auto output_size = result ? static_cast<std::int64_t>(result->size()) : 0;
  auto event = result ? log.info() : log.error();
  if (!result) event.err(result.error());
  event.str("source", source)
      .num("input_size_bytes", input_size)
      .num("output_size_bytes", output_size)
      .boolean("success", result.has_value())
      .dur("duration", duration);
  // What the page left out, as the caller is told it.
  if (!warnings.empty()) event.str("warnings", warnings.summary());
  event.msg("PDF Generation Finished");
  return result;
}

}  // namespace vell::pdf
