#include "engine/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>

#include "cdp/page_prep.h"
#include "cdp/session.h"
#include "cdp/transport.h"
#include "config/paper.h"
#include "core/ascii.h"
#include "core/base64.h"
#include "core/json.h"
#include "engine/data_uri.h"
#include "engine/http_equiv.h"

namespace vell::engine {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Large reads keep the round trips for a long PDF few (one for most).
constexpr int kStreamChunk = 16 << 20;

// The only schemes a page may load by itself: they carry their content in
// the URL or in the page and reach neither the network nor the disk.
constexpr std::array<std::string_view, 3> kAllowedSchemes = {"data", "about", "blob"};

std::string quoted(std::string_view s) {
  std::string out;
  cdp::append_json_string(out, s);
  return out;
}

std::string number(double v) {
  std::string out;
  json::append_number(out, v);
  return out;
}

std::string_view string_field(const json::Object& obj, std::string_view key) {
  if (const auto* v = obj.if_contains(key); v && v->is_string()) {
    return {v->get_string().data(), v->get_string().size()};
  }
  return {};
}

// The scheme as a URL parser reports it: lower case; empty when the text has
// none ("FILE:" is "file:").
std::string url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme.push_back(ascii::to_lower(static_cast<char>(c)));
  }
  return scheme;
}

// Times one step of the render for the debug log.
class StepTimer {
 public:
  StepTimer(const log::Logger& logger, std::string_view step)
      : logger_(logger), step_(step), start_(Clock::now()) {}
  ~StepTimer() {
    logger_.debug().str("step", step_).dur("duration", Clock::now() - start_).msg("Render step");
  }

 private:
  const log::Logger& logger_;
  std::string_view step_;
  Clock::time_point start_;
};

// Answers the page's paused requests, and refuses its main frame every
// navigation away from the document it was given, on the connection's
// event thread from start() until stop(). Events held before start() are
// answered first; stop() waits for those already being answered.
class Interceptor {
 public:
  Interceptor(cdp::PageSession& page, const RenderEnv& env) : page_(page), env_(env) {}
  ~Interceptor() { stop(); }

  void start() {
    started_ = true;
    page_.set_handler([this](const cdp::Event& e) {
      if (e.method == "Fetch.requestPaused") {
        answer(e.params);
      } else if (e.method == "Page.frameRequestedNavigation") {
        refuse_navigation(e.params);
      }
    });
  }
  void stop() {
    if (!started_) return;
    started_ = false;
    page_.clear_handler();
  }

 private:
  // A meta refresh or a link target of the main frame would replace the
  // document before it prints (an empty page, or a print that fails as the
  // target navigates): the navigation is stopped before it commits.
  void refuse_navigation(const json::Value& params) {
    if (!params.is_object()) return;
    const auto* frame = params.get_object().if_contains("frameId");
    if (!frame || !frame->is_string() || frame->get_string() != page_.target_id()) return;
    env_.logger.debug().msg("Refused a navigation of the page");
    (void)page_.send("Page.stopLoading", "{}");
  }

  void answer(const json::Value& params) {
    if (!params.is_object()) return;
    const auto& p = params.get_object();
    const auto* id = p.if_contains("requestId");
    const auto* request = p.if_contains("request");
    if (!id || !id->is_string()) return;
    std::string request_id = quoted(id->get_string());
    std::string url;
    if (request && request->is_object()) {
      if (const auto* u = request->get_object().if_contains("url"); u && u->is_string()) {
        url = std::string(u->get_string());
      }
    }
    std::string scheme = url_scheme(url);
    env_.logger.debug().str("scheme", scheme).msg("Hijack Request");

    // The main frame's own document request is a navigation away from the
    // document: aborted, whatever its scheme, since a failed one would
    // print the browser's error page instead.
    if (string_field(p, "resourceType") == "Document" &&
        string_field(p, "frameId") == page_.target_id()) {
      env_.logger.debug().str("url", url).msg("Refused a navigation of the page");
      (void)page_.send("Fetch.failRequest",
                       fmt::format(R"({{"requestId":{},"errorReason":"Aborted"}})", request_id));
      return;
    }

    if (env_.images && fulfill_from_store(request_id, url)) return;

    for (auto allowed : kAllowedSchemes) {
      if (scheme == allowed) {
        (void)page_.send("Fetch.continueRequest", fmt::format(R"({{"requestId":{}}})", request_id));
        return;
      }
    }
    env_.logger.debug().str("url", url).msg("Blocked external resource");
    if (env_.skipped) env_.skipped->blocked_request(url);
    (void)page_.send(
        "Fetch.failRequest",
        fmt::format(R"({{"requestId":{},"errorReason":"BlockedByClient"}})", request_id));
  }

  // The store's table, taken once per render on first need instead of a
  // copy (and a stat of the file) for every request the page makes.
  const std::map<std::string, std::string>& replacements() {
    if (!replacements_) replacements_ = env_.images->get_replacements();
    return *replacements_;
  }

  bool fulfill_from_store(const std::string& request_id, const std::string& url) {
    const auto& table = replacements();
    auto it = table.find(url);
    if (it == table.end()) return false;
    auto image = parse_data_uri(it->second);
    if (!image) {
      env_.logger.error()
          .err(image.error())
          .str("url", url)
          .msg("Failed to parse replacement data URI");
      return false;
    }
    env_.logger.debug().str("url", url).msg("Serving replaced image");
    std::string body = fmt::format(
        R"({{"requestId":{},"responseCode":200,"responseHeaders":[{{"name":"Content-Type","value":{}}}],"body":")",
        request_id, quoted(image->media_type));
    base64::encode_append(body, image->data);
    body += "\"}";
    (void)page_.send("Fetch.fulfillRequest", body);
    return true;
  }

  cdp::PageSession& page_;
  const RenderEnv& env_;
  std::optional<std::map<std::string, std::string>> replacements_;
  bool started_ = false;
};

// Every render's page, as it is opened (ahead of time, as a rule): script
// is off before any content arrives, because the content comes from our
// users' customers and a page that runs no script can open no socket,
// window or worker. So the load is watched through the protocol's
// lifecycle events, never through a listener in the page, which would not
// run. Interception is on from the start, its paused requests (and
// navigations to refuse) held until the render's interceptor answers them.
const cdp::PageSetup& render_page_setup() {
  static const cdp::PageSetup kSetup{
      {"Page.lifecycleEvent"},
      {{"Emulation.setScriptExecutionDisabled", R"({"value":true})"},
       {"Fetch.enable", R"({"patterns":[{"urlPattern":"*"}]})"},
       {"Page.enable", "{}"},
       {"Page.setLifecycleEventsEnabled", R"({"enabled":true})"}},
      {"Fetch.requestPaused", "Page.frameRequestedNavigation"}};
  return kSetup;
}

// The page the browser prepared after its previous render, else a new one.
Result<std::unique_ptr<cdp::PageSession>> open_page(const ContextPtr& ctx, cdp::Browser& browser,
                                                    const log::Logger& logger) {
  StepTimer t(logger, "create");
  auto prepared = browser.pages().take(ctx, render_page_setup());
  if (!prepared) return fail(prepared.error());
  if (*prepared) return prepared;
  return cdp::PageSession::open(ctx, browser, render_page_setup());
}

Result<> set_content(const ContextPtr& ctx, cdp::PageSession& page, std::string_view html,
                     const log::Logger& logger) {
  StepTimer t(logger, "setdoc");
  std::string disarmed;
  if (has_http_equiv(html)) {
    disarmed = html;
    disarm_http_equiv(disarmed);
    html = disarmed;
  }
  // Lifecycle events so far are of the page's earlier document: the load
  // waited for is of this one.
  page.drop_events();
  // The main frame of a page target has the target's id.
  std::string params = "{\"frameId\":" + quoted(page.target_id()) + ",\"html\":";
  cdp::append_json_string(params, html);
  params += '}';
  auto r = page.call(ctx, "Page.setDocumentContent", params);
  if (!r) return fail_wrap("failed to set content", r.error());
  return {};
}

// Waits for the main frame's load event: it fires once every sub-resource
// has loaded or failed, and refused ones fail at once.
Result<> wait_load(const ContextPtr& ctx, cdp::PageSession& page, const log::Logger& logger) {
  StepTimer t(logger, "load");
  while (true) {
    if (auto e = ctx->err()) return fail_wrap("wait load failed", *e);
    auto event = page.next_event(ctx);
    if (!event) return fail_wrap("wait load failed", event.error());
    if (!*event) return fail_wrap("wait load failed", Error("the page closed"));
    const auto& params = (*event)->params;
    if (!params.is_object()) continue;
    const auto& p = params.get_object();
    if (string_field(p, "name") == "load" && string_field(p, "frameId") == page.target_id()) {
      return {};
    }
  }
}

// Lays the page out as it will print before its content arrives: print
// media, the printable width, no scrollbar taking part of it.
Result<> emulate_print_width(const ContextPtr& ctx, cdp::PageSession& page,
                             const LayoutPass& pass) {
  for (const auto& [method, params] :
       {std::pair<std::string_view, std::string>{"Emulation.setEmulatedMedia",
                                                 R"({"media":"print"})"},
        {"Emulation.setDeviceMetricsOverride",
         fmt::format(R"({{"width":{},"height":{},"deviceScaleFactor":1,"mobile":false}})",
                     pass.width, pass.height)},
        {"Emulation.setScrollbarsHidden", R"({"hidden":true})"}}) {
    if (auto r = page.call(ctx, method, params); !r) {
      return fail_wrap("failed to emulate the printed page", r.error());
    }
  }
  return {};
}

// The page to print instead of the loaded one, from its layout; nothing to
// print the loaded one.
Result<std::optional<std::string>> replan(const ContextPtr& ctx, cdp::PageSession& page,
                                          const LayoutPass& pass, const log::Logger& logger) {
  StepTimer t(logger, "layout");
  // A long page's snapshot is tens of megabytes: read where it arrives.
  auto read = page.call_reading(ctx, "DOMSnapshot.captureSnapshot", R"({"computedStyles":[]})",
                                [&](std::string_view reply) -> Result<> {
                                  pass.read(reply);
                                  return {};
                                });
  if (!read) return fail_wrap("failed to read the page layout", read.error());
  return pass.replan();
}

Result<std::string> print_pdf(const ContextPtr& ctx, cdp::PageSession& page,
                              const std::string& params, const log::Logger& logger) {
  StepTimer t(logger, "print");
  auto r = page.call(ctx, "Page.printToPDF", params);
  if (!r) return fail_wrap("pdf generation failed", r.error());
  const auto* stream = r->is_object() ? r->get_object().if_contains("stream") : nullptr;
  if (!stream || !stream->is_string()) {
    return fail_wrap("pdf generation failed", Error("no stream handle in the reply"));
  }
  return std::string(stream->get_string());
}

Result<std::string> read_pdf(const ContextPtr& ctx, cdp::PageSession& page, std::string_view handle,
                             const OutputBudget& budget, const log::Logger& logger) {
  StepTimer t(logger, "read");
  // Chunks no larger than the budget, so that little is read past it.
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(budget.max_bytes, 0));
  const int chunk = static_cast<int>(std::min<std::size_t>(kStreamChunk, limit + 1));
  auto pdf = cdp::read_stream(ctx, page, handle, chunk, limit);
  if (!pdf) return fail_wrap("failed to read pdf stream", pdf.error());
  return pdf;
}

Error too_many_pages(int max_pages) {
  return wrap("pdf generation failed",
              Error(fmt::format("the document prints more than {} pages (MAX_PDF_PAGES)", max_pages),
                    ErrorKind::TooLarge));
}

// Whether the page prints within the page budget, asked of the browser by
// printing only the first page past it: the browser refuses a range beyond
// the document at once, and a document of a million tiny pages costs one
// page instead of the budget's worth (a print of pages 1 to N lays out and
// draws all N, in time that grows with the whole document's length).
Result<> check_page_budget(const ContextPtr& ctx, cdp::PageSession& page,
                           const records::PDFOptions& options, const PrintLayout& layout,
                           std::string_view header_template, std::string_view footer_template,
                           int max_pages, const log::Logger& logger) {
  StepTimer t(logger, "pages");
  records::PDFOptions probe = options;
  probe.page_ranges = std::to_string(max_pages + 1);
  auto r = page.call(ctx, "Page.printToPDF",
                     print_to_pdf_params(probe, layout, header_template, footer_template));
  if (r) return fail(too_many_pages(max_pages));
  if (r.error().what().find("Page range exceeds page count") != std::string::npos) return {};
  return fail_wrap("pdf generation failed", r.error());
}

// Stops the interception and hands the page back to its browser, which
// closes it in the background once the next render's page is open.
void close_page(cdp::Browser& browser, std::unique_ptr<cdp::PageSession> page,
                Interceptor& interceptor, const log::Logger& logger) {
  StepTimer t(logger, "close");
  interceptor.stop();
  browser.pages().recycle(std::move(page));
}

}  // namespace

int count_pdf_pages(std::string_view pdf) {
  // Each page is one object of type /Page ("/Pages" are the tree's nodes);
  // the browser compresses page content, so the words occur nowhere else.
  int pages = 0;
  for (std::string_view key : {"/Type /Page", "/Type/Page"}) {
    for (auto at = pdf.find(key); at != std::string_view::npos; at = pdf.find(key, at + 1)) {
      auto next = at + key.size();
      if (next == pdf.size() || pdf[next] != 's') ++pages;
    }
  }
  return pages;
}

PrintLayout resolve_print_layout(const records::PDFOptions& options,
                                 const config::PDFDefaults* defaults) {
  PrintLayout l;
  l.landscape = options.landscape;
  std::string name = options.format;
  const std::string lower = ascii::to_lower(name);
  // "A4-landscape", and "A4 landscape" as a table's @page rule says it.
  for (std::string_view sep : {"-", " "}) {
    std::string landscape = std::string(sep) + "landscape";
    std::string portrait = std::string(sep) + "portrait";
    if (lower.ends_with(landscape)) {
      l.landscape = true;
      name.resize(name.size() - landscape.size());
      break;
    }
    if (lower.ends_with(portrait)) {
      l.landscape = false;
      name.resize(name.size() - portrait.size());
      break;
    }
  }
  std::optional<config::PageDim> dim;
  if (defaults) {
    auto it = defaults->formats.find(name);
    if (it != defaults->formats.end() && it->second.width != 0) dim = it->second;
  }
  if (!dim) dim = config::paper_size(name);
  if (!dim) {
    l.paper_known = name.empty();
    dim = config::paper_size("A4");
  }
  l.paper_width = dim->width;
  l.paper_height = dim->height;
  auto or_default = [](double v, double d) { return v == 0 ? d : v; };
  l.margin_top = or_default(options.margin_top, 0.8);
  l.margin_bottom = or_default(options.margin_bottom, 0.8);
  l.margin_left = or_default(options.margin_left, 0.4);
  l.margin_right = or_default(options.margin_right, 0.4);
  l.scale = or_default(options.scale, 1);
  return l;
}

std::string print_to_pdf_params(const records::PDFOptions& options, const PrintLayout& l,
                                std::string_view header_template,
                                std::string_view footer_template) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string p = fmt::format(
      R"({{"landscape":{},"displayHeaderFooter":true,"printBackground":{},"scale":{},)"
      R"("paperWidth":{},"paperHeight":{},"marginTop":{},"marginBottom":{},"marginLeft":{},)"
      R"("marginRight":{},"preferCSSPageSize":{},"transferMode":"ReturnAsStream",)",
      flag(l.landscape), flag(options.print_background), number(l.scale), number(l.paper_width),
      number(l.paper_height), number(l.margin_top), number(l.margin_bottom), number(l.margin_left),
      number(l.margin_right), flag(options.prefer_css_page_size));
  // Current Chromium tags PDFs and adds an outline unless told not to: a
  // 40-page table grows about 15 times and prints a quarter slower, so only
  // a request that asks for a tagged PDF gets the structure tree and the
  // outline (the page's title and lang become the PDF's title and language).
  p += fmt::format(R"("generateTaggedPDF":{0},"generateDocumentOutline":{0},)",
                   flag(options.tagged));
  if (!options.page_ranges.empty()) {
    p += "\"pageRanges\":";
    cdp::append_json_string(p, options.page_ranges);
    p += ',';
  }
  p += "\"headerTemplate\":";
  cdp::append_json_string(p, header_template);
  p += ",\"footerTemplate\":";
  cdp::append_json_string(p, footer_template);
  p += '}';
  return p;
}

Result<std::string> generate_with_browser(const ContextPtr& ctx, cdp::Browser& browser,
                                          std::string_view html, const records::PDFOptions& options,
                                          std::string_view header_template,
                                          std::string_view footer_template, const RenderEnv& env) {
  const log::Logger& logger = env.logger;
  logger.debug().str("html", html).msg("HTML Content to Browser");

  // A render that failed for any reason but its own size may have met a
  // browser that stopped answering: the pool asks before lending it again.
  auto suspect = [&](const Result<std::string>& r) {
    if (!r && r.error().kind_or(ErrorKind::Internal) != ErrorKind::TooLarge) browser.mark_suspect();
  };
  auto page = open_page(ctx, browser, logger);
  if (!page) {
    Result<std::string> failed = fail_wrap("failed to create page", page.error());
    suspect(failed);
    return failed;
  }

  Interceptor interceptor(**page, env);
  interceptor.start();
  auto finish = [&](Result<std::string> r) {
    suspect(r);
    close_page(browser, std::move(*page), interceptor, logger);
    return r;
  };
  const LayoutPass* pass = env.layout_pass;
  if (pass) {
    if (auto r = emulate_print_width(ctx, **page, *pass); !r) return finish(fail(r.error()));
  }
  if (auto r = set_content(ctx, **page, html, logger); !r) return finish(fail(r.error()));
  if (auto r = wait_load(ctx, **page, logger); !r) return finish(fail(r.error()));
  if (pass) {
    auto replanned = replan(ctx, **page, *pass, logger);
    if (!replanned) return finish(fail(replanned.error()));
    if (*replanned) {
      if (auto r = set_content(ctx, **page, **replanned, logger); !r)
        return finish(fail(r.error()));
      if (auto r = wait_load(ctx, **page, logger); !r) return finish(fail(r.error()));
    }
  }

  PrintLayout layout = resolve_print_layout(options, env.defaults);
  const int max_pages = std::max(env.output.max_pages, 0);
  if (auto r = check_page_budget(ctx, **page, options, layout, header_template, footer_template,
                                 max_pages, logger);
      !r) {
    return finish(fail(r.error()));
  }
  auto stream = print_pdf(
      ctx, **page, print_to_pdf_params(options, layout, header_template, footer_template), logger);
  if (!stream) return finish(fail(stream.error()));
  auto pdf = read_pdf(ctx, **page, *stream, env.output, logger);
  if (pdf && count_pdf_pages(*pdf) > max_pages) return finish(fail(too_many_pages(max_pages)));
  return finish(std::move(pdf));
}

namespace {

// Undoes what emulate_print_width set, so that the next document lays out
// as a page that had none.
Result<> clear_print_width(const ContextPtr& ctx, cdp::PageSession& page) {
  for (const auto& [method, params] :
       {std::pair<std::string_view, std::string_view>{"Emulation.setEmulatedMedia",
                                                      R"({"media":""})"},
        {"Emulation.clearDeviceMetricsOverride", "{}"},
        {"Emulation.setScrollbarsHidden", R"({"hidden":false})"}}) {
    if (auto r = page.call(ctx, method, params); !r) {
      return fail_wrap("failed to reset the page", r.error());
    }
  }
  return {};
}

}  // namespace

BatchPage::BatchPage(cdp::Browser& browser, std::unique_ptr<cdp::PageSession> page,
                     const log::Logger& logger)
    : browser_(browser), page_(std::move(page)), logger_(logger) {}

Result<std::unique_ptr<BatchPage>> BatchPage::open(const ContextPtr& ctx, cdp::Browser& browser,
                                                   const log::Logger& logger) {
  auto page = open_page(ctx, browser, logger);
  if (!page) return fail_wrap("failed to create page", page.error());
  return std::unique_ptr<BatchPage>(new BatchPage(browser, std::move(*page), logger));
}

BatchPage::~BatchPage() {
  StepTimer t(logger_, "close");
  browser_.pages().recycle(std::move(page_));
}

Result<std::string> BatchPage::print(const ContextPtr& ctx, std::string_view html,
                                     const records::PDFOptions& options,
                                     std::string_view header_template,
                                     std::string_view footer_template, const RenderEnv& env) {
  const log::Logger& logger = env.logger;
  logger.debug().str("html", html).msg("HTML Content to Browser");
  cdp::PageSession& page = *page_;
  // This document's interception: its own image table and notes of what
  // the page left out.
  Interceptor interceptor(page, env);
  interceptor.start();
  auto finish = [&](Result<std::string> r) {
    interceptor.stop();
    // As for a single render: a failure other than the document's own size
    // may have met a browser that stopped answering.
    if (!r && r.error().kind_or(ErrorKind::Internal) != ErrorKind::TooLarge) {
      browser_.mark_suspect();
    }
    if (r) ++printed_;
    return r;
  };
  const LayoutPass* pass = env.layout_pass;
  if (pass) {
    emulating_ = true;
    if (auto r = emulate_print_width(ctx, page, *pass); !r) return finish(fail(r.error()));
  } else if (emulating_) {
    if (auto r = clear_print_width(ctx, page); !r) return finish(fail(r.error()));
    emulating_ = false;
  }
  if (auto r = set_content(ctx, page, html, logger); !r) return finish(fail(r.error()));
  if (auto r = wait_load(ctx, page, logger); !r) return finish(fail(r.error()));
  if (pass) {
    auto replanned = replan(ctx, page, *pass, logger);
    if (!replanned) return finish(fail(replanned.error()));
    if (*replanned) {
      if (auto r = set_content(ctx, page, **replanned, logger); !r) return finish(fail(r.error()));
      if (auto r = wait_load(ctx, page, logger); !r) return finish(fail(r.error()));
    }
  }
  PrintLayout layout = resolve_print_layout(options, env.defaults);
  const int max_pages = std::max(env.output.max_pages, 0);
  if (auto r = check_page_budget(ctx, page, options, layout, header_template, footer_template,
                                 max_pages, logger);
      !r) {
    return finish(fail(r.error()));
  }
  auto stream = print_pdf(
      ctx, page, print_to_pdf_params(options, layout, header_template, footer_template), logger);
  if (!stream) return finish(fail(stream.error()));
  auto pdf = read_pdf(ctx, page, *stream, env.output, logger);
  if (pdf && count_pdf_pages(*pdf) > max_pages) return finish(fail(too_many_pages(max_pages)));
  return finish(std::move(pdf));
}

}  // namespace vell::engine
