// The generator: the engine's central object. It holds the browser pool, the
// page templates, the page defaults, the image store, the logger and the
// sanitising policy, and every render goes through it:
//   sanitise -> page defaults -> dates -> custom elements -> page template
//   -> (intermediate file) -> borrow a browser -> print -> hand it back.
// Created once; read-only afterwards, so one instance serves all requests.
//
// The table methods are defined in table_documents.cpp, over the table
// library (pdf/tables/), which knows nothing of the generator.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/image_store.h"
#include "config/pdf_defaults.h"
#include "core/context.h"
#include "core/error.h"
#include "core/log.h"
#include "core/warnings.h"
#include "engine/pool.h"
#include "engine/render.h"
#include "finish/archive.h"
#include "finish/plan.h"
#include "html/sanitize.h"
#include "locale/formatter.h"
#include "pdf/template.h"
#include "records/batch_request.h"
#include "records/document_request.h"
#include "records/table_request.h"

namespace vell::pdf {

// The render context carries where a request came from under this key: the
// client address for HTTP requests, "CLI" for the command line.
struct SourceKey {
  ContextKey key;
};
inline constexpr SourceKey kSourceKey{ContextKey{"source"}};

// A child of `parent` carrying the render source.
ContextPtr with_source(const ContextPtr& parent, std::string source);
// The render source of `ctx`, "unknown" when absent.
std::string source_of(const ContextPtr& ctx);

// The page a batch prints its documents in, carried by the context of each
// of its documents (batch.cpp); null outside a batch.
engine::BatchPage* batch_page_of(const ContextPtr& ctx);

// How far one request may expand: the text its content template prints,
// the table built from its data and the codes drawn into its page each stay
// within this many bytes, so a small request cannot make the server or the
// browser hold a huge page. The service sizes it from its body limit.
inline constexpr std::size_t kDefaultPageBudget = std::size_t{64} << 20;
// kPageBudgetFactor times the body limit, and never below kMinPageBudget.
inline constexpr std::size_t kPageBudgetFactor = 8;
inline constexpr std::size_t kMinPageBudget = std::size_t{16} << 20;
std::size_t page_budget_for(std::int64_t max_content_size);

// The print options a request may print with, after the page defaults:
// scale 0.1 to 2, no negative margin, and margins that leave room on the
// paper (unless the page's CSS size is preferred). The error, bad_input,
// names the option.
Result<> check_print_options(const records::PDFOptions& options, const engine::PrintLayout& layout);

class Generator {
 public:
  // Never fails. Pool and template builder are required; defaults and store
  // may be null.
  static std::shared_ptr<Generator> new_generator(
      std::shared_ptr<engine::BrowserPool> pool, std::shared_ptr<TemplateBuilder> template_builder,
      std::shared_ptr<const config::PDFDefaults> defaults,
      std::shared_ptr<config::ImageStore> image_store, log::Logger logger,
      std::size_t page_budget = kDefaultPageBudget);

  // The most one PDF may have (engine::OutputBudget); set before use.
  void set_output_budget(engine::OutputBudget budget) { output_budget_ = budget; }

  // A document request to PDF bytes. The request is taken by value.
  // What the page left out or fell back on is added to `warnings` when
  // given. A strict request with any such warning known before printing
  // fails then (kind bad_input), without a browser; one refused load only
  // shows while the page loads, so that page is printed and the caller, who
  // sees the warning, discards it.
  Result<std::string> generate(const ContextPtr& ctx, records::GenerateRequest req,
                               RenderWarnings* warnings = nullptr) const;

  // Table documents (table_documents.cpp), with warnings as generate's.
  Result<std::string> generate_table_data_pdf(const ContextPtr& ctx, records::TableDataRequest req,
                                              RenderWarnings* warnings = nullptr) const;
  Result<std::string> generate_table_pdf(const ContextPtr& ctx, records::TableHTMLRequest req,
                                         RenderWarnings* warnings = nullptr) const;
  Result<std::string> generate_csv_data_pdf(const ContextPtr& ctx, records::CSVDataRequest req,
                                            RenderWarnings* warnings = nullptr) const;

  // Batches (batch.cpp): every document through its own kind's method, in
  // order, so each passes the checks, budgets and sanitising of a single
  // request. A failing document stops the batch; its error names its index
  // ("documents[3]: ...") and keeps its kind. The finishing asked of the
  // whole batch is checked before anything prints.
  //
  // One PDF of every document, one outline entry each (its name, else
  // "Document <n>"), finished with the batch's "pdf"; all documents together
  // stay within the page budget.
  Result<std::string> generate_batch_pdf(const ContextPtr& ctx, records::BatchRequest req) const;
  // A ZIP archive of one PDF per document, written to `sink` as each is
  // printed, under names made safe and unique (finish::zip_entry_name).
  // Returns the number of bytes written.
  Result<std::size_t> generate_batch_zip(const ContextPtr& ctx, records::BatchRequest req,
                                         const finish::ZipWriter::Sink& sink) const;

  const log::Logger& logger() const { return logger_; }

 private:
  Generator(std::shared_ptr<engine::BrowserPool> pool,
            std::shared_ptr<TemplateBuilder> template_builder,
            std::shared_ptr<const config::PDFDefaults> defaults,
            std::shared_ptr<config::ImageStore> image_store, log::Logger logger,
            std::size_t page_budget);

  void apply_defaults(records::PDFOptions& options) const;
  // The request's "pdf" object as finishing steps, checked before anything
  // is printed; none when the request has none (and then nothing is done
  // after printing). Page ranges go to the browser through `options`.
  static Result<std::optional<finish::Plan>> plan_finishing(
      const std::optional<records::PDFFinishing>& pdf, const records::HeaderConfig& header,
      records::PDFOptions& options);
  // The printed PDF finished as planned: page ranges checked against what
  // the browser printed, then properties, encryption and compression, under
  // the request's deadline and page budget. Says what it did in one record
  // (that encryption was asked, never a password).
  Result<std::string> finish_printed(const ContextPtr& ctx, Result<std::string> printed,
                                     const std::optional<finish::Plan>& plan) const;
  // Writes the intermediate page when asked; a failure is logged only.
  void save_intermediate_html(const std::string& path, std::string_view page) const;
  // Header and footer dates, each in its own zone or else `zone`; a zone
  // that falls back to local time is a warning.
  void format_dates(records::HeaderConfig& header, records::FooterConfig& footer,
                    const std::string& zone, const locale::Formatter& formatter,
                    const log::Logger& log, RenderWarnings& warnings) const;
  // The warnings known before printing (an unknown paper, codes not drawn);
  // for a strict request with any warning at all, the error that stops it.
  Result<> check_before_print(const records::PDFOptions& options,
                              const engine::SkippedContent& skipped, bool strict,
                              RenderWarnings& warnings) const;
  // What the two table methods hand to the shared table steps.
  struct TablePage {
    std::string markup;
    std::string_view components_warning;
    std::string locale;  // after the "en-US" default
    std::string timezone;
    records::HeaderConfig header;
    records::FooterConfig footer;
    std::string page_format;  // after the "A4" default
    bool landscape = false;
    bool tagged = false;
    bool strict = false;
    std::string output_html;
    std::optional<records::PDFFinishing> pdf;
    bool prefix_template_error = true;
    // Our builder wrote the table, so a long one may print a page at a time.
    bool built_table = false;
  };
  // The page settings both table requests carry, with the table defaults.
  template <class Request>
  static TablePage table_page_of(Request& req, std::string markup,
                                 std::string_view components_warning, bool prefix_template_error);
  // Custom elements -> dates -> table page -> intermediate file -> print.
  Result<std::string> render_table_page(const ContextPtr& ctx, TablePage page,
                                        RenderWarnings& warnings) const;
  // The refusals of a batch that cost no render.
  static Result<> check_batch(const records::BatchRequest& req);
  // The browser and page a batch prints in (batch.cpp).
  struct BatchSession;
  Result<std::unique_ptr<BatchSession>> open_batch_session(const ContextPtr& ctx) const;
  // One document of a batch through its kind's method.
  Result<std::string> generate_batch_document(const ContextPtr& ctx,
                                              records::BatchDocumentRequest req) const;
  // Borrows a browser, prints, and hands the browser back on every way out.
  // `locale` is the page's language, which the header and footer print in.
  // What the page left out (`skipped`, with the codes the custom-element
  // pass could not draw) is reported in one warning record. A layout pass
  // may replace the page once it is laid out (render.h).
  Result<std::string> print(const ContextPtr& ctx, std::string_view page,
                            const records::PDFOptions& options, const records::HeaderConfig& header,
                            const records::FooterConfig& footer,
                            const locale::PaginationLabels& labels, std::string_view locale,
                            engine::SkippedContent& skipped,
                            const engine::LayoutPass* layout_pass = nullptr) const;

  std::shared_ptr<engine::BrowserPool> pool_;
  std::shared_ptr<TemplateBuilder> template_builder_;
  std::shared_ptr<const config::PDFDefaults> defaults_;
  std::shared_ptr<config::ImageStore> image_store_;
  log::Logger logger_;
  std::size_t page_budget_;
  engine::OutputBudget output_budget_;
  html::Sanitizer sanitizer_;
};

}  // namespace vell::pdf
