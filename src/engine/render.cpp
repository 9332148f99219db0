#include "engine/render.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "cdp/page_prep.h"
#include "cdp/session.h"
#include "cdp/transport.h"
#include "core/ascii.h"
#include "core/base64.h"
#include "core/json.h"
#include "engine/data_uri.h"

namespace vell::engine {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Large reads keep the round trips for a long PDF few (one for most).
constexpr int kStreamChunk = 16 << 20;

// The only schemes a page may load by itself: they carry their content in
// the URL or in the page and reach neither the network nor the disk.
constexpr std::array<std::string_view, 3> kAllowedSchemes = {"data", "about", "blob"};

constexpr std::string_view kWaitLoad =
    "new Promise(function (resolve) {"
    " if (document.readyState === 'complete') { resolve(); return; }"
    " window.addEventListener('load', function () { resolve(); }, { once: true }); })";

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

// Answers the page's paused requests on a thread of its own, from Fetch.enable
// until stop(). Requests still queued when it stops are answered first.
class Interceptor {
 public:
  Interceptor(cdp::PageSession& page, const RenderEnv& env)
      : page_(page), env_(env), stop_(Context::with_cancel(Context::background())) {}
  ~Interceptor() { stop(); }

  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stop_->cancel();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    while (true) {
      auto event = page_.next_event(stop_);
      if (!event || !*event) return;
      answer((*event)->params);
    }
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
  ContextPtr stop_;
  std::thread thread_;
};

// Every render's page, as it is opened (ahead of time, as a rule): script
// is off before any content arrives, because the content comes from our
// users' customers and a page that runs no script can open no socket,
// window or worker. The load wait still works: the protocol's own
// Runtime.evaluate is not page script. Interception is on from the start,
// its paused requests queued until the render's interceptor answers them.
const cdp::PageSetup& render_page_setup() {
  static const cdp::PageSetup kSetup{{"Fetch.requestPaused"},
                                     {{"Emulation.setScriptExecutionDisabled", R"({"value":true})"},
                                      {"Fetch.enable", R"({"patterns":[{"urlPattern":"*"}]})"}}};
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
  // The main frame of a page target has the target's id.
  std::string params = "{\"frameId\":" + quoted(page.target_id()) + ",\"html\":";
  cdp::append_json_string(params, html);
  params += '}';
  auto r = page.call(ctx, "Page.setDocumentContent", params);
  if (!r) return fail_wrap("failed to set content", r.error());
  return {};
}

Result<> wait_load(const ContextPtr& ctx, cdp::PageSession& page, const log::Logger& logger) {
  StepTimer t(logger, "load");
  auto r = page.call(ctx, "Runtime.evaluate",
                     "{\"expression\":" + quoted(kWaitLoad) + ",\"awaitPromise\":true}");
  if (!r) return fail_wrap("wait load failed", r.error());
  if (r->is_object() && r->get_object().contains("exceptionDetails")) {
    return fail_wrap("wait load failed", Error("the load check raised an exception"));
  }
  return {};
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
                             const log::Logger& logger) {
  StepTimer t(logger, "read");
  auto pdf = cdp::read_stream(ctx, page, handle, kStreamChunk);
  if (!pdf) return fail_wrap("failed to read pdf stream", pdf.error());
  return pdf;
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

PrintLayout resolve_print_layout(const records::PDFOptions& options,
                                 const config::PDFDefaults* defaults) {
  PrintLayout l;
  l.landscape = options.landscape;
  std::string name = options.format;
  const std::string lower = ascii::to_lower(name);
  constexpr std::string_view kLandscape = "-landscape";
  constexpr std::string_view kPortrait = "-portrait";
  if (lower.ends_with(kLandscape)) {
    l.landscape = true;
    name.resize(name.size() - kLandscape.size());
  } else if (lower.ends_with(kPortrait)) {
    l.landscape = false;
    name.resize(name.size() - kPortrait.size());
  }
  const config::PageDim* dim = nullptr;
  if (defaults) {
    auto it = defaults->formats.find(name);
    if (it != defaults->formats.end() && it->second.width != 0) dim = &it->second;
  }
  if (dim) {
    l.paper_width = dim->width;
    l.paper_height = dim->height;
  } else if (name == "Letter") {
    l.paper_width = 8.5;
    l.paper_height = 11;
  } else {
    l.paper_width = 8.27;
    l.paper_height = 11.69;
  }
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

  auto page = open_page(ctx, browser, logger);
  if (!page) return fail_wrap("failed to create page", page.error());

  Interceptor interceptor(**page, env);
  interceptor.start();
  auto finish = [&](Result<std::string> r) {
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
  auto stream = print_pdf(
      ctx, **page, print_to_pdf_params(options, layout, header_template, footer_template), logger);
  if (!stream) return finish(fail(stream.error()));
  return finish(read_pdf(ctx, **page, *stream, logger));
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
  auto stream = print_pdf(
      ctx, page, print_to_pdf_params(options, layout, header_template, footer_template), logger);
  if (!stream) return finish(fail(stream.error()));
  return finish(read_pdf(ctx, page, *stream, logger));
}

}  // namespace vell::engine
