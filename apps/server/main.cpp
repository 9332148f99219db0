// server: the HTTP JSON service that renders documents, tables and barcodes.
// Start-up: logger -> config -> level -> browser pool -> page defaults ->
// image store -> templates -> generator -> handler and router -> serve.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "api/auth.h"
#include "api/handler.h"
#include "api/metrics.h"
#include "api/router_setup.h"
#include "config/command_line.h"
#include "config/config.h"
#include "config/data_dirs.h"
#include "config/image_store.h"
#include "config/pdf_defaults.h"
#include "config/resolver.h"
#include "core/context.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/version.h"
#include "engine/pool.h"
#include "http/server.h"
#include "http/signals.h"
#include "pdf/generator.h"
#include "pdf/template.h"

using namespace vell;

// A request or reply this large means a render of many pages, whose
// intermediate documents leave tens of MiB free in malloc's arenas.
constexpr std::size_t kTrimAfterBytes = 256 * 1024;

void raise_open_file_limit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
}

int main(int argc, char** argv) {
  if (auto exit_status = config::server_command_line(argc, argv)) return *exit_status;

  // Before any thread exists, so that every thread leaves SIGINT and SIGTERM
  // to the one that shuts the server down gracefully.
  http::block_stop_signals();
  // Connections and browsers both need descriptors: take what the system
  // allows rather than the historical default of 1024.
  raise_open_file_limit();
  map_large_allocations();

  // A stalled log pipe must not stall the connections that log.
  (void)log::start_writer_thread();
  log::Logger logger(log::format_from_env());
  logger.info().str("version", kVersion).msg("Starting PDF Service");

  auto cfg = config::load_config();
  if (!cfg) logger.fatal().err(cfg.error()).msg("Failed to parse configuration");
  if (auto valid = config::validate_server_config(*cfg); !valid) {
    logger.fatal().err(valid.error()).msg("Invalid configuration");
  }
  log::set_level(config::parse_log_level(cfg->log_level));

  logger.info().num("size", cfg->browser_pool_size).msg("Initializing browser pool");
  // Serving starts with the first browser; the others join as they come up.
  auto pool = engine::BrowserPool::new_browser_pool(
      cfg->browser_pool_size, cfg->chromium_path, logger, engine::BrowserPool::Start::FirstReady,
      cfg->browser_sandbox ? cdp::SandboxMode::Automatic : cdp::SandboxMode::Off);
  if (!pool) logger.fatal().err(pool.error()).msg("Failed to initialize browser pool");

  std::shared_ptr<api::KeyRing> keys;
  if (!cfg->api_keys.empty() || !cfg->api_keys_file.empty()) {
    auto ring = api::KeyRing::create(cfg->api_keys, cfg->api_keys_file, logger);
    if (!ring) logger.fatal().err(ring.error()).msg("Invalid API keys");
    keys = std::move(*ring);
    logger.info().msg("API keys required on every route but the probes");
  }

  std::shared_ptr<const config::PDFDefaults> defaults;
  if (auto d = config::load_pdf_defaults(config::kPDFDefaultsFile)) {
    defaults = std::make_shared<const config::PDFDefaults>(std::move(*d));
  } else if (!std::filesystem::exists(config::resolve_config_path(config::kPDFDefaultsFile))) {
    // The file is optional: its absence is the ordinary case.
    logger.info().msg("No pdf_defaults.json, using built-in defaults");
  } else {
    logger.warn().err(d.error()).msg("Failed to load pdf_defaults.json, using built-in defaults");
  }

  std::shared_ptr<config::ImageStore> images;
  if (auto s = config::ImageStore::new_image_store("image_replacements.json")) {
    images = std::move(*s);
  } else {
    logger.warn().err(s.error()).msg("Failed to load image replacements, feature disabled");
  }

  auto templates_dir = config::find_templates_dir(cfg->templates_dir, "set TEMPLATES_DIR");
  if (!templates_dir) {
    logger.fatal().err(templates_dir.error()).msg("Failed to initialize template builder");
  }
  auto templates =
      pdf::new_template_builder(*templates_dir, config::find_assets_dir(cfg->assets_dir));
  if (!templates)
    logger.fatal().err(templates.error()).msg("Failed to initialize template builder");

  auto generator = pdf::Generator::new_generator(
      *pool, std::make_shared<pdf::TemplateBuilder>(std::move(*templates)), defaults, images,
      logger, pdf::page_budget_for(cfg->max_content_size));
  generator->set_output_budget({cfg->max_pdf_pages, cfg->max_pdf_size});

  auto metrics = std::make_shared<api::Metrics>();
  auto handler = api::new_handler(generator, *pool, logger, metrics);
  handler->set_batch_limits({
      .max_documents = static_cast<std::size_t>(cfg->batch_max_documents),
      .max_archive_bytes = pdf::page_budget_for(cfg->max_content_size),
  });
  http::Handler routes = api::new_router(handler, *cfg, logger, keys)->handler();
  ArenaTrimmer trimmer;
  // Each request's context ends PDF_TIMEOUT after its first byte (the
  // server sets it): a page that hangs holds a browser for at most that long.
  const http::ServerOptions options =
      api::new_server_options(*cfg, logger, metrics, [handler] { return handler->draining(); });
  if (options.max_connections < static_cast<std::size_t>(cfg->max_connections)) {
    logger.warn()
        .num("max_connections", static_cast<std::int64_t>(options.max_connections))
        .msg("Connection cap lowered to fit the open-file limit");
  }
  http::Server server(
      [routes, &trimmer](http::Response& w, http::Request& r) {
        routes(w, r);
        if (r.body.size() + w.body().size() >= kTrimAfterBytes) trimmer.request();
      },
      options);
  handler->watch_server(&server);

  const std::string address = ":" + cfg->server_port;
  if (auto l = server.listen(address); !l) logger.fatal().err(l.error()).msg("Server failed");

  // Orchestrators stop services with SIGTERM: finish what is in flight
  // (bounded by the request deadline and the time to write its reply), then
  // close the browsers.
  const auto drain = std::chrono::seconds(cfg->pdf_timeout) + api::kWriteGrace;
  http::on_stop_signal([&server, &logger, &handler, drain](int signal) {
    logger.info().num("signal", signal).msg("Shutting down");
    handler->start_draining();
    server.shutdown(drain);
  });

  logger.info()
      .num("render_workers", cfg->browser_pool_size)
      .num("max_queue", config::queue_size(*cfg))
      .num("max_connections", static_cast<std::int64_t>(options.max_connections))
      .msg("Starting PDF Service on " + address);
  if (auto s = server.serve(); !s) logger.fatal().err(s.error()).msg("Server failed");

  (void)(*pool)->close();
  logger.info().msg("PDF Service stopped");
  return 0;
}
