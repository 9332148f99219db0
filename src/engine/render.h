// The browser engine (src/engine/): the pool of browsers and the printing of
// one finished page in one of them. It owns the page's life, its request
// interception and the print; it knows nothing of documents, templates or
// tables, which src/pdf/ builds and hands here as HTML and print options.
//
// Printing one finished HTML page to PDF in one browser lent by the pool:
// open page -> intercept requests -> set content -> wait for load ->
// (replan the page from its layout) -> print -> read stream -> stop
// interception -> close page. Each step is its own function, logs its
// duration at debug level and returns a Result.
//
// Pages run no script: it is switched off on every page before its content
// arrives, so nothing a request sends can open a socket, a window or a
// worker, whatever the browser's other defences.
//
// Every render has a fresh page of its own. The browser opens it ahead of
// time, when the previous render hands its page back, and closes the used
// page in the background afterwards (cdp/page_prep.h): a fresh page's
// renderer takes longer to come up than the rest of a one-page render.
//
// While the page loads, every request it makes is intercepted: a URL with a
// stored replacement image is answered with that image; data:, about: and
// blob: requests continue; everything else (http, https, file, ftp, ws,
// chrome, ...) fails at once with BlockedByClient, so a render never reaches
// the network or the server's own files, and a document naming any number
// of them loads as fast as one naming none. The load is the main frame's
// load event, as the protocol reports it. The page keeps the document it was
// given: its main frame's navigations are refused (interception aborts their
// requests, the protocol stops them) and its meta pragmas are switched off
// (http_equiv.h). The paused requests are answered on the connection's
// event thread, not on one of the render's own. The render never closes
// the browser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cdp/browser.h"
#include "cdp/session.h"
#include "config/image_store.h"
#include "config/pdf_defaults.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "engine/skipped.h"
#include "records/document_request.h"

namespace vell::engine {

// A look at the page, laid out, before it prints: the page loads in print
// media in a viewport `width` CSS pixels wide, `read` takes what it needs
// from the text of a DOMSnapshot.captureSnapshot reply, and `replan` gives
// the HTML to print instead, or nothing to print the page as it is.
struct LayoutPass {
  int width = 0;
  int height = 0;
  // Runs where the reply arrives (cdp::Connection::call_reading): quick,
  // and touching nothing but the pass's own state.
  std::function<void(std::string_view reply)> read;
  std::function<std::optional<std::string>()> replan;
};

// The most a render may print: a document beyond either is refused as too
// large (ErrorKind::TooLarge). The browser is asked for at most one page
// past the page budget, so a document of a million tiny pages costs what one
// of `max_pages + 1` does; the PDF is read back no further than the size
// budget. Neither is reached by any real invoice or statement.
struct OutputBudget {
  static constexpr int kDefaultMaxPages = 2000;
  static constexpr std::int64_t kDefaultMaxBytes = std::int64_t{100} << 20;
  int max_pages = kDefaultMaxPages;           // pages of one PDF
  std::int64_t max_bytes = kDefaultMaxBytes;  // bytes of one PDF
};

// What a render reads besides its own request; the generator holds these.
struct RenderEnv {
  log::Logger logger;
  const config::PDFDefaults* defaults = nullptr;  // may be absent
  std::shared_ptr<config::ImageStore> images;     // may be absent
  SkippedContent* skipped = nullptr;              // notes refused requests
  const LayoutPass* layout_pass = nullptr;        // none for most pages
  OutputBudget output;
};

// The pages of a PDF as the browser writes it: its page objects.
int count_pdf_pages(std::string_view pdf);

// The paper, margins and scale sent to Page.printToPDF (inches).
struct PrintLayout {
  bool landscape = false;
  double paper_width = 0;
  double paper_height = 0;
  double margin_top = 0;
  double margin_bottom = 0;
  double margin_left = 0;
  double margin_right = 0;
  double scale = 1;
  // False when the paper was named but no one knows the name: A4 instead.
  bool paper_known = true;
};

// The paper-size, margin and scale rules: a "-landscape"/"-portrait" suffix
// (any case; a space for the hyphen too) decides the orientation; the rest of
// the name is looked up exactly in the defaults' formats, then among the
// paper names of config/paper.h (A3, Legal, ...); anything else is A4. Zero margins become 0.8 (top, bottom) and 0.4 (sides);
// a zero scale becomes 1.
PrintLayout resolve_print_layout(const records::PDFOptions& options,
                                 const config::PDFDefaults* defaults);

// The parameters object of Page.printToPDF.
std::string print_to_pdf_params(const records::PDFOptions& options, const PrintLayout& layout,
                                std::string_view header_template, std::string_view footer_template);

// Prints `html` in `browser` (owned by the caller, used by no one else
// meanwhile) and returns the PDF bytes. Every step watches `ctx`. Errors:
// "failed to create page: %w", "failed to set content: %w", "wait load
// failed: %w", "pdf generation failed: %w", "failed to read pdf stream: %w";
// beyond the output budget "pdf generation failed: the document prints
// more than N pages (MAX_PDF_PAGES)" or "failed to read pdf stream: the PDF
// is larger than N bytes (MAX_PDF_SIZE)", both too large.
// The page is handed back for closing on every way out.
Result<std::string> generate_with_browser(const ContextPtr& ctx, cdp::Browser& browser,
                                          std::string_view html, const records::PDFOptions& options,
                                          std::string_view header_template,
                                          std::string_view footer_template, const RenderEnv& env);

// One page of one browser kept for a batch: its documents, which all come
// from one caller, print one after another in it, which saves each the
// fresh page (and renderer) a single render gets. The page is set up like
// every render's (script off, every request intercepted), and each
// document replaces the last one's content whole. Nothing carries over that
// the next document could read: no script ever runs to keep state, refused
// requests leave nothing to cache, and the print emulation of a layout pass
// is undone before the next document. Used by one batch at a time; the
// browser stays lent to that batch for the page's whole life.
class BatchPage {
 public:
  static Result<std::unique_ptr<BatchPage>> open(const ContextPtr& ctx, cdp::Browser& browser,
                                                 const log::Logger& logger);
  // Hands the page back to its browser for closing.
  ~BatchPage();
  BatchPage(const BatchPage&) = delete;
  BatchPage& operator=(const BatchPage&) = delete;

  // As generate_with_browser, in this page; the same errors.
  Result<std::string> print(const ContextPtr& ctx, std::string_view html,
                            const records::PDFOptions& options, std::string_view header_template,
                            std::string_view footer_template, const RenderEnv& env);

  // Documents printed in this page so far.
  std::size_t printed() const { return printed_; }

 private:
  BatchPage(cdp::Browser& browser, std::unique_ptr<cdp::PageSession> page,
            const log::Logger& logger);

  cdp::Browser& browser_;
  std::unique_ptr<cdp::PageSession> page_;
  log::Logger logger_;
  bool emulating_ = false;  // a layout pass left print emulation on
  std::size_t printed_ = 0;
};

}  // namespace vell::engine
