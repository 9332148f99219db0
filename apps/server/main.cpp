// server: the HTTP JSON service that renders documents, tables and barcodes.
// Start-up: logger -> config -> level -> browser pool -> page defaults ->
// image store -> templates -> generator -> handler and router -> serve.
#include <sys/resource.h>

#include <chrono>
#include <memory>

#include "api/handler.h"
#include "api/metrics.h"
#include "api/router_setup.h"
#include "config/command_line.h"
#include "config/config.h"
#include "config/data_dirs.h"
#include "config/image_store.h"
#include "config/pdf_defaults.h"
#include "core/context.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/version.h"
#include "http/server.h"
#include "http/signals.h"
#include "pdf/generator.h"
#include "pdf/pool.h"
#include "pdf/template.h"

using namespace vell;

// A request or reply this large means a render of many pages, whose
// intermediate documents leave tens of MiB free in malloc's arenas.
constexpr std::size_t kTrimAfterBytes = 256 * 1024;

void raiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
}

int main(int argc, char** argv) {
  if (auto exit_status = config::ServerCommandLine(argc, argv)) return *exit_status;

  // Before any thread exists, so that every thread leaves SIGINT and SIGTERM
  // to the one that shuts the server down gracefully.
  http::BlockStopSignals();
  // Connections and browsers both need descriptors: take what the system
  // allows rather than the historical default of 1024.
  raiseOpenFileLimit();

  log::Logger logger(log::format_from_env());
  logger.info().str("version", kVersion).msg("Starting PDF Service");

  auto cfg = config::LoadConfig();
  if (!cfg) logger.fatal().err(cfg.error()).msg("Failed to parse configuration");
  if (auto valid = config::ValidateServerConfig(*cfg); !valid) {
    logger.fatal().err(valid.error()).msg("Invalid configuration");
  }
  log::set_level(config::ParseLogLevel(cfg->LogLevel));

  logger.info().num("size", cfg->BrowserPoolSize).msg("Initializing browser pool");
  // Serving starts with the first browser; the others join as they come up.
  auto pool = pdf::BrowserPool::NewBrowserPool(
      cfg->BrowserPoolSize, cfg->ChromiumPath, logger, pdf::BrowserPool::Start::firstReady,
      cfg->BrowserSandbox ? cdp::SandboxMode::automatic : cdp::SandboxMode::off);
  if (!pool) logger.fatal().err(pool.error()).msg("Failed to initialize browser pool");

  std::shared_ptr<const config::PDFDefaults> defaults;
  if (auto d = config::LoadPDFDefaults(config::kPDFDefaultsFile)) {
    defaults = std::make_shared<const config::PDFDefaults>(std::move(*d));
  } else {
    logger.warn().err(d.error()).msg("Failed to load pdf_defaults.json, using built-in defaults");
  }

  std::shared_ptr<config::ImageStore> images;
  if (auto s = config::ImageStore::NewImageStore("image_replacements.json")) {
    images = std::move(*s);
  } else {
    logger.warn().err(s.error()).msg("Failed to load image replacements, feature disabled");
  }

  auto templates_dir = config::FindTemplatesDir(cfg->TemplatesDir, "set TEMPLATES_DIR");
  if (!templates_dir) {
    logger.fatal().err(templates_dir.error()).msg("Failed to initialize template builder");
  }
  auto templates = pdf::NewTemplateBuilder(*templates_dir, config::FindAssetsDir(cfg->AssetsDir));
  if (!templates)
    logger.fatal().err(templates.error()).msg("Failed to initialize template builder");

  auto generator = pdf::Generator::NewGenerator(
      *pool, std::make_shared<pdf::TemplateBuilder>(std::move(*templates)), defaults, images,
      logger, pdf::pageBudgetFor(cfg->MaxContentSize));

  auto metrics = std::make_shared<api::Metrics>();
  auto handler = api::NewHandler(generator, *pool, logger, metrics);
  http::Handler routes = api::NewRouter(handler, *cfg, logger)->handler();
  ArenaTrimmer trimmer;
  // Each request's context ends PDF_TIMEOUT after its first byte (the
  // server sets it): a page that hangs holds a browser for at most that long.
  const http::ServerOptions options = api::NewServerOptions(*cfg, logger, metrics);
  if (options.max_connections < static_cast<std::size_t>(cfg->MaxConnections)) {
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
  handler->WatchServer(&server);

  const std::string address = ":" + cfg->ServerPort;
  if (auto l = server.listen(address); !l) logger.fatal().err(l.error()).msg("Server failed");

  // Orchestrators stop services with SIGTERM: finish what is in flight
  // (bounded by the request deadline and the time to write its reply), then
  // close the browsers.
  const auto drain = std::chrono::seconds(cfg->PDFTimeout) + api::kWriteGrace;
  http::OnStopSignal([&server, &logger, &handler, drain](int signal) {
    logger.info().num("signal", signal).msg("Shutting down");
    handler->StartDraining();
    server.shutdown(drain);
  });

  logger.info()
      .num("render_workers", cfg->BrowserPoolSize)
      .num("max_queue", config::QueueSize(*cfg))
      .num("max_connections", static_cast<std::int64_t>(options.max_connections))
      .msg("Starting PDF Service on " + address);
  if (auto s = server.serve(); !s) logger.fatal().err(s.error()).msg("Server failed");

  (void)(*pool)->Close();
  logger.info().msg("PDF Service stopped");
  return 0;
}
